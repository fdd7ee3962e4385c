// Natives of the launcher's Java classes: Unix-domain stream sockets, root-window
// properties of the dashboard display, temporary names, program start and the
// same-display test.
//
// Every native turns failures into java/lang/Exception with a fixed message and
// returns at once; nothing of C++ unwinds into the VM. The hard parts are the
// boundaries: lengths from Java are clamped to what the arrays really hold,
// bytes from a peer or a property reach Java only as valid UTF-16, X errors are
// reported without ending the VM, and the child of Exec does nothing between
// fork and exec that could deadlock on a lock another VM thread held.
#include <jni.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <new>
#include <string>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>
#include <vector>

#include <X11/Xatom.h>
#include <X11/Xlib.h>

#include "jnisockSupport.h"

namespace {

// Carries calls from Java to the socket, Xlib and process interfaces of the system. The exported
// functions at the end are thin: they forward to one helper per operation, which copies Java text
// and arrays into C++ objects first and then makes the system call. Sockets are plain descriptors
// that Java keeps and passes back, so the order of create, bind, listen and accept is up to the
// Java side. Property calls open their own display connection and close it before returning; they
// share one process-wide lock and a per-thread error flag.
constexpr size_t kDisplaySize = 1024;

// Raises java/lang/Exception; false when the class cannot be found (nothing raised).
bool raise(JNIEnv* env, const char* message) {
    // ThrowNew only marks the exception as pending and the native code runs on, so callers have to
    // return without further JNI work. When the lookup fails, the VM has left its own error
    // pending; clearing it makes the false result mean that nothing is raised.
    jclass cls = env->FindClass("java/lang/Exception");
    if (cls == nullptr) {
        env->ExceptionClear();
        return false;
    }
    env->ThrowNew(cls, message);
    env->DeleteLocalRef(cls);
    return true;
}

// The length handed to the VM is that of the converted text, not size: the two bytes c3 bc become
// one UTF-16 unit. Null means that the VM could not make the string.
jstring newString(JNIEnv* env, const char* data, size_t size) {
    const std::u16string text = jnisock::utf16FromBytes(data, size);
    return env->NewString(reinterpret_cast<const jchar*>(text.data()), static_cast<jsize>(text.size()));
}

// A Java string as UTF-8 for the length of the call; get() is null for a null
// string (or when the VM could not hand the characters over).
class Utf {
public:
    // The characters are copied out at once, so there is nothing to release and the object does
    // not depend on the Java string afterwards. A null string leaves it invalid with empty bytes,
    // which makes get() null and a write of bytes() zero bytes long.
    Utf(JNIEnv* env, jstring s) {
        if (s == nullptr) return;
        const jsize length = env->GetStringLength(s);
        std::u16string units(static_cast<size_t>(length), u'\0');
        env->GetStringRegion(s, 0, length, reinterpret_cast<jchar*>(units.data()));
        if (env->ExceptionCheck()) return;
        _text = jnisock::utf8FromUtf16(units.data(), units.size());
        _valid = true;
    }
    const char* get() const { return _valid ? _text.c_str() : nullptr; }
    // Bytes, NUL characters of the string included.
    const std::string& bytes() const { return _text; }

private:
    std::string _text;
    bool _valid = false;
};

// Fills addr only when it returns true. A path that does not fit with its NUL is refused rather
// than cut, since a cut path would name another socket; with the 108 bytes of sun_path on Linux
// the longest accepted path has 107.
bool unixAddress(const char* path, sockaddr_un& addr) {
    if (path == nullptr) return false;
    const size_t len = std::strlen(path);
    if (len > sizeof addr.sun_path - 1) return false;
    std::memset(&addr, 0, sizeof addr);
    addr.sun_family = AF_UNIX;
    std::memcpy(addr.sun_path, path, len + 1);
    return true;
}

// POSIX lets the two codes differ, so both are tested even where they are the same number.
bool wouldBlock(int err) {
    return err == EAGAIN || err == EWOULDBLOCK;
}

// --- socket family ------------------------------------------------------------------------

jint newSocket(JNIEnv* env) {
    // The result matters to Java only when no exception is pending: a failure gives -1 with the
    // exception raised, and 0 when it could not be raised.
    const int fd = socket(AF_UNIX, SOCK_STREAM, 0);
    if (fd < 0) return raise(env, "Socket creation failed") ? -1 : 0;
    return fd;
}

// bind or connect sockfd to a Unix path; the message is raised on failure.
jint onUnixPath(JNIEnv* env, jstring jpath, jint sockfd, int (*op)(int, const sockaddr*, socklen_t),
                const char* failure) {
    Utf path(env, jpath);
    sockaddr_un addr;
    // The order of the two tests matters: op is not called when the address was refused, because
    // addr is then uninitialised. A null path takes the same way out. Java learns of a failure
    // from the exception alone, as the result is 0 either way.
    if (!unixAddress(path.get(), addr) || op(sockfd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
        raise(env, failure);
    }
    return 0;
}

jint bindSocket(JNIEnv* env, jstring jpath, jint sockfd) {
    return onUnixPath(env, jpath, sockfd, &::bind, "New Socket Exception");
}

jint connectSocket(JNIEnv* env, jstring jpath, jint sockfd) {
    return onUnixPath(env, jpath, sockfd, &::connect, "Connect failed");
}

jint acceptSocket(jint sockfd) {
    int fd;
    do {
        // A signal that interrupts the wait is no failure, so the call is repeated. Other errors
        // come back as -1 with no exception raised, unlike in bind, connect and listen.
        fd = accept(sockfd, nullptr, nullptr);
    } while (fd < 0 && errno == EINTR);
    return fd < 0 ? -1 : fd;
}

jint listenSocket(JNIEnv* env, jint max, jint sockfd) {
    if (listen(sockfd, max) != 0) raise(env, "Listen Failed");
    return 0;
}

// Receives once, appends the text to the Java buffer and returns the number of bytes received, not
// of characters appended. Zero has several meanings: nothing there yet on a non-blocking socket,
// the end of the stream, a length of zero or less, a pending exception, or data that starts with a
// newline.
jint readSocket(JNIEnv* env, jobject jbuffer, jint length, jint sockfd) {
    const size_t size = length > 0 ? static_cast<size_t>(length) : 0;
    std::vector<char> data;
    // length comes from Java and may ask for up to 2 GB. The failed allocation is caught here
    // because a C++ exception must not pass through the VM's frames.
    try {
        data.resize(size);
    } catch (const std::bad_alloc&) {
        raise(env, "Read failed : Cannot allocate memory");
        return 0;
    }
    ssize_t got;
    do {
        got = recv(sockfd, data.data(), size, 0);
    } while (got < 0 && errno == EINTR);
    if (got < 0) {
        if (wouldBlock(errno)) return 0;
        // The text is built before raise is called, as the JNI calls in there may change errno.
        const std::string message = std::string("Read failed : ") + std::strerror(errno);
        raise(env, message.c_str());
        return 0;
    }
    jclass cls = env->GetObjectClass(jbuffer);
    // Looked up on the object's own class at each call, so no method ID is cached. The signature
    // has to match exactly, including the StringBuffer return type.
    jmethodID append = env->GetMethodID(cls, "append", "(Ljava/lang/String;)Ljava/lang/StringBuffer;");
    env->DeleteLocalRef(cls);
    if (append == nullptr) return 0;  // NoSuchMethodError is pending
    jstring text = newString(env, data.data(), static_cast<size_t>(got));
    if (text == nullptr) return 0;
    // append returns the buffer itself, which arrives as a further local reference; it is deleted
    // below, once it is known that no exception is pending.
    jobject self = env->CallObjectMethod(jbuffer, append, text);
    env->DeleteLocalRef(text);
    if (env->ExceptionCheck()) return 0;
    if (self) env->DeleteLocalRef(self);
    // The text has been appended by now; only the count is held back. Receiving "ab\n" returns 3,
    // while "\nab" returns 0 with its three characters in the buffer.
    if (got > 0 && data[0] == '\n') return 0;
    return static_cast<jint>(got);
}

// One send of at most the bytes that really exist.
jint sendBytes(JNIEnv* env, const char* data, size_t available, jint length, jint sockfd) {
    // A negative length counts as zero, and a length beyond the data is cut to it: with 5 bytes
    // available, 8 sends at most 5, 3 at most 3 and -1 none.
    const size_t count = std::min(available, length > 0 ? static_cast<size_t>(length) : size_t{0});
    ssize_t sent;
    do {
        // Without MSG_NOSIGNAL, writing to a peer that has closed would raise SIGPIPE, whose
        // default action ends the process; this way it is an ordinary EPIPE error.
        sent = send(sockfd, data, count, MSG_NOSIGNAL);
    } while (sent < 0 && errno == EINTR);
    if (sent < 0) {
        if (wouldBlock(errno)) return 0;
        return raise(env, "Write failed") ? 0 : -1;
    }
    // May be less than count, since the kernel can take part of the data. The caller has to send
    // the rest itself.
    return static_cast<jint>(sent);
}

jint writeSocket(JNIEnv* env, jstring jbuffer, jint length, jint sockfd) {
    const Utf text(env, jbuffer);
    // length counts bytes of the UTF-8 form, not Java characters: a text of one u-umlaut has two
    // bytes. Going through bytes() keeps NUL characters, where get() would end at the first one.
    return sendBytes(env, text.bytes().data(), text.bytes().size(), length, sockfd);
}

jint writeBytesToSocket(JNIEnv* env, jbyteArray jbuffer, jint length, jint sockfd) {
    // A null array is treated as an empty one. The whole array is copied, and sendBytes then
    // limits the count to length.
    const jsize available = jbuffer ? env->GetArrayLength(jbuffer) : 0;
    std::vector<char> bytes(static_cast<size_t>(available));
    if (available > 0) env->GetByteArrayRegion(jbuffer, 0, available, reinterpret_cast<jbyte*>(bytes.data()));
    return sendBytes(env, bytes.data(), bytes.size(), length, sockfd);
}

jint closeSocket(jint sockfd) {
    return close(sockfd);
}

// --- root-window properties ---------------------------------------------------------------

// The dashboard display for one call, with an error handler that reports X
// errors instead of ending the process; the handler that was installed before
// comes back when the call ends. Calls from several Java threads take turns:
// the error handler is one for the whole process, and Xlib is not prepared
// for threads unless the VM asked for it.
class DashDisplay {
public:
    // _turn is the first member, so the lock is taken before the display is opened or the handler
    // changed. It is also the last of them to be destroyed, after the destructor's body, so the
    // old handler is back before the next thread gets its turn. The mutex is not recursive: a
    // second DashDisplay in the same thread while one is alive would block.
    DashDisplay() : _turn(s_turns) {
        // getDashDisplay copies nothing when the name needs more than the 1024 bytes, so _name
        // would stay uninitialised without this.
        if (jnisock::getDashDisplay(_name, sizeof _name) != 0) _name[0] = '\0';
        _dpy = XOpenDisplay(_name);
        if (_dpy == nullptr) {
            std::fprintf(stderr, "Error: Unable to open display\n");
            return;
        }
        // Installed only once a connection exists; the destructor returns early for the same
        // condition, so it never puts back a handler that was not replaced.
        _previous = XSetErrorHandler(&DashDisplay::report);
    }
    ~DashDisplay() {
        if (_dpy == nullptr) return;
        // Xlib queues requests, and errors for them arrive later. The sync brings them in while
        // report is still installed; after the handler is restored, a late error would go to the
        // previous one, and Xlib's default handler ends the process.
        XSync(_dpy, False);
        XCloseDisplay(_dpy);
        XSetErrorHandler(_previous);
    }
    DashDisplay(const DashDisplay&) = delete;
    DashDisplay& operator=(const DashDisplay&) = delete;

    Display* get() const { return _dpy; }
    const char* name() const { return _name; }
    Window root() const { return DefaultRootWindow(_dpy); }

    // Sets a format-8 property typed by its own atom; false when the server refused.
    bool setProperty(const char* property, const char* data, size_t size) {
        const Atom atom = XInternAtom(_dpy, property, False);
        if (atom == None) return false;
        // Cleared after the atom request, so that the flag speaks for the property change alone.
        // XSync then waits for the server to work through the queue, which runs report in this
        // thread before the flag is read.
        s_failed = false;
        XChangeProperty(_dpy, root(), atom, atom, 8, PropModeReplace, reinterpret_cast<const unsigned char*>(data),
                        static_cast<int>(size));
        XSync(_dpy, False);
        return !s_failed;
    }

    void deleteProperty(const char* property) {
        // True asks for an existing atom only. If the server does not know the name, no window can
        // have such a property and there is nothing to delete.
        const Atom atom = XInternAtom(_dpy, property, True);
        if (atom != None) XDeleteProperty(_dpy, root(), atom);
    }

private:
    // Runs inside Xlib while it reads from the connection, so it may not send requests on this
    // display; XGetErrorText sends none. Xlib ignores the returned value, and s_failed is the way
    // back to setProperty.
    static int report(Display* dpy, XErrorEvent* e) {
        char text[256];
        XGetErrorText(dpy, e->error_code, text, sizeof text);
        std::fprintf(stderr, "Error: X error %d (%s) on request %d\n", e->error_code, text, e->request_code);
        s_failed = true;
        return 0;
    }

    static inline thread_local bool s_failed = false;
    static inline std::mutex s_turns;
    std::lock_guard<std::mutex> _turn;
    char _name[kDisplaySize];
    Display* _dpy = nullptr;
    XErrorHandler _previous = nullptr;
};

// The value is sent without its NUL and ends at the first NUL character it contains. A null file
// name writes nothing.
void setUpAtom(JNIEnv* env, jstring jfilename, const char* property) {
    Utf value(env, jfilename);
    DashDisplay dpy;
    if (dpy.get() && value.get()) dpy.setProperty(property, value.get(), std::strlen(value.get()));
}

void setUpAtomNamed(JNIEnv* env, jstring jfilename, jstring jpropname) {
    Utf property(env, jpropname);
    if (property.get() == nullptr) return;
    setUpAtom(env, jfilename, property.get());
}

void pxsEnable() {
    DashDisplay dpy;
    if (dpy.get() == nullptr) return;
    if (dpy.setProperty("PXS_ENABLE", "1", 1)) {
        std::fprintf(stderr, "pxs_enable: PXS is now enabled on display \"%s\".\n", dpy.name());
    } else {
        std::fprintf(stderr, "pxs_enable: ERROR - failed enabling PXS, check your display authorization.\n");
    }
}

jstring exGetWindowProperty(JNIEnv* env, jstring jatomName) {
    Utf name(env, jatomName);
    if (name.get() == nullptr) return nullptr;
    DashDisplay dpy;
    if (dpy.get() == nullptr) return nullptr;
    // An atom that was never interned on this server means that the property does not exist, which
    // Java sees as null.
    const Atom atom = XInternAtom(dpy.get(), name.get(), True);
    if (atom == None) return nullptr;
    Atom type = None;
    int format = 0;
    unsigned long items = 0, after = 0;
    unsigned char* data = nullptr;
    // The length is counted in 32-bit units, so at most 512 * 4 = 2048 bytes of the value are
    // fetched and the remainder is left out. A property that is absent from the window still gives
    // Success, but with type None.
    if (XGetWindowProperty(dpy.get(), dpy.root(), atom, 0, 512, False, AnyPropertyType, &type, &format, &items, &after,
                           &data) != Success) {
        return nullptr;
    }
    jstring result = nullptr;
    if (type != None && data != nullptr) {
        // Xlib hands format 16 and 32 items over as shorts and longs.
        const size_t unit = format == 8 ? 1 : format == 16 ? sizeof(short) : sizeof(long);
        const size_t bytes = items * unit;
        const char* text = reinterpret_cast<const char*>(data);
        // The text ends at the first NUL or at the end of the items, whichever comes first: three
        // items of format 8 allow 3 bytes, three of format 16 allow 6. newString copies it, so the
        // data can be freed afterwards.
        result = newString(env, text, strnlen(text, bytes));
    }
    if (data) XFree(data);
    return result;
}

void exDeleteProperty(JNIEnv* env, jstring jpropname) {
    Utf name(env, jpropname);
    if (name.get() == nullptr) return;
    DashDisplay dpy;
    if (dpy.get()) dpy.deleteProperty(name.get());
}

void exDeleteDashboardSocket() {
    DashDisplay dpy;
    if (dpy.get()) dpy.deleteProperty("PXS_DASHBOARD_SOCKET");
}

jstring tempName(JNIEnv* env) {
    const std::string name = jnisock::tempName();
    if (name.empty()) return nullptr;
    return newString(env, name.data(), name.size());
}

// --- program start ------------------------------------------------------------------------

bool runnableLength(jsize n) {
    return n == 8 || n == 10 || n == 11 || n == 13;
}

// Only async-signal-safe calls from fork to exec: the VM's other threads may
// hold locks (of malloc, of stdio) that the child would never see released.
[[noreturn]] void childAfterFork(char* const* argv, bool run) {
    // The child inherits the VM's open files and sockets; left open, they would live on in the new
    // program. Descriptors 0 to 2 stay. Where close_range fails, the loop covers the descriptors
    // below 1024.
    if (close_range(3, ~0U, 0) != 0) {
        for (int fd = 3; fd < 1024; ++fd)
            close(fd);
    }
    // The child is forked even for a length that is not run, and ends at once, so the parent has a
    // process ID to return in both cases.
    if (!run) _exit(0);
    // execv does not search PATH and returns only on failure. The reason then goes to standard
    // output, as the exit status is 0 here too.
    execv(argv[0], argv);
    char text[32] = "errno ";
    char digits[12];
    int n = 0;
    // Formats errno by hand because printf is not async-signal-safe. Digits come out last first
    // and are then reversed: 13 gives '3', '1' and the text "errno 13". The n == 0 test makes a
    // zero still print one digit.
    for (unsigned e = static_cast<unsigned>(errno); n == 0 || e != 0; e /= 10)
        digits[n++] = char('0' + e % 10);
    size_t len = 6;
    while (n > 0)
        text[len++] = digits[--n];
    ssize_t ignored = write(STDOUT_FILENO, text, len);
    (void)ignored;
    _exit(0);
}

jint exec(JNIEnv* env, jobjectArray oarr) {
    // Everything the child needs is copied before the fork.
    const jsize count = oarr ? env->GetArrayLength(oarr) : 0;
    std::vector<std::string> args;
    for (jsize i = 0; i < count; ++i) {
        auto entry = static_cast<jstring>(env->GetObjectArrayElement(oarr, i));
        // A null entry, or one whose characters cannot be read, ends the call with -1 before
        // anything is forked.
        if (entry == nullptr) return -1;
        {
            Utf text(env, entry);
            if (text.get() == nullptr) return -1;
            args.emplace_back(text.get());
        }
        // Local references otherwise last until the native returns and would add up with the
        // length of the array.
        env->DeleteLocalRef(entry);
    }
    std::vector<char*> argv;
    // The pointers are taken only when args is complete. Growing the vector moves its strings, and
    // short ones keep their characters inside the object, so earlier pointers would dangle.
    for (std::string& a : args)
        argv.push_back(a.data());
    argv.push_back(nullptr);
    const bool run = runnableLength(count);

    const pid_t pid = fork();
    if (pid == 0) childAfterFork(argv.data(), run);
    // The child's process ID, or -1 when fork failed. Nothing here waits for the child, so
    // collecting it is left to others.
    return pid;
}

}  // namespace

// --- exported natives, by class -----------------------------------------------------------

#define JNISOCK(cls, method) Java_com_quvera_kel_launcher_##cls##_##method

// The VM finds a native by its exported name, so each class that declares these methods needs its
// own set of functions, all forwarding to the same helpers.
#define SOCKET_NATIVES_COMMON(cls)                                                                                     \
    extern "C" JNIEXPORT jint JNICALL JNISOCK(cls, connectSocket)(JNIEnv * env, jobject, jstring jpath, jint sockfd) { \
        return connectSocket(env, jpath, sockfd);                                                                      \
    }                                                                                                                  \
    extern "C" JNIEXPORT jint JNICALL JNISOCK(cls, readSocket)(JNIEnv * env, jobject, jobject jbuffer, jint length,    \
                                                               jint sockfd) {                                          \
        return readSocket(env, jbuffer, length, sockfd);                                                               \
    }                                                                                                                  \
    extern "C" JNIEXPORT jint JNICALL JNISOCK(cls, writeSocket)(JNIEnv * env, jobject, jstring jbuffer, jint length,   \
                                                                jint sockfd) {                                         \
        return writeSocket(env, jbuffer, length, sockfd);                                                              \
    }                                                                                                                  \
    extern "C" JNIEXPORT jint JNICALL JNISOCK(cls, closeSocket)(JNIEnv*, jobject, jint sockfd) {                       \
        return closeSocket(sockfd);                                                                                    \
    }                                                                                                                  \
    extern "C" JNIEXPORT jstring JNICALL JNISOCK(cls, exGetWindowProperty)(JNIEnv * env, jobject, jstring jatomName) { \
        return exGetWindowProperty(env, jatomName);                                                                    \
    }

// The classes that also listen: both forms of newSocket, accept, listen, tempName.
#define SOCKET_NATIVES_SERVER(cls)                                                                                \
    SOCKET_NATIVES_COMMON(cls)                                                                                    \
    extern "C" JNIEXPORT jint JNICALL JNISOCK(cls, newSocket__)(JNIEnv * env, jobject) {                          \
        return newSocket(env);                                                                                    \
    }                                                                                                             \
    extern "C" JNIEXPORT jint JNICALL JNISOCK(cls, newSocket__Ljava_lang_String_2I)(JNIEnv * env, jobject,        \
                                                                                    jstring jpath, jint sockfd) { \
        return bindSocket(env, jpath, sockfd);                                                                    \
    }                                                                                                             \
    extern "C" JNIEXPORT jint JNICALL JNISOCK(cls, acceptSocket)(JNIEnv*, jobject, jint sockfd) {                 \
        return acceptSocket(sockfd);                                                                              \
    }                                                                                                             \
    extern "C" JNIEXPORT jint JNICALL JNISOCK(cls, listenSocket)(JNIEnv * env, jobject, jint max, jint sockfd) {  \
        return listenSocket(env, max, sockfd);                                                                    \
    }                                                                                                             \
    extern "C" JNIEXPORT jstring JNICALL JNISOCK(cls, tempName)(JNIEnv * env, jobject) {                          \
        return tempName(env);                                                                                     \
    }

// These classes declare newSocket twice, so the VM needs the long names: two underscores and the
// encoded argument types, where _2 stands for the semicolon. The form without arguments creates a
// socket; the one with a path and a descriptor binds an existing one.
SOCKET_NATIVES_SERVER(NewLaunchListener)
SOCKET_NATIVES_SERVER(LauncherDashBoard)
SOCKET_NATIVES_SERVER(Communication)
SOCKET_NATIVES_COMMON(LauncherGui)

// LauncherGui declares a single newSocket, so the VM looks for the short name.
extern "C" JNIEXPORT jint JNICALL JNISOCK(LauncherGui, newSocket)(JNIEnv* env, jobject) {
    return newSocket(env);
}

extern "C" JNIEXPORT jint JNICALL JNISOCK(Communication, writeBytesToSocket)(JNIEnv* env, jobject, jbyteArray jbuffer,
                                                                             jint length, jint sockfd) {
    return writeBytesToSocket(env, jbuffer, length, sockfd);
}

// Here the Java caller chooses the property; the other two classes with a setUpAtom write a fixed
// one.
extern "C" JNIEXPORT void JNICALL JNISOCK(NewLaunchListener, setUpAtom)(JNIEnv* env, jobject, jstring jfilename,
                                                                        jstring jpropname) {
    setUpAtomNamed(env, jfilename, jpropname);
}

extern "C" JNIEXPORT void JNICALL JNISOCK(LauncherDashBoard, setUpAtom)(JNIEnv* env, jobject, jstring jfilename) {
    setUpAtom(env, jfilename, "PXS_DASHBOARD_SOCKET");
}

extern "C" JNIEXPORT void JNICALL JNISOCK(Communication, setUpAtom)(JNIEnv* env, jobject, jstring jfilename) {
    setUpAtom(env, jfilename, "PXS_DASHBOARD_SOCKET");
}

extern "C" JNIEXPORT void JNICALL JNISOCK(LauncherDashBoard, PXSEnable)(JNIEnv*, jobject) {
    pxsEnable();
}

extern "C" JNIEXPORT void JNICALL JNISOCK(LauncherGui, exDeleteProperty)(JNIEnv* env, jobject, jstring jpropname) {
    exDeleteProperty(env, jpropname);
}

extern "C" JNIEXPORT void JNICALL JNISOCK(LauncherDashBoard, exDeleteProperty)(JNIEnv* env, jobject,
                                                                               jstring jpropname) {
    exDeleteProperty(env, jpropname);
}

// Takes no name, unlike its namesakes in the other classes: it removes the property that this
// class's setUpAtom writes.
extern "C" JNIEXPORT void JNICALL JNISOCK(Communication, exDeleteProperty)(JNIEnv*, jobject) {
    exDeleteDashboardSocket();
}

extern "C" JNIEXPORT jint JNICALL JNISOCK(Output, Exec)(JNIEnv* env, jobject, jobjectArray oarr) {
    return exec(env, oarr);
}

extern "C" JNIEXPORT jboolean JNICALL JNISOCK(Dashboard, isSameDisplay)(JNIEnv* env, jobject, jstring japplication,
                                                                        jstring jlocal) {
    Utf application(env, japplication);
    Utf local(env, jlocal);
    // A null or unreadable text matches nothing, not even another null, and is kept from the
    // comparison, which takes plain C strings.
    if (application.get() == nullptr || local.get() == nullptr) return JNI_FALSE;
    return jnisock::isSameDisplay(application.get(), local.get()) ? JNI_TRUE : JNI_FALSE;
}
