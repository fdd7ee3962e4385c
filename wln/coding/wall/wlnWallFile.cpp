#include "wlnWallFile.h"

#include <cstdlib>
#include <cstring>

namespace {

bool isBlank(char c) { return c == ' ' || c == '\t'; }
bool isLineEnd(char c) { return c == '\0' || c == '\n' || c == '\r'; }

const char* skipBlanks(const char* p) {
  while (isBlank(*p)) ++p;
  return p;
}

}  // namespace

bool wlnIsWallEntry(const char* line) {
  const char* p = line;
  while (isBlank(*p) || *p == '\n' || *p == '\r' || *p == '\v' || *p == '\f') ++p;
  return *p != '\0' && *p != '#';
}

bool wlnParseWallEntry(const char* line, WallEntry* e) {
  std::memset(e, 0, sizeof *e);
  const char* start = skipBlanks(line);
  const char* colon = std::strchr(start, ':');
  if (colon == nullptr) return false;
  int displayNumber = 0;
  int screen = 0;
  if (std::sscanf(colon + 1, "%d.%d", &displayNumber, &screen) == 2) e->screen = screen;
  const char* end = colon + 1;
  while (!isBlank(*end) && !isLineEnd(*end)) ++end;
  e->display = start;
  e->displayLength = static_cast<size_t>(end - start);

  // The fields follow the token; a line that ends with the token has none.
  if (*end == '\0') return true;
  const char* fields = end + 1;
  char word[28] = "";
  std::sscanf(fields, "%d%d%f%f%f%f%27s", &e->wallWidth, &e->wallHeight, &e->tileX, &e->tileY,
              &e->tileWidth, &e->tileHeight, word);
  if (word[0] == 'p') {
    int x = 0;
    int y = 0;
    if (std::sscanf(fields, "%*d%*d%*f%*f%*f%*f%*s%d%d", &x, &y) == 2) {
      e->xOffset = x;
      e->yOffset = y;
    }
  }
  return true;
}

int wlnWallEntryIndex(int serverIndex, bool hasPixelNode) {
  return hasPixelNode ? serverIndex - 1 : serverIndex;
}

char* wlnReadWallEntry(FILE* file, int k, int* entries) {
  char* line = nullptr;
  size_t size = 0;
  int count = 0;
  while (getline(&line, &size, file) >= 0) {
    if (!wlnIsWallEntry(line)) continue;
    if (count++ == k) {
      *entries = count;
      return line;
    }
  }
  free(line);
  *entries = count;
  return nullptr;
}
