#include "wlnServerMain.h"

#include <unistd.h>

#include <cstdlib>
#include <cstring>

#include "DataBuffer.h"
#include "kelEnv.h"
#include "kelSocket.h"
#include "wlnAllClaimTables.h"
#include "wlnByteOrder.h"
#include "wlnDispatch.h"
#include "wlnDisplayListHooks.h"
#include "wlnGLLibrary.h"
#include "wlnModeFlags.h"
#include "wlnTransportBinding.h"

namespace {

#if defined(__LP64__)
constexpr int kWordBits = 64;
#else
constexpr int kWordBits = 32;
#endif

bool isBlank(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\v' || c == '\f'; }

char* copyOrDie(const char* s, size_t n) {
  char* c = static_cast<char*>(malloc(n + 1));
  if (c == nullptr) allocFailure(__FILE__, __LINE__);
  std::memcpy(c, s, n);
  c[n] = '\0';
  return c;
}

void freeHosts(kelList<char*>& hosts) {
  for (char* h : hosts) free(h);
  hosts.clear();
}

// Sets swap interval 1 when asked to; the lookup is made in any case.
void setUpVSync() {
  typedef void (*AnyProc)();
  typedef AnyProc (*GetProcAddress)(const unsigned char*);
  typedef int (*SwapInterval)(int);
  auto getProc = reinterpret_cast<GetProcAddress>(system_glOpTable[wlnOp_glXGetProcAddress]);
  AnyProc swapInterval = getProc(reinterpret_cast<const unsigned char*>("glXSwapIntervalSGI"));
  if (WLN_VSYNC_VAR && swapInterval != nullptr) {
    fprintf(stderr, "WLN: Server VSync Enabled\n");
    reinterpret_cast<SwapInterval>(swapInterval)(1);
  }
}

// The signal's thread ends the process with its own status.
[[noreturn]] void waitForSignalExit() {
  for (;;) pause();
}

void decodeLoop(ServerTransport* t) {
  while (DataBuffer* b = t->popBuffer()) {
    if (b->swapBytes == 1) setNeedSwap(1);
    char* data = reinterpret_cast<char*>(b->data);
    if (GLXContext c = wlnCurrentLocalContext(); c != nullptr && display_list_mode(c) != 0) {
      mark_display_list_start(data);
    }
    decodeBuffer(data, b->length);
    // The buffer may have changed the current context.
    if (GLXContext c = wlnCurrentLocalContext(); c != nullptr && display_list_mode(c) != 0) {
      append_display_list(data + b->length);
    }
    t->finishBuffer(b);
  }
}

}  // namespace

void wlnReadWallHosts(FILE* wall, kelList<char*>& hosts) {
  char* line = nullptr;
  size_t size = 0;
  while (getline(&line, &size, wall) >= 0) {
    const char* p = line;
    while (isBlank(*p)) ++p;
    if (*p == '\0' || *p == '#') continue;
    const char* colon = std::strchr(p, ':');
    if (colon == nullptr) continue;
    const char* end = colon;
    while (end > p && isBlank(end[-1])) --end;
    if (hosts.append(copyOrDie(p, end - p)) == nullptr) allocFailure(__FILE__, __LINE__);
  }
  free(line);
}

int wlnServerMain(int argc, char** argv) {
  wlnReadModeFlags();
  kelSocket::initSockets();

  printf("WLN: render server, %d-bit build\n", kWordBits);
  printf("WLN: use and distribution are subject to the licence of this installation.\n");
  fflush(stdout);

  char wallName[1024];
  kelEnv::getString("WLN_DISPLAY", wallName, sizeof wallName, "");
  if (wallName[0] == '\0') {
    fprintf(stderr, "KEL WLN ERROR: WLN_DISPLAY not set. Cannot find wall configuration file, Exiting\n");
    exit(20);
  }
  FILE* wall = fopen(wallName, "r");
  if (wall == nullptr) {
    fprintf(stderr, "KEL WLN ERROR: cannot open wall configuration file: %s\n", wallName);
    exit(20);
  }

  kelList<char*> hosts;
  if (WLN_WLNPXS_ENABLE_VAR) {
    char local[1024];
    kelEnv::getString("WLN_LOCAL_ADDRESS", local, sizeof local, "");
    const char* entry = local[0] != '\0' ? local : "the_libGL.so";
    if (hosts.append(copyOrDie(entry, std::strlen(entry))) == nullptr) allocFailure(__FILE__, __LINE__);
  }
  wlnReadWallHosts(wall, hosts);
  fclose(wall);

  if (!createServerTransport(argc, argv, hosts)) {
    fprintf(stderr, "WLN ERROR: cannot init rendering server.\n");
    exit(20);
  }
  freeHosts(hosts);

  // From here on the transport is this thread's until the loop ends; a signal
  // that came first owns it already and ends the process.
  if (!wlnDecodeEnter()) waitForSignalExit();
  ServerTransport* t = transport;

  if (WLN_WLNPXS_ENABLE_VAR) {
    WLN_WLNPXS_HAS_VAR = true;
    if (t->serverIndex == 0) {
      WLN_WLN_ENABLE_VAR = false;  // the pixel node renders untiled
    } else {
      WLN_WLNPXS_ENABLE_VAR = false;
    }
  }

  initOpTables(false, WLN_WLNPXS_ENABLE_VAR);
  wlnInstallClaims(wlnAllClaimTables, wlnAllClaimTablesCount);
  setUpVSync();
  setNeedSwap(0);

  decodeLoop(t);
  wlnDecodeLeave();
  if (wlnSignalShutdown()) waitForSignalExit();

  TransportCleanup();
  kelSocket::finiSockets();
  freeHosts(hosts);
  return 0;
}
