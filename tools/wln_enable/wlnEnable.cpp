/*
 * Carries out the tool's run, from asking the query program to rewriting the user's preferences.
 * The options are built in layers in one Options object: defaults, preferences, command line, and
 * on a DMX display three forced values. That merged object then feeds the root-window properties,
 * the check script's arguments and the preferences file. Property writes depend on g_xError, which
 * the X error handler sets and setRootProperty() reads, so the handler must be installed before
 * publishing.
 */
#include "wlnEnable.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <spawn.h>
#include <string>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

#include <X11/Xlib.h>
#include <X11/Xatom.h>
#include <X11/extensions/dmxext.h>

#include "kelEnv.h"
#include "wlnEnableOptions.h"
#include "wlnEnablePrefs.h"

// The program must declare this itself; it is passed on so that the children get the tool's own
// environment.
extern char** environ;

namespace wlnenable {
namespace {

// Starts a program with an argument vector (no shell sees the values) and
// waits for it. The exit status, or -1 when it could not start or did not exit.
int runAndWait(const std::vector<std::string>& args, bool searchPath, bool discardOutput) {
    // The pointers refer to the strings in args, which outlive the spawn call. args must hold at
    // least the program, since argv[0] names what is started.
    std::vector<char*> argv;
    for (const std::string& a : args)
        argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    if (discardOutput) {
        posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
    }
    pid_t pid = -1;
    const int rc = searchPath ? posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ)
                              : posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    // The spawn functions return the error number itself and leave no child to wait for.
    if (rc != 0) return -1;

    int status = 0;
    // A signal can interrupt the wait; it is then repeated, so that the child is still collected.
    while (waitpid(pid, &status, 0) < 0) {
        if (errno != EINTR) return -1;
    }
    // A child killed by a signal gives -1, so it cannot be mistaken for one that exited with 0.
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// Errors are recorded, never fatal: each property write is judged by whether
// the server refused it.
bool g_xError = false;
// Xlib's default handler would end the process on a refused request. Xlib ignores the value
// returned here.
int recordXError(Display*, XErrorEvent*) {
    g_xError = true;
    return 0;
}

// One root-window property, format 8, replace mode, typed by its own atom.
bool setRootProperty(Display* dpy, const char* name, const char* data, int length) {
    // Cleared for each property, so that an earlier error is not charged to this one.
    g_xError = false;
    const Atom atom = XInternAtom(dpy, name, False);
    if (atom == None) return false;
    XChangeProperty(dpy, DefaultRootWindow(dpy), atom, atom, 8, PropModeReplace,
                    reinterpret_cast<const unsigned char*>(data), length);
    // The change is only queued until now. XSync waits until the server has handled it, so a
    // refusal has reached the handler before the flag is read.
    XSync(dpy, False);
    return !g_xError;
}

// The length with the closing NUL: 4 for "MPI", 1 for an empty text.
int withNul(const char* text) {
    return static_cast<int>(std::strlen(text)) + 1;
}

// Writes the eleven properties; false when any write failed (the last three are
// only tried when the first eight succeeded).
bool publish(Display* dpy, const Options& o) {
    struct Property {
        const char* name;
        const char* value;
        int length;
    };
    // The order decides what is left unset after a refusal. Length 1 sends just the first
    // character of a flag, without a NUL.
    const Property first[] = {
        {"WLN_ENABLE", "1", 1},
        {"WLN_WALL_CFG", o.wall, withNul(o.wall)},
        {"WLN_TRANSPORT", o.transport, withNul(o.transport)},
        {"WLN_SYNC", o.sync_val, 1},
        {"WLN_RENDER_POINTER", o.ptr_val, 1},
        {"WLN_WINDOW_SELECTOR", o.wsel_val, 1},
        {"WLN_RENDER_ON_CLIENT", o.crend_val, 1},
        {"WLN_LOCAL_ADDRESS", o.laddr_val, withNul(o.laddr_val)},
    };
    const Property last[] = {
        {"WLN_SWAP_ON_RETRACE", o.swap_val, 1},
        {"WLN_MPIBIN", o.mpibin_val, withNul(o.mpibin_val)},
        {"WLN_MPICOMM", o.mpicomm_val, withNul(o.mpicomm_val)},
    };
    for (const Property& p : first) {
        if (!setRootProperty(dpy, p.name, p.value, p.length)) return false;
    }
    bool ok = true;
    for (const Property& p : last) {
        // The write stands to the left of && so that it still happens once ok is false; swapped,
        // one refusal would skip the rest.
        ok = setRootProperty(dpy, p.name, p.value, p.length) && ok;
    }
    return ok;
}

enum class DmxResult { NotDmx, Dmx, AttributesFailed };

DmxResult detectDmx(Display* dpy) {
    // Asked first so that a display without DMX is told apart without the
    // client library's complaint about a missing extension.
    int eventBase = 0, errorBase = 0;
    if (!DMXQueryExtension(dpy, &eventBase, &errorBase)) return DmxResult::NotDmx;
    int screens = 0;
    if (!DMXGetScreenCount(dpy, &screens)) return DmxResult::NotDmx;
    for (int i = 0; i < screens; ++i) {
        DMXScreenAttributes attr;
        // The attributes themselves are not used; the call only finds out whether each screen can
        // be described.
        if (!DMXGetScreenAttributes(dpy, i, &attr)) return DmxResult::AttributesFailed;
    }
    return DmxResult::Dmx;
}

// Every flag is followed by its value, even an empty one, so the script always finds them in pairs
// after the optional -dmx.
std::vector<std::string> checkScriptArguments(const char* script, bool dmx, const Options& o) {
    std::vector<std::string> args{script};
    if (dmx) args.emplace_back("-dmx");
    const std::pair<const char*, const char*> pairs[] = {
        {"-display", o.display},        {"-wall", o.wall},         {"-transport", o.transport},
        {"-mpicomm", o.mpicomm_val},    {"-mpibin", o.mpibin_val}, {"-sync", o.sync_val},
        {"-clientrender", o.crend_val}, {"-selector", o.wsel_val}, {"-swap", o.swap_val},
        {"-localaddr", o.laddr_val},
    };
    for (const auto& [flag, value] : pairs) {
        args.emplace_back(flag);
        args.emplace_back(value);
    }
    return args;
}

}  // namespace

int run(int argc, char** argv, const Paths& paths) {
    // Only exit status 0 stops the tool. Any other status lets it continue, and so does the -1 for
    // a program that could not be started.
    if (runAndWait({paths.queryProgram}, true, true) == 0) {
        std::fprintf(stderr, "wln_enable: Error KEL is not enabled on this system, exiting\n");
        return 0;
    }

    static Options o;
    setDefaults(o);

    // The command line alone first: help, a value too long and a value out of
    // range end the tool before the preferences file is needed.
    {
        static Options given;
        setDefaults(given);
        switch (scanArguments(argc, argv, given, stdout, stderr)) {
        case ScanResult::Help:
        case ScanResult::TooLarge:
            return 0;
        case ScanResult::Go:
            break;
        }
        if (!checkValues(given, stderr)) return 2;
    }

    const std::string prefsPath = preferencesPath(std::getenv("HOME"));
    FILE* prefs = openPreferences(prefsPath, paths.defaultPrefs, stdout);
    if (prefs) readPreferences(prefs, o);
    // The same scan on top of the preferences; what it would say was said.
    if (FILE* quiet = std::fopen("/dev/null", "w")) {
        scanArguments(argc, argv, o, quiet, quiet);
        std::fclose(quiet);
    }
    // The first check saw only the command line; this one catches a bad value that came from the
    // preferences file, such as a sync of 9.
    if (!checkValues(o, stderr)) {
        if (prefs) std::fclose(prefs);
        return 2;
    }
    if (!o.displayGiven) kelEnv::getString("DISPLAY", o.display, kValueSize, "");

    Display* dpy = XOpenDisplay(o.display[0] ? o.display : nullptr);
    if (dpy == nullptr) {
        std::fprintf(stderr, "wln_enable: ERROR cannot open display \"%s\".\n", o.display);
        if (prefs) std::fclose(prefs);
        return 1;
    }
    XSetErrorHandler(recordXError);

    bool dmx = false;
    switch (detectDmx(dpy)) {
    case DmxResult::AttributesFailed:
        std::fprintf(stderr, "DMXGetScreenAttributes error\n");
        XCloseDisplay(dpy);
        return 1;
    case DmxResult::Dmx:
        dmx = true;
        // Set after the merge, so these win over both the file and the command line. They also
        // reach the check script and the rewritten preferences.
        setValue(o, &Options::crend_val, "0");
        setValue(o, &Options::ptr_val, "0");
        setValue(o, &Options::wsel_val, "0");
        break;
    case DmxResult::NotDmx:
        if (o.wall[0] == '\0') {
            std::fprintf(stderr, "wln_enable: ERROR - you must specify a wall.cfg file using -wall option.\n");
            XCloseDisplay(dpy);
            if (prefs) std::fclose(prefs);
            return 1;
        }
        // A relative name is resolved against the folder the tool was started in.
        if (access(o.wall, R_OK) != 0) {
            std::fprintf(stderr, "wln_enable: ERROR - cannot read the wall file \"%s\": %s.\n", o.wall,
                         std::strerror(errno));
            XCloseDisplay(dpy);
            if (prefs) std::fclose(prefs);
            return 1;
        }
        break;
    }

    // A failed write changes only the message; the check script and the preferences still follow,
    // and the status is 0.
    if (publish(dpy, o)) {
        std::fprintf(stderr, "wln_enable: WLN is now enabled on display \"%s\".\n", o.display);
    } else {
        std::fprintf(stderr, "wln_enable: ERROR - failed enabling WLN, check your display authorization.\n\n");
    }
    XSync(dpy, False);
    XCloseDisplay(dpy);

    runAndWait(checkScriptArguments(paths.checkScript, dmx, o), false, false);

    if (prefs) {
        // The reading stream is closed first, because opening the same path for writing empties
        // the file. Without a stream from openPreferences() nothing is written.
        std::fclose(prefs);
        if (FILE* out = std::fopen(prefsPath.c_str(), "w")) {
            writePreferences(out, o);
            std::fclose(out);
        }
    }
    return 0;
}

}  // namespace wlnenable
