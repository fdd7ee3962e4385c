/*
 * Holds the option names, their defaults and the rules for reading them from a command line. A
 * table ties each flag to a member of Options, and the scan stores a value through that member
 * pointer, so all options share one path. Scanning checks only form and length; whether sync and
 * transport have allowed values is left to checkValues(), which can therefore also judge values
 * that came from elsewhere.
 */
#include "wlnEnableOptions.h"

#include <cstring>
#include <string>

#include "kelEnv.h"

namespace wlnenable {
namespace {

struct OptionName {
    const char* name;
    Field field;
};

// A flag missing here is reported as not valid by scanArguments(), so a new option needs an entry
// as well as a member.
constexpr OptionName kOptions[] = {
    {"-display", &Options::display},        {"-wall", &Options::wall},           {"-transport", &Options::transport},
    {"-sync", &Options::sync_val},          {"-pointer", &Options::ptr_val},     {"-selector", &Options::wsel_val},
    {"-clientrender", &Options::crend_val}, {"-localaddr", &Options::laddr_val}, {"-swap", &Options::swap_val},
    {"-mpicomm", &Options::mpicomm_val},    {"-mpibin", &Options::mpibin_val},
};

// The defaults named in these texts are set in setDefaults() and have to be changed together with
// it.
const char* const kHelp[] = {
    "wln_enable options:",
    " -display DISPLAY    - set options on the DISPLAY.",
    " -wall filename      - set the wall configuration filename (required if not in DMX mode).",
    " -transport type     - set the transport type among OPENMPI, MPI or SOCKET (default).",
    " -mpicomm type       - set the MPI transport launch script (default is " WLN_ENABLE_MPI_START ").",
    " -mpibin path        - path to MPI user commands (default is search in $PATH).",
    " -sync value         - set the application to display wall sync ratio; 0 is worse, 3 is best (default is 1).",
    " -selector val       - enable or disable window selector; 0 is disabled, 1 is enabled (default).",
    " -clientrender val   - enable or disable client rendering; 0 is disabled, 1 is enabled (default).",
    " -swap val           - enable or disable GSync card usage; 0 is disabled (default), 1 is enabled.",
    " -localaddr address  - sets the name of ib interface to use for socket transport (default is hostname).",
};

}  // namespace

// The NUL must fit too, so with a size of 1024 the longest text is 1023 characters. A longer one
// is refused and the old value stays.
bool setValue(Options& o, Field f, const char* text) {
    const size_t len = std::strlen(text);
    if (len >= kValueSize) return false;
    std::memcpy(o.*f, text, len + 1);
    return true;
}

// Fills every option, so it has to run before a scan or the preferences add theirs; run() uses it
// for both of its option sets.
void setDefaults(Options& o) {
    kelEnv::getString("DISPLAY", o.display, kValueSize, "");
    setValue(o, &Options::wall, "");
    setValue(o, &Options::transport, "SOCKET");
    setValue(o, &Options::sync_val, "1");
    setValue(o, &Options::ptr_val, "0");
    setValue(o, &Options::wsel_val, "1");
    setValue(o, &Options::crend_val, "1");
    setValue(o, &Options::laddr_val, "");
    setValue(o, &Options::swap_val, "0");
    setValue(o, &Options::mpicomm_val, WLN_ENABLE_MPI_START);
    setValue(o, &Options::mpibin_val, "");
    o.displayGiven = false;
}

// Names must match exactly. An unknown one gives a null member pointer, which the scan tests like
// a false value.
Field optionField(const char* name) {
    for (const OptionName& opt : kOptions) {
        if (std::strcmp(opt.name, name) == 0) return opt.field;
    }
    return nullptr;
}

void printHelp(FILE* out) {
    for (const char* line : kHelp)
        std::fprintf(out, "%s\n", line);
}

// In "-sync 3" the 3 is consumed with its flag. In "-sync -wall w.cfg" the first flag only draws a
// warning, and -wall is then read as a flag of its own. When an option is repeated, the last value
// wins. Values stored before an early return stay in o.
ScanResult scanArguments(int argc, const char* const* argv, Options& o, FILE* out, FILE* err) {
    for (int i = 0; i < argc; ++i) {
        const char* arg = argv[i];
        // Words without a dash are passed over, which covers the usual program name in argv[0] and
        // the word after an unknown option.
        if (arg[0] != '-') continue;
        if (std::strcmp(arg, "-h") == 0 || std::strcmp(arg, "--help") == 0) {
            printHelp(out);
            return ScanResult::Help;
        }
        const Field field = optionField(arg);
        if (i + 1 >= argc) {
            if (field)
                std::fprintf(err, "wln_enable: WARNING - No argument given to \"%s\".\n", arg);
            else
                std::fprintf(err, "wln_enable: ERROR - \"%s\" is not a valid option.\n", arg);
            continue;
        }
        const char* next = argv[i + 1];
        // Length is checked before the flag is looked at, so an overlong word ends the scan even
        // after an unknown option.
        if (std::strlen(next) >= kValueSize) {
            std::fprintf(err, "wln_enable: ERROR - argument \"%s\" too large, exiting.\n", arg);
            return ScanResult::TooLarge;
        }
        if (!field) {
            std::fprintf(err, "wln_enable: ERROR - \"%s\" is not a valid option.\n", arg);
        } else if (next[0] == '-') {
            std::fprintf(err, "wln_error: WARNING - no argument given to \"%s\".\n", arg);
        } else {
            setValue(o, field, next);
            if (field == &Options::display) o.displayGiven = true;
            // Steps over the value only when it was used; in the other cases the next word is
            // examined by itself.
            ++i;
        }
    }
    return ScanResult::Go;
}

// The texts are compared whole, so "03" or an empty sync fails as "9" does, and transport names
// must be in capitals. The first bad value is reported and ends the check.
bool checkValues(const Options& o, FILE* err) {
    const std::string sync = o.sync_val;
    if (sync != "0" && sync != "1" && sync != "2" && sync != "3") {
        std::fprintf(err, "wln_enable: ERROR - -sync takes 0, 1, 2 or 3, not \"%s\".\n", o.sync_val);
        return false;
    }
    const std::string transport = o.transport;
    if (transport != "OPENMPI" && transport != "MPI" && transport != "SOCKET") {
        std::fprintf(err, "wln_enable: ERROR - -transport takes OPENMPI, MPI or SOCKET, not \"%s\".\n", o.transport);
        return false;
    }
    return true;
}

}  // namespace wlnenable
