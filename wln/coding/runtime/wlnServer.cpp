// Entry of the render server program. A build may place the installation's
// fixed files (host GL library, built-in plug-ins) under a root of its own,
// given at configure time.
#include "wlnGLLibrary.h"
#include "wlnOverloadLoader.h"
#include "wlnServerMain.h"

#if defined(__SANITIZE_ADDRESS__)
// Address-sanitizer builds only, which the tests run. At exit the leak checker
// walks the dynamic TLS blocks it has seen, and it takes a block of the host
// GL that happens to start 16 bytes into a page for one behind a header, whose
// "start" and "size" it then reads from the bytes before it: the checker's own
// thread then faults on wild memory and the server ends with status 1 (seen
// with the software rasteriser on two cores). TLS is left unwalked; what the
// C library keeps only from there is not ours: the dynamic loader's one
// allocation, and the last failed dlopen's or dlsym's message, which the
// thread holds until its next dl call.
extern "C" const char* __lsan_default_options() {
    return "use_tls=0";
}
extern "C" const char* __lsan_default_suppressions() {
    return "leak:add_to_global_resize\nleak:_dlerror_run\n";
}
#endif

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
