// A plug-in for tests, loaded first so that it sits below the plug-ins under
// test. When WLN_TEST_DISPLAY_NAME is set, it makes the live table's
// QVGetDisplayName answer its value, which gives the plug-ins above it a place
// to run where no render server answers the question itself; unset, the
// server's own answer stands.
// With WLN_TEST_OBSERVE=1 it also reports, one line each on standard error,
// the calls of glBegin, glEnd, glColor3f and glProgramLocalParameter4fvARB
// that reach it, and passes them on.
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

typedef void (*Proc)(void);

namespace {

// Slots by opcode.
constexpr int kBegin = 4, kColor3f = 21, kEnd = 74, kLocalParameter4fv = 712, kGetDisplayName = 1456;

Proc previousBegin, previousColor3f, previousEnd, previousLocalParameter4fv;

void say(const char* line) {
    ssize_t n = write(2, line, std::strlen(line));
    (void)n;
}

const char* displayName() {
    return std::getenv("WLN_TEST_DISPLAY_NAME");
}

void begin(unsigned mode) {
    char line[64];
    std::snprintf(line, sizeof line, "seen glBegin %u\n", mode);
    say(line);
    reinterpret_cast<void (*)(unsigned)>(previousBegin)(mode);
}

void end() {
    say("seen glEnd\n");
    reinterpret_cast<void (*)()>(previousEnd)();
}

void color3f(float r, float g, float b) {
    char line[96];
    std::snprintf(line, sizeof line, "seen glColor3f %g %g %g\n", r, g, b);
    say(line);
    reinterpret_cast<void (*)(float, float, float)>(previousColor3f)(r, g, b);
}

void localParameter4fv(unsigned target, unsigned index, const float* values) {
    float v[4];
    std::memcpy(v, values, sizeof v);  // may lie unaligned in the command stream
    char line[128];
    std::snprintf(line, sizeof line, "seen glProgramLocalParameter4fvARB 0x%x %u %g %g %g %g\n", target, index, v[0],
                  v[1], v[2], v[3]);
    say(line);
    reinterpret_cast<void (*)(unsigned, unsigned, const float*)>(previousLocalParameter4fv)(target, index, values);
}

template <class Fn>
void wrap(Proc* live, int op, Fn fn, Proc& previous) {
    previous = live[op];
    live[op] = reinterpret_cast<Proc>(fn);
}

}  // namespace

extern "C" __attribute__((visibility("default"))) int Overload(Proc* live, Proc* /*real*/) {
    if (displayName() != nullptr) live[kGetDisplayName] = reinterpret_cast<Proc>(&displayName);
    const char* observe = std::getenv("WLN_TEST_OBSERVE");
    if (observe != nullptr && std::strcmp(observe, "1") == 0) {
        wrap(live, kBegin, &begin, previousBegin);
        wrap(live, kEnd, &end, previousEnd);
        wrap(live, kColor3f, &color3f, previousColor3f);
        wrap(live, kLocalParameter4fv, &localParameter4fv, previousLocalParameter4fv);
    }
    return 0;
}
