// Fuzzes the preferences reader with whatever a home directory may hold: every
// value stays a terminated text of at most 1023 characters, and what is read
// back from the rewritten file is what was read.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "wlnEnableOptions.h"
#include "wlnEnablePrefs.h"

using namespace wlnenable;

namespace {

const Field kFields[] = {&Options::wall,        &Options::transport, &Options::sync_val,  &Options::ptr_val,
                         &Options::wsel_val,    &Options::crend_val, &Options::laddr_val, &Options::swap_val,
                         &Options::mpicomm_val, &Options::mpibin_val};

void checkTerminated(const Options& o) {
    for (Field f : kFields) {
        if (std::memchr(o.*f, '\0', kValueSize) == nullptr) std::abort();
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    Options o;
    setDefaults(o);
    FILE* in = size ? fmemopen(const_cast<uint8_t*>(data), size, "r") : std::fopen("/dev/null", "r");
    if (in == nullptr) return 0;
    readPreferences(in, o);
    std::fclose(in);
    checkTerminated(o);

    // Values holding '<' cannot survive the file format; the others must.
    bool plain = true;
    for (Field f : kFields)
        plain = plain && std::strchr(o.*f, '<') == nullptr;
    if (!plain) return 0;
    char* buf = nullptr;
    size_t len = 0;
    FILE* out = open_memstream(&buf, &len);
    writePreferences(out, o);
    std::fclose(out);
    Options back;
    setDefaults(back);
    FILE* again = fmemopen(buf, len, "r");
    readPreferences(again, back);
    std::fclose(again);
    std::free(buf);
    for (Field f : kFields) {
        if (std::strcmp(o.*f, back.*f) != 0) std::abort();
    }
    return 0;
}
