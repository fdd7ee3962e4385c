// A plug-in for tests that makes the live table's QVGetDisplayName answer the
// value of WLN_TEST_DISPLAY_NAME (null when unset). Loaded first, it gives the
// plug-ins after it a place to run on a render server that does not answer the
// question itself.
#include <cstdlib>

typedef void (*Proc)(void);

namespace {

constexpr int kGetDisplayName = 1456;  // slot of QVGetDisplayName

const char* displayName() { return std::getenv("WLN_TEST_DISPLAY_NAME"); }

}  // namespace

extern "C" __attribute__((visibility("default"))) int Overload(Proc* live, Proc* /*real*/) {
  live[kGetDisplayName] = reinterpret_cast<Proc>(&displayName);
  return 0;
}
