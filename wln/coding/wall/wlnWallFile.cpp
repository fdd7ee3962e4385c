/*
 * Picks one entry line out of the wall file, checks its form and turns it into tile geometry.
 * wlnWallEntryIndex gives the k that wlnReadWallEntry looks for; wlnCheckWallEntry and
 * wlnParseWallEntry each scan the line on their own. The parser leaves fields it cannot read at 0
 * without complaint, so only the check tells a malformed line from a short one.
 */
#include "wlnWallFile.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

bool isBlank(char c) {
    return c == ' ' || c == '\t';
}
// The terminator counts as a line end, so scans that stop here cannot run past the string.
bool isLineEnd(char c) {
    return c == '\0' || c == '\n' || c == '\r';
}

const char* skipBlanks(const char* p) {
    while (isBlank(*p))
        ++p;
    return p;
}

}  // namespace

bool wlnIsWallEntry(const char* line) {
    const char* p = line;
    while (isBlank(*p) || *p == '\n' || *p == '\r' || *p == '\v' || *p == '\f')
        ++p;
    return *p != '\0' && *p != '#';
}

bool wlnParseWallEntry(const char* line, WallEntry* e) {
    // Cleared before the ':' test, so a false return leaves a null display and zeros.
    std::memset(e, 0, sizeof *e);
    const char* start = skipBlanks(line);
    const char* colon = std::strchr(start, ':');
    if (colon == nullptr) return false;
    int displayNumber = 0;
    int screen = 0;
    // "host:1.2" converts two numbers and gives screen 2; "host:1" converts one and screen stays
    // 0.
    if (std::sscanf(colon + 1, "%d.%d", &displayNumber, &screen) == 2) e->screen = screen;
    const char* end = colon + 1;
    while (!isBlank(*end) && !isLineEnd(*end))
        ++end;
    // Nothing is copied: the line must outlive the entry, and displayLength is needed because no
    // terminator follows the token.
    e->display = start;
    e->displayLength = static_cast<size_t>(end - start);

    // The fields follow the token; a line that ends with the token has none.
    if (*end == '\0') return true;
    const char* fields = end + 1;
    char word[28] = "";
    // Conversion stops at the first field that does not fit, leaving the later ones 0. The bound
    // of 27 leaves room for the terminator.
    std::sscanf(fields, "%d%d%f%f%f%f%27s", &e->wallWidth, &e->wallHeight, &e->tileX, &e->tileY, &e->tileWidth,
                &e->tileHeight, word);
    if (word[0] == 'p') {
        int x = 0;
        int y = 0;
        // Scans again from the start, storing nothing up to the word, which is skipped whole
        // however long it is.
        if (std::sscanf(fields, "%*d%*d%*f%*f%*f%*f%*s%d%d", &x, &y) == 2) {
            e->xOffset = x;
            e->yOffset = y;
        }
    }
    return true;
}

const char wlnWallEntryForm[] =
    "host:display[.screen] wallWidth wallHeight tileX tileY tileWidth tileHeight mode [xOffset yOffset]";

bool wlnCheckWallEntry(const char* line, char* why, size_t whySize) {
    const char* start = skipBlanks(line);
    const char* colon = std::strchr(start, ':');
    if (colon == nullptr) {
        const char* end = start;
        while (!isBlank(*end) && !isLineEnd(*end))
            ++end;
        std::snprintf(why, whySize, "expected %s, found \"%.*s\" without a ':'", wlnWallEntryForm,
                      static_cast<int>(end - start), start);
        return false;
    }
    // The display token ends at the first blank after its ':', as the parser reads it.
    const char* p = colon + 1;
    while (!isBlank(*p) && !isLineEnd(*p))
        ++p;
    // The blank-separated fields after the token, up to the line's end.
    char words[9][64];
    // Each word is cut to 63 characters, and text after the ninth is ignored.
    int count = 0;
    p = skipBlanks(p);
    while (!isLineEnd(*p) && count < 9) {
        const char* end = p;
        while (!isBlank(*end) && !isLineEnd(*end))
            ++end;
        std::snprintf(words[count], sizeof words[count], "%.*s", static_cast<int>(end - p), p);
        ++count;
        p = skipBlanks(end);
    }
    static const char* const kFields[] = {"wall width", "wall height",     "tile x",
                                          "tile y",     "tile width",      "tile height",
                                          nullptr,      "window x offset", "window y offset"};
    for (int i = 0; i < count; ++i) {
        const char* field = kFields[i];
        if (field == nullptr) continue;           // the mode word
        if (i >= 7 && words[6][0] != 'p') break;  // offsets follow only a word beginning with 'p'
        const bool fraction = i >= 2 && i <= 5;
        char* end = nullptr;
        if (fraction) {
            (void)std::strtof(words[i], &end);
        } else {
            (void)std::strtol(words[i], &end, 10);
        }
        // The number must use up the whole word: "1.5" passes as tile x but fails as wall width,
        // where strtol stops at the point.
        if (end == words[i] || *end != '\0') {
            std::snprintf(why, whySize, "expected a number for the %s, found \"%s\" (an entry is %s)", field, words[i],
                          wlnWallEntryForm);
            return false;
        }
    }
    // An entry may end after the display (every field 0), after the tile's
    // origin (its size then comes from the X screen) or after the mode word;
    // anywhere else it was cut short.
    if (count == 0 || count == 4 || count >= 7) return true;
    // Handled apart because kFields[6] is null; otherwise count indexes the first missing field,
    // so 2 names "tile x".
    if (count == 6) {
        std::snprintf(why, whySize,
                      "expected the mode word after the tile height, found the end of the line (an entry is %s)",
                      wlnWallEntryForm);
    } else {
        std::snprintf(why, whySize, "expected a number for the %s, found the end of the line (an entry is %s)",
                      kFields[count], wlnWallEntryForm);
    }
    return false;
}

// With a pixel node, index 0 gives -1, which wlnReadWallEntry never matches: it returns null and
// the full count.
int wlnWallEntryIndex(int serverIndex, bool hasPixelNode) {
    return hasPixelNode ? serverIndex - 1 : serverIndex;
}

char* wlnReadWallEntry(FILE* file, int k, int* entries) {
    char* line = nullptr;
    size_t size = 0;
    int count = 0;
    while (getline(&line, &size, file) >= 0) {
        if (!wlnIsWallEntry(line)) continue;
        // On a match *entries becomes k + 1, not the file's total, and the caller must free the
        // line.
        if (count++ == k) {
            *entries = count;
            return line;
        }
    }
    // getline reuses one buffer for all lines and may have allocated it even when the first read
    // fails.
    free(line);
    *entries = count;
    return nullptr;
}
