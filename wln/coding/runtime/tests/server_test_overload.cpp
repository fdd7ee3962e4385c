// Overload plug-ins for the render server's tests. WLN_TEST_TAG names the
// plug-in: its Overload wraps glFlush with a function that prints the tag on a
// line of its own and then calls the entry it replaced, so that the output of
// one glFlush shows the order in which the plug-ins stack.
// Further behaviour, chosen through the environment:
//   WLN_TEST_RESULT_<tag>  what Overload returns (0)
//   WLN_TEST_READY_FILE    created by Overload: the server is past its start-up
//   WLN_TEST_BLOCK_FINISH  1: glFinish prints "finish blocks" and never returns
//   WLN_TEST_REPORT_FLAGS  1: prints the program's exported mode flags and the
//                          defaults it put into the environment
// Built with WLN_TEST_NO_ENTRY it exports no Overload at all.
#include <dlfcn.h>
#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#ifndef WLN_TEST_NO_ENTRY

namespace {

typedef void (*Proc)(void);

constexpr int kFinish = 89;  // opcode numbers of the stream
constexpr int kFlush = 90;

Proc previousFlush = nullptr;

void say(const std::string& s) {
    ssize_t n = write(2, s.data(), s.size());
    (void)n;
}

void taggedFlush() {
    say(std::string(WLN_TEST_TAG) + "\n");
    if (previousFlush != nullptr) previousFlush();
}

void blockingFinish() {
    say("finish blocks\n");
    for (;;)
        pause();
}

bool envIsOne(const char* name) {
    const char* v = getenv(name);
    return v != nullptr && std::strcmp(v, "1") == 0;
}

void reportFlags() {
    static const char* const kFlags[] = {"WLN_WLN_ENABLE_VAR",       "WLN_DMX_ENABLE_VAR",
                                         "WLN_WLNPXS_ENABLE_VAR",    "WLN_WLNPXS_HAS_VAR",
                                         "WLN_WLNPXS_OPTIMIZE_VAR",  "WLN_GOOGLEEARTH_MODE_VAR",
                                         "WLN_STEREO_MODE_VAR",      "WLN_FLICKER_REDUCTION_VAR",
                                         "WLN_UNSCALED_BITMAPS_VAR", "WLN_VSYNC_VAR",
                                         "gSwapOnRetrace",           "kel_wln_render_on_client",
                                         "kel_wln_render_pointer"};
    std::string line = "flags";
    for (const char* name : kFlags) {
        const bool* flag = static_cast<const bool*>(dlsym(RTLD_DEFAULT, name));
        line += std::string(" ") + name + "=" + (flag == nullptr ? "missing" : *flag ? "1" : "0");
    }
    say(line + "\n");
    line = "env";
    for (const char* name :
         {"WLN_RENDER_ON_CLIENT", "WLN_RENDER_POINTER", "WLN_DMX_ENABLE", "WLN_WLNPXS_ENABLE", "WLN_WLNPXS_OPTIMIZE"}) {
        const char* v = getenv(name);
        line += std::string(" ") + name + "=" + (v ? v : "unset");
    }
    say(line + "\n");
}

}  // namespace

extern "C" __attribute__((visibility("default"))) int Overload(Proc* live, Proc* real) {
    (void)real;
    previousFlush = live[kFlush];
    live[kFlush] = &taggedFlush;
    if (envIsOne("WLN_TEST_BLOCK_FINISH")) live[kFinish] = &blockingFinish;
    if (envIsOne("WLN_TEST_REPORT_FLAGS")) reportFlags();
    say(std::string("overload ") + WLN_TEST_TAG + " loaded\n");
    if (const char* ready = getenv("WLN_TEST_READY_FILE")) {
        int fd = open(ready, O_WRONLY | O_CREAT | O_CLOEXEC, 0600);
        if (fd >= 0) close(fd);
    }
    const char* result = getenv((std::string("WLN_TEST_RESULT_") + WLN_TEST_TAG).c_str());
    return result ? atoi(result) : 0;
}

#else

extern "C" __attribute__((visibility("default"))) int NotTheEntry() {
    return 0;
}

#endif
