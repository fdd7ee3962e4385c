// Settings of gltest and the arithmetic of its star field, apart from GL so
// that they can be checked as tables.
#pragma once

#include <cstdio>
#include <string>

namespace gltest {

constexpr unsigned kMaxStars = 100000;
constexpr unsigned kMaxWarp = 10000;
constexpr int kStartSize = 400;
constexpr int kStarFieldY = 82;  // half-height of the field; the half-width follows the window

struct Settings {
    enum class Outcome {
        Go,       // draw
        Help,     // -h: the help was printed; exit 0
        Refused,  // an unknown option or a value that is not a number; exit 2
    };
    Outcome outcome = Outcome::Go;
    unsigned stars = 1000;
    unsigned warp = 40;    // maximum star speed in tenths
    bool rainbow = false;  // -nextgen
    bool vsync = true;     // -vsync turns it off
    bool displayGiven = false;
    std::string display;  // empty: the X library's default
};

// Reads the command line; -h prints the help on out, a refusal says why and
// prints the help on err.
Settings parseArguments(int argc, const char* const* argv, FILE* out, FILE* err);

void printHelp(FILE* out);

// The frustum of a reshape: near 0.1, far 200, a 45-degree vertical field.
struct Frustum {
    double left, right, bottom, top, nearPlane, farPlane;
};
Frustum frustumFor(int width, int height);

// Half-width of the star field from the window width and the first element of
// the projection matrix. At least 1: a field of width 0 would make the random
// placement of stars divide by zero.
int starFieldX(int width, double projection00);

// A star's start: position within the field, far away, speed from the warp.
struct Star {
    float x, y, z, speed;
};
// rnd() returns non-negative random numbers.
template <class Random>
Star newStar(int fieldX, int fieldY, unsigned warp, Random&& rnd) {
    Star s;
    s.x = static_cast<float>(rnd() % (20 * fieldX)) / 10.0f - static_cast<float>(fieldX);
    s.y = static_cast<float>(rnd() % (20 * fieldY)) / 10.0f - static_cast<float>(fieldY);
    s.z = -199.0f;
    // A warp of 0 leaves every star at the slowest speed.
    s.speed = (warp == 0 ? 0.0f : static_cast<float>(rnd() % warp) / 10.0f) + 0.1f;
    return s;
}

}  // namespace gltest
