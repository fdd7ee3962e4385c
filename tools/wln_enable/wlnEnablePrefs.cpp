#include "wlnEnablePrefs.h"

#include "kelVersion.h"

#include <cstring>

namespace wlnenable {
namespace {

constexpr size_t kMaxHome = 259;

struct PrefTag {
    const char* tag;
    Field field;
};

// Stored under these tags; ClientlessRendering is the inverse of crend_val and
// handled on its own.
constexpr PrefTag kTags[] = {
    {"WallConfig", &Options::wall},    {"SocketAddr", &Options::laddr_val}, {"Transport", &Options::transport},
    {"Sync", &Options::sync_val},      {"ShowPointer", &Options::ptr_val},  {"WindowsSelector", &Options::wsel_val},
    {"FrameLock", &Options::swap_val}, {"MPIComm", &Options::mpicomm_val},  {"MPIBin", &Options::mpibin_val},
};
constexpr const char* kClientless = "ClientlessRendering";

// Consumes characters up to and including stop. False at end of file first.
bool skipPast(FILE* in, char stop) {
    for (int c; (c = std::getc(in)) != EOF;) {
        if (c == stop) return true;
    }
    return false;
}

// Reads up to and including stop into buf (without stop). fits is false when
// the text had more than kValueSize - 1 characters (buf then holds the start).
// False at end of file before stop.
bool readUntil(FILE* in, char stop, char (&buf)[kValueSize], bool& fits) {
    size_t n = 0;
    fits = true;
    for (int c; (c = std::getc(in)) != EOF;) {
        if (c == stop) {
            buf[n] = '\0';
            return true;
        }
        if (n < kValueSize - 1)
            buf[n++] = static_cast<char>(c);
        else
            fits = false;
    }
    buf[n] = '\0';
    return false;
}

void store(Options& o, const char* tag, const char* value) {
    if (std::strcmp(tag, kClientless) == 0) {
        setValue(o, &Options::crend_val, std::strcmp(value, "0") == 0 ? "1" : "0");
        return;
    }
    for (const PrefTag& t : kTags) {
        if (std::strcmp(tag, t.tag) == 0) {
            setValue(o, t.field, value);
            return;
        }
    }
}

}  // namespace

std::string preferencesPath(const char* home) {
    if (home == nullptr || home[0] == '\0' || std::strlen(home) > kMaxHome) return {};
    return std::string(home) + "/.wlnprefs";
}

FILE* openPreferences(const std::string& path, const char* installDefault, FILE* out) {
    if (path.empty()) return nullptr;
    if (FILE* f = std::fopen(path.c_str(), "r")) return f;

    FILE* def = std::fopen(installDefault, "r");
    if (def == nullptr) {
        std::fprintf(out, "Cannot find WLN Preferences file, check installation\n");
        return nullptr;
    }
    FILE* user = std::fopen(path.c_str(), "w");
    if (user == nullptr) {
        std::fclose(def);
        return nullptr;
    }
    for (int c; (c = std::getc(def)) != EOF;) {
        if (std::putc(c, user) == EOF) {
            std::fprintf(out, "Write Error");
            break;
        }
    }
    if (std::ferror(def)) std::fprintf(out, "Read Error");
    std::fclose(def);
    if (std::fclose(user) != 0) std::fprintf(out, "Write Error");
    return std::fopen(path.c_str(), "r");
}

void readPreferences(FILE* in, Options& o) {
    // Past the first character, the declaration, <Defaults> and <Version>.
    if (std::getc(in) == EOF) return;
    for (int i = 0; i < 4; ++i) {
        if (!skipPast(in, '<')) return;
    }
    char tag[kValueSize];
    char value[kValueSize];
    for (;;) {
        bool tagFits = true;
        bool valueFits = true;
        if (!readUntil(in, '>', tag, tagFits)) return;
        const size_t len = std::strlen(tag);
        if (tagFits && len > 0 && tag[len - 1] == '/') {
            if (!skipPast(in, '<')) return;
            continue;
        }
        if (tagFits && std::strcmp(tag, "/Defaults") == 0) return;
        // A value cut off by the end of the file is not taken.
        if (!readUntil(in, '<', value, valueFits)) return;
        if (tagFits && valueFits) store(o, tag, value);
        if (!skipPast(in, '<')) return;
    }
}

bool writePreferences(FILE* out, const Options& o) {
    std::fprintf(out, "<?xml version=\"1.0\"?><Defaults><Version>" KEL_RELEASE "</Version>");
    const auto element = [out](const char* tag, const char* value) {
        std::fprintf(out, "<%s>%s</%s>", tag, value, tag);
    };
    element("Sync", o.sync_val);
    element("WallConfig", o.wall);
    element("ShowPointer", o.ptr_val);
    element("WindowsSelector", o.wsel_val);
    element("FrameLock", o.swap_val);
    element("Transport", o.transport);
    element("MPIBin", o.mpibin_val);
    element("MPIComm", o.mpicomm_val);
    element("SocketAddr", o.laddr_val);
    element(kClientless, std::strcmp(o.crend_val, "0") == 0 ? "1" : "0");
    std::fprintf(out, "</Defaults>");
    return std::fflush(out) == 0 && !std::ferror(out);
}

}  // namespace wlnenable
