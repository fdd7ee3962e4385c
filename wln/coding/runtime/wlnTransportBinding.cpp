#include "wlnTransportBinding.h"

#include <dlfcn.h>
#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <thread>

#include "kelEnv.h"
#include "kelMutex.h"
#include "kelThread.h"

ServerTransport* transport = nullptr;

namespace {

#if defined(__LP64__)
const char kLibSuffix[] = "64";
#else
const char kLibSuffix[] = "";
#endif

// The transport's thread; the plug-in supplies its body.
class TransportThread : public kelThread<ServerTransport> {
 public:
  TransportThread() = default;
  ~TransportThread() override = default;
};

TransportThread transportThread;

dl_create_server_transport_t createFn = nullptr;
dl_release_server_transport_t releaseFn = nullptr;

// Never destroyed: the exit handler and the signal thread may need it while
// static objects are being destroyed.
kelMutex& cleanupMutex() {
  static kelMutex* m = new kelMutex;
  return *m;
}
bool cleanupTaken = false;  // under cleanupMutex

// Where the main thread stands with respect to the transport.
enum { kDecodeOutside = 0, kDecodeInside = 1, kDecodeClosed = 2 };
std::atomic<int> decodeState{kDecodeOutside};
std::atomic<bool> signalShutdown{false};

// How long a signal's shutdown waits for the main thread to let go of the
// transport before it ends the process without releasing it.
constexpr auto kDecodeLeaveWait = std::chrono::seconds(2);

const char* dlText() {
  const char* e = dlerror();
  return e ? e : "(none)";
}

bool waitForDecodeToLeave() {
  int expected = kDecodeOutside;
  if (decodeState.compare_exchange_strong(expected, kDecodeClosed)) return true;
  auto deadline = std::chrono::steady_clock::now() + kDecodeLeaveWait;
  while (decodeState.load() != kDecodeClosed) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return true;
}

// After terminate the thread's body has ended or is about to; joining it keeps
// the thread from outliving the transport. A body that does not end in time is
// left alone, and so is a clean-up running on the transport thread itself.
void collectTransportThread() {
  if (!transportThread.started() || pthread_equal(pthread_self(), transportThread.getHandle())) return;
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(1);
  while (transportThread.isRunning()) {
    if (std::chrono::steady_clock::now() > deadline) return;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  transportThread.join();
}

// Stops and releases the transport exactly once. On a signal the main thread
// may still be inside the transport, so the pointer stays set and the object
// alive until that thread has let go of it; one that does not in time (stuck
// in a GL call) keeps it, and the process ends regardless.
void cleanup(bool fromSignal) {
  cleanupMutex().lock();
  ServerTransport* t = transport;
  if (t == nullptr || cleanupTaken) {
    cleanupMutex().unlock();
    return;
  }
  cleanupTaken = true;
  if (!fromSignal) transport = nullptr;
  cleanupMutex().unlock();

  t->terminate();
  collectTransportThread();
  if (fromSignal) {
    if (!waitForDecodeToLeave()) return;
    cleanupMutex().lock();
    transport = nullptr;
    cleanupMutex().unlock();
  }
  if (releaseFn != nullptr) releaseFn(t);
}

// Signals are only noted by the handler; a thread of their own does the work,
// which is neither async-signal-safe nor bounded in time.
struct SignalRecord {
  int sig;
  siginfo_t info;
};
int signalPipe[2] = {-1, -1};
struct sigaction previousInt;
struct sigaction previousQuit;

void onSignal(int sig, siginfo_t* info, void*) {
  int saved = errno;
  SignalRecord r;
  std::memset(&r, 0, sizeof r);
  r.sig = sig;
  if (info != nullptr) r.info = *info;
  ssize_t n = write(signalPipe[1], &r, sizeof r);
  (void)n;
  errno = saved;
}

void callPrevious(const struct sigaction& prev, SignalRecord& r) {
  if (prev.sa_flags & SA_SIGINFO) {
    if (prev.sa_sigaction != nullptr) prev.sa_sigaction(r.sig, &r.info, nullptr);
  } else if (prev.sa_handler != SIG_DFL && prev.sa_handler != SIG_IGN) {
    prev.sa_handler(r.sig);
  }
}

void watchSignals() {
  SignalRecord r;
  for (;;) {
    ssize_t n = read(signalPipe[0], &r, sizeof r);
    if (n == static_cast<ssize_t>(sizeof r)) break;
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;
  }
  signalShutdown.store(true);
  cleanup(true);
  callPrevious(r.sig == SIGQUIT ? previousQuit : previousInt, r);
  fflush(stdout);
  fflush(stderr);
  // Not exit(): the decode thread may still be running, and static objects
  // must not be destroyed under it.
  _exit(20);
}

void installSignalHandlers() {
  if (pipe2(signalPipe, O_CLOEXEC) != 0) {
    fprintf(stderr, "WLN Warning: no signal pipe (%s); interrupts end the server abruptly\n",
            strerror(errno));
    return;
  }
  fcntl(signalPipe[1], F_SETFL, fcntl(signalPipe[1], F_GETFL) | O_NONBLOCK);
  // The thread that acts on signals runs before the handlers feed it, so that a
  // missing thread leaves the default (ending) behaviour in place instead of
  // swallowing interrupts.
  try {
    std::thread(watchSignals).detach();
  } catch (...) {
    fprintf(stderr, "WLN Warning: no signal thread; interrupts end the server abruptly\n");
    return;
  }
  struct sigaction sa;
  std::memset(&sa, 0, sizeof sa);
  sa.sa_sigaction = onSignal;
  sigemptyset(&sa.sa_mask);
  sa.sa_flags = SA_SIGINFO | SA_RESTART;
  sigaction(SIGINT, &sa, &previousInt);
  sigaction(SIGQUIT, &sa, &previousQuit);
}

}  // namespace

bool createServerTransport(int argc, char** argv, kelList<char*>& hosts) {
  if (transport != nullptr) {
    fprintf(stderr, "ERROR KEL WLN - createServerTransport called twice.\n");
    exit(20);
  }
  char root[1024];
  char which[1024];
  kelEnv::getString("WLN_ROOT", root, sizeof root, "");
  kelEnv::getString("WLN_TRANSPORT", which, sizeof which, "");
  char path[2200];
  if (which[0] == '\0' || std::strcmp(which, "MPI") == 0) {
    snprintf(path, sizeof path, "%s/lib%s/libwlntrn_srv_mpi.so.1", root, kLibSuffix);
  } else if (std::strcmp(which, "OPENMPI") == 0) {
    snprintf(path, sizeof path, "%s/lib%s/libwlntrn_srv_openmpi.so.1", root, kLibSuffix);
  } else if (std::strcmp(which, "SOCKET") == 0) {
    snprintf(path, sizeof path, "%s/lib%s/libwlntrn_srv_socket.so.1", root, kLibSuffix);
  } else {
    snprintf(path, sizeof path, "%s", which);
  }

  // Stays open for the whole run.
  void* lib = dlopen(path, RTLD_NOW | RTLD_LOCAL);
  if (lib == nullptr) {
    fprintf(stderr, "KEL WLN ERROR: unable to dlopen %s, Error is %s\n", path, dlText());
    return false;
  }
  createFn = reinterpret_cast<dl_create_server_transport_t>(dlsym(lib, "dl_create_server_transport"));
  if (createFn == nullptr) {
    fprintf(stderr, "KEL WLN ERROR: unable to dlsym dl_create_server_transport from %s, Error is %s\n",
            path, dlText());
    return false;
  }
  releaseFn =
      reinterpret_cast<dl_release_server_transport_t>(dlsym(lib, "dl_release_server_transport"));
  if (releaseFn == nullptr) {
    fprintf(stderr, "KEL WLN ERROR: unable to dlsym dl_release_server_transport from %s, Error is %s\n",
            path, dlText());
    return false;
  }

  ServerTransport* t = createFn(argc, argv, 3, hosts);
  if (t == nullptr) {
    fprintf(stderr, "KEL WLN ERROR: unable to dl_create_server_transport from %s.\n", path);
    return false;
  }
  transport = t;
  bool started = transportThread.start(t, &ServerTransport::svc) && t->waitForStart();
  if (!started) {
    fprintf(stderr, "ERROR KEL WLN - createServerTransport failed.\n");
    delete t;
    transport = nullptr;
    return false;
  }

  atexit(TransportCleanup);
  installSignalHandlers();
  return true;
}

void TransportCleanup() { cleanup(false); }

bool wlnDecodeEnter() {
  int expected = kDecodeOutside;
  return decodeState.compare_exchange_strong(expected, kDecodeInside);
}

void wlnDecodeLeave() { decodeState.store(kDecodeClosed); }

bool wlnSignalShutdown() { return signalShutdown.load(); }
