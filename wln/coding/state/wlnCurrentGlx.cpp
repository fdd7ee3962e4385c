/*
 * Holds three record pointers, null at first, with plain getters; nothing here frees the records.
 */
#include "wlnCurrentGlx.h"

LocalDisplay* currLocalDisplay = nullptr;
LocalDrawableInfo* currDrawableInfo = nullptr;
LocalContextInfo* currContextInfo = nullptr;

LocalDisplay* getCurrLocalDisplay() {
    return currLocalDisplay;
}
LocalDrawableInfo* getCurrDrawableInfo() {
    return currDrawableInfo;
}
LocalContextInfo* getCurrContextInfo() {
    return currContextInfo;
}
