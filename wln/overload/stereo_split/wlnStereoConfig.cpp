// The stereo configuration: which role the file gives this display, and the
// separation and zero-parallax settings. The file is outside input: lines are
// read with a bound and compared as text only.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "wlnOverloadPlugin.h"
#include "wlnStereo.h"

wlnStereoInfo* myStereoInfo = nullptr;
char* myDisplayName = nullptr;
int separationEnv = 0;
float separation = 0.0f;
float protuberance = 0.0f;

namespace {

// Longest line kept; the rest of a longer line is skipped. Far beyond any
// display name and keyword, and it keeps a broken file from filling memory.
constexpr size_t kMaxLine = 1 << 20;

// Reads one line without its newline; false at the end of the file.
bool readLine(FILE* in, std::string& line) {
    line.clear();
    int c;
    bool any = false;
    while ((c = std::getc(in)) != EOF) {
        any = true;
        if (c == '\n') break;
        if (line.size() < kMaxLine) line.push_back(static_cast<char>(c));
    }
    return any;
}

struct Keyword {
    const char* text;
    wlnStereoRole role;
};
// Searched in this order; a later match overrides an earlier one.
constexpr Keyword kKeywords[] = {
    {" STEREO_LEFT", WLN_STEREO_LEFT},
    {" STEREO_RIGHT", WLN_STEREO_RIGHT},
    {" CAVE_LEFT", WLN_CAVE_LEFT},
    {" CAVE_RIGHT", WLN_CAVE_RIGHT},
};

}  // namespace

wlnStereoInfo* stereoInfo() {
    if (myStereoInfo == nullptr) {
        myStereoInfo = new wlnStereoInfo{};
        myStereoInfo->matrixMode = 0x1700;  // GL_MODELVIEW
    }
    return myStereoInfo;
}

int is_blank(int c) {
    return c == ' ' || c == '\t';
}

int checkLine(const char* line, const char* name) {
    if (line == nullptr || name == nullptr) return 0;
    while (is_blank(*line))
        ++line;
    const size_t n = std::strlen(name);
    return std::strncmp(line, name, n) == 0 && line[n] != '\0';
}

int parseLine(const char* line) {
    for (const Keyword& k : kKeywords) {
        if (std::strstr(line, k.text) != nullptr) stereoInfo()->role = k.role;
    }
    return 1;
}

int parser(void) {
    const char* env = std::getenv("WLN_STEREO_FILE");
    if (env == nullptr) {
        std::printf("WLN Stereo overload: could not read environment variable WLN_STEREO_FILE\n");
        std::fflush(stdout);
        return 0;
    }
    std::string path = env;
    if (!path.empty() && path.back() == '\n') path.pop_back();
    if (path.size() >= 2 && path.front() == '"' && path.back() == '"') {
        path = path.substr(1, path.size() - 2);
    }
    FILE* in = std::fopen(path.c_str(), "r");
    if (in == nullptr) {
        std::printf("WLN Stereo overload: could not find file %s\n", path.c_str());
        std::fflush(stdout);
        return 0;
    }
    int selected = 0;
    std::string line;
    while (readLine(in, line)) {
        if (checkLine(line.c_str(), myDisplayName)) {
            selected = parseLine(line.c_str());
            break;
        }
    }
    std::fclose(in);
    return selected;
}

void getProtuberance(void) {
    separationEnv = 0;
    if (const char* s = std::getenv("WLN_STEREO_SEPARATION")) {
        float v = 0.0f;
        if (wlnplugin::parseNumber(s, v)) {
            separation = v;
            separationEnv = 1;
        } else {
            // A separation that is no number would make every matrix useless.
            std::fprintf(stderr, "WLN Stereo Warning: wrong separation value: %s\n", s);
        }
    }
    protuberance = 0.0f;
    if (const char* s = std::getenv("WLN_STEREO_PROTUBERANCE")) {
        const float v = std::strtof(s, nullptr);
        if (v >= 0.0f && v <= 1.0f) {
            protuberance = v;
            std::fprintf(stderr, "WLN Stereo: protuberance parameter set to %.2f\n", v);
        } else {
            std::fprintf(stderr, "WLN Stereo Warning: wrong protuberance value: %f\n", v);
        }
    }
}
