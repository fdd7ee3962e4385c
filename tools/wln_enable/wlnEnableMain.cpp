// wln_enable program: the installation files come from the build settings.
#include "wlnEnable.h"

int main(int argc, char** argv) {
    const wlnenable::Paths paths{WLN_ENABLE_QUERY_PROGRAM, WLN_ENABLE_CHECK_SCRIPT, WLN_ENABLE_DEFAULT_PREFS};
    return wlnenable::run(argc, argv, paths);
}
