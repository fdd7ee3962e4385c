/*
 * Turns the command line into a Settings value and computes the view numbers that a reshape needs.
 * parseArguments walks the arguments once from left to right; a help option or the first error
 * ends the walk with the outcome set, and what was read before it stays in the result. frustumFor
 * and starFieldX work as a pair: the first element of the projection matrix made from the frustum
 * goes into starFieldX together with the same window width. No state is kept between calls.
 */
#include "gltestSettings.h"

#include <cmath>
#include <cstdlib>
#include <cstring>

namespace gltest {
namespace {

// A count of decimal digits, capped at max; false when the text is not one.
bool readCount(const char* text, unsigned max, unsigned* count) {
    // strtoul accepts leading blanks and a sign, so without this check "-5" would wrap to a huge
    // number and be capped to max instead of refused. An empty text ends here too.
    if (*text < '0' || *text > '9') return false;
    char* end = nullptr;
    const unsigned long v = std::strtoul(text, &end, 10);
    if (*end != '\0') return false;
    *count = v > max ? max : static_cast<unsigned>(v);
    return true;
}

}  // namespace

void printHelp(FILE* out) {
    std::fprintf(out, "Options:\n");
    std::fprintf(out, "-h\t\tPrints this help.\n");
    std::fprintf(out, "-nextgen\tRainbow star-trails\n");
    std::fprintf(out, "-stars <num>\tSets number of stars to display (1000 by default)\n");
    std::fprintf(out, "-warp <num>\tSets maximum velocity of stars (40 by default)\n");
    std::fprintf(out, "-display <name>\tX Display to use\n");
    std::fprintf(out, "-vsync     \tDisables vsync\n\n");
}

Settings parseArguments(int argc, const char* const* argv, FILE* out, FILE* err) {
    Settings s;
    auto refuse = [&](const std::string& why) -> Settings {
        std::fprintf(err, "gltest: %s\n", why.c_str());
        printHelp(err);
        s.outcome = Settings::Outcome::Refused;
        return s;
    };
    for (int i = 1; i < argc; ++i) {
        const char* a = argv[i];
        const bool takesValue =
            std::strcmp(a, "-stars") == 0 || std::strcmp(a, "-warp") == 0 || std::strcmp(a, "-display") == 0;
        // Tested ahead of the branches, so that each ++i below stays inside argv.
        if (takesValue && i + 1 >= argc) return refuse(std::string(a) + " takes a value");
        if (std::strcmp(a, "-nextgen") == 0) {
            s.rainbow = true;
        } else if (std::strcmp(a, "-vsync") == 0) {
            s.vsync = false;
        } else if (std::strcmp(a, "-h") == 0 || std::strcmp(a, "--help") == 0) {
            printHelp(out);
            s.outcome = Settings::Outcome::Help;
            return s;
        } else if (std::strcmp(a, "-stars") == 0) {
            if (!readCount(argv[++i], kMaxStars, &s.stars))
                return refuse("-stars takes a number, not \"" + std::string(argv[i]) + "\"");
        } else if (std::strcmp(a, "-warp") == 0) {
            if (!readCount(argv[++i], kMaxWarp, &s.warp))
                return refuse("-warp takes a number, not \"" + std::string(argv[i]) + "\"");
        } else if (std::strcmp(a, "-display") == 0) {
            s.display = argv[++i];
            s.displayGiven = true;
        } else {
            return refuse("unknown option \"" + std::string(a) + "\"");
        }
    }
    return s;
}

Frustum frustumFor(int width, int height) {
    const double ratio = height == 0 ? 1.0 : static_cast<double>(width) / height;
    Frustum f;
    f.nearPlane = 0.1;
    f.farPlane = 200.0;
    f.top = 0.1 * std::tan(22.5 * M_PI / 180.0);
    f.bottom = -f.top;
    f.right = ratio * f.top;
    f.left = -f.right;
    return f;
}

int starFieldX(int width, double projection00) {
    if (!(projection00 > 0.0) || !std::isfinite(projection00)) return 1;
    // For a 400 x 400 window projection00 is about 2.414, and 200 / 2.414 = 82.8 gives 82.
    const double x = std::trunc((width / 2) / projection00);
    if (!(x >= 1.0)) return 1;
    // The cap comes before the cast, since a double beyond the range of int must not be converted.
    return x > 1e6 ? 1000000 : static_cast<int>(x);
}

}  // namespace gltest
