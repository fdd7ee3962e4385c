// Entry of the render server program. A build may place the installation's
// fixed files (host GL library, built-in plug-ins) under a root of its own,
// given at configure time.
#include "wlnGLLibrary.h"
#include "wlnOverloadLoader.h"
#include "wlnServerMain.h"

int main(int argc, char** argv) {
#ifdef WLN_INSTALL_ROOT
    wlnSystemGLLibraryPath = WLN_INSTALL_ROOT "/libGL_SYS.so.1.0.0";
    wlnFallbackGLLibraryPath = WLN_INSTALL_ROOT "/libGL.so";
    wlnGoogleEarthPluginPath = WLN_INSTALL_ROOT "/overload/earth_shader_fix.so";
    wlnGoogleEarthConfigPath = WLN_INSTALL_ROOT "/overload/earth_shader_fix.cfg";
    wlnStereoPluginPath = WLN_INSTALL_ROOT "/overload/stereo_split.so";
    wlnStereoConfigPath = WLN_INSTALL_ROOT "/overload/stereo.cfg";
#endif
    return wlnServerMain(argc, argv);
}
