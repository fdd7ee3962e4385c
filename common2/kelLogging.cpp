/*
 * Prints text through a fixed "%s" format, so percent signs stay literal; debug() first drops
 * lower levels.
 */
#include "kelLogging.h"

#include <cstdio>

int kelLogging::log(const char* text) {
    return std::printf("%s", text ? text : "");
}

int kelLogging::debug(int msgLevel, const char* text) {
    if (msgLevel < _level) {
        return -1;
    }
    return log(text);
}

const char* kelLogging::nlsTranslate(int /*number*/, const char* text) const {
    return text;
}
