// gltest's options and the arithmetic of its reshape, as tables.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <limits>
#include <string>
#include <vector>

#include "gltestLogo.h"
#include "gltestSettings.h"

using namespace gltest;

namespace {

using Outcome = Settings::Outcome;

// One command line and what it must give. args leaves out the program name, which the test puts in
// front. The values from stars to display are compared only in rows whose outcome is Go.
struct OptionCase {
    const char* name;
    std::vector<const char*> args;
    unsigned stars, warp;
    bool rainbow, vsync;
    std::string display;
    Outcome outcome;
    std::string refusal;  // the first line on err when refused
};

// The capped rows go over the limits: 200000 stars become 100000 and a warp of 99999 becomes
// 10000. In HelpStops the unknown -bogus comes after -h and is never read, so the outcome is Help
// and not Refused.
const OptionCase kOptionCases[] = {
    {"Defaults", {}, 1000, 40, false, true, "", Outcome::Go, ""},
    {"StarsCapped", {"-stars", "200000"}, 100000, 40, false, true, "", Outcome::Go, ""},
    {"WarpCapped", {"-warp", "99999"}, 1000, 10000, false, true, "", Outcome::Go, ""},
    {"StarsZero", {"-stars", "0"}, 0, 40, false, true, "", Outcome::Go, ""},
    {"Flags", {"-nextgen", "-vsync"}, 1000, 40, true, false, "", Outcome::Go, ""},
    {"Display", {"-display", ":7"}, 1000, 40, false, true, ":7", Outcome::Go, ""},
    {"HelpStops", {"-stars", "5", "-h", "-bogus"}, 5, 40, false, true, "", Outcome::Help, ""},
    {"LongHelp", {"--help"}, 1000, 40, false, true, "", Outcome::Help, ""},
    {"NegativeRefused",
     {"-stars", "-5"},
     1000,
     40,
     false,
     true,
     "",
     Outcome::Refused,
     "gltest: -stars takes a number, not \"-5\""},
    {"NotANumberRefused",
     {"-warp", "fast"},
     1000,
     40,
     false,
     true,
     "",
     Outcome::Refused,
     "gltest: -warp takes a number, not \"fast\""},
    {"TrailingLetterRefused",
     {"-warp", "12x"},
     1000,
     40,
     false,
     true,
     "",
     Outcome::Refused,
     "gltest: -warp takes a number, not \"12x\""},
    {"ValueMissingAtEnd", {"-stars"}, 1000, 40, false, true, "", Outcome::Refused, "gltest: -stars takes a value"},
    {"UnknownOption",
     {"-warp", "3", "-bar"},
     1000,
     3,
     false,
     true,
     "",
     Outcome::Refused,
     "gltest: unknown option \"-bar\""},
    {"StrayWord", {"foo"}, 1000, 40, false, true, "", Outcome::Refused, "gltest: unknown option \"foo\""},
};

// Has to equal the output of printHelp byte for byte, tabs and the closing blank line included; a
// change to the help text needs the same change here.
const char kHelp[] =
    "Options:\n-h\t\tPrints this help.\n-nextgen\tRainbow star-trails\n"
    "-stars <num>\tSets number of stars to display (1000 by default)\n"
    "-warp <num>\tSets maximum velocity of stars (40 by default)\n"
    "-display <name>\tX Display to use\n-vsync     \tDisables vsync\n\n";

// googletest finds this by the argument's type and prints the case name in failure messages
// instead of the raw bytes of the struct.
void PrintTo(const OptionCase& c, std::ostream* os) {
    *os << c.name;
}

class OptionTest : public testing::TestWithParam<OptionCase> {};

TEST_P(OptionTest, Parse) {
    const OptionCase& c = GetParam();
    std::vector<const char*> argv{"gltest"};
    argv.insert(argv.end(), c.args.begin(), c.args.end());
    char* buf = nullptr;
    size_t size = 0;
    char* ebuf = nullptr;
    size_t esize = 0;
    FILE* out = open_memstream(&buf, &size);
    FILE* err = open_memstream(&ebuf, &esize);
    const Settings s = parseArguments(static_cast<int>(argv.size()), argv.data(), out, err);
    // The buffer pointer and size of a memory stream are valid only after a flush or close, so
    // both streams are closed before the strings are built.
    std::fclose(out);
    std::fclose(err);
    const std::string printed(buf, size), said(ebuf, esize);
    // open_memstream allocates with malloc and leaves the buffer to the caller, even when nothing
    // was written.
    std::free(buf);
    std::free(ebuf);
    EXPECT_EQ(s.outcome, c.outcome);
    if (c.outcome == Outcome::Go) {
        EXPECT_EQ(s.stars, c.stars);
        EXPECT_EQ(s.warp, c.warp);
        EXPECT_EQ(s.rainbow, c.rainbow);
        EXPECT_EQ(s.vsync, c.vsync);
        EXPECT_EQ(s.display, c.display);
        // The table has no column for displayGiven: a row expects it exactly when it names a
        // display.
        EXPECT_EQ(s.displayGiven, !c.display.empty());
    }
    // Both streams are checked in every row, so help that lands on the wrong stream fails as well.
    EXPECT_EQ(printed, c.outcome == Outcome::Help ? kHelp : "");
    EXPECT_EQ(said, c.outcome == Outcome::Refused ? c.refusal + "\n" + kHelp : "");
}

INSTANTIATE_TEST_SUITE_P(CommandLine, OptionTest, testing::ValuesIn(kOptionCases),
                         [](const auto& info) { return std::string(info.param.name); });

// The first element of a glFrustum matrix.
double projection00(const Frustum& f) {
    // Needs a frustum of non-zero width, because right - left is the divisor.
    return 2 * f.nearPlane / (f.right - f.left);
}

struct ReshapeCase {
    const char* name;
    int width, height;
    int fieldX;
};

// ThinStrip traced: the ratio is 30, the matrix element 2.414 / 30 = 0.0805, and 15 / 0.0805 gives
// 186. In OnePixelWide the integer division 1 / 2 is already 0, so the lower limit of 1 applies.
const ReshapeCase kReshapeCases[] = {
    {"Square", 400, 400, 82},
    {"Wide", 800, 400, 331},
    {"Tall", 400, 800, 41},
    {"ThinStrip", 30, 1, 186},
    {"NoHeightUsesRatioOne", 400, 0, 82},
    {"OnePixelWide", 1, 400, 1},
    {"NoWidth", 0, 30, 1},
};

void PrintTo(const ReshapeCase& c, std::ostream* os) {
    *os << c.name;
}

class ReshapeTest : public testing::TestWithParam<ReshapeCase> {};

TEST_P(ReshapeTest, StarFieldWidth) {
    const ReshapeCase& c = GetParam();
    const Frustum f = frustumFor(c.width, c.height);
    // M_PI / 8 is 22.5 degrees, half of the vertical field.
    EXPECT_DOUBLE_EQ(f.top, 0.1 * std::tan(M_PI / 8));
    EXPECT_DOUBLE_EQ(f.bottom, -f.top);
    EXPECT_DOUBLE_EQ(f.left, -f.right);
    const double m00 = c.width == 0 ? 1.0 : projection00(f);  // GL keeps identity for an empty frustum
    EXPECT_EQ(starFieldX(c.width, m00), c.fieldX);
}

INSTANTIATE_TEST_SUITE_P(Window, ReshapeTest, testing::ValuesIn(kReshapeCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(ReshapeTest, DegenerateMatricesGiveTheSmallestField) {
    EXPECT_EQ(starFieldX(400, 0.0), 1);
    EXPECT_EQ(starFieldX(400, -2.0), 1);
    EXPECT_EQ(starFieldX(400, std::numeric_limits<double>::infinity()), 1);
    EXPECT_EQ(starFieldX(400, std::nan("")), 1);
    // 16383 / 1e-12 is far above the cap of 1000000; 20 times the cap is 20 million, which an int
    // holds.
    EXPECT_EQ(starFieldX(32767, 1e-12), 1000000) << "stays small enough for 20 x in int";
}

// The counter hands out 0, 1, 2, which pins the order of the draws: x first, then y, then the
// speed. The third draw gives 2 % 40 / 10 = 0.2 on top of the base speed of 0.1.
TEST(StarTest, PlacementAndSpeed) {
    unsigned next = 0;
    const auto counter = [&next] { return next++; };
    Star s = newStar(82, 82, 40, counter);
    EXPECT_FLOAT_EQ(s.x, -82.0f);  // 0 % 1640 / 10 - 82
    EXPECT_FLOAT_EQ(s.y, 0.1f - 82.0f);
    EXPECT_FLOAT_EQ(s.z, -199.0f);
    EXPECT_FLOAT_EQ(s.speed, 0.2f + 0.1f);

    // 13119 leaves the largest remainder, 1639, when divided by 20 x 82 = 1640, so x lands on
    // 81.9, the last step before the edge. The speed is at its top too: 13119 % 40 = 39 gives 3.9
    // + 0.1.
    const auto big = [] { return 1639u + 1640u * 7u; };
    s = newStar(82, 82, 40, big);
    EXPECT_FLOAT_EQ(s.x, 163.9f - 82.0f) << "always inside the field";
    EXPECT_FLOAT_EQ(s.speed, (big() % 40) / 10.0f + 0.1f);

    // With a half-width of 1 the remainder is 13119 % 20 = 19, so x is 1.9 - 1 = 0.9.
    s = newStar(1, 82, 0, big);
    EXPECT_FLOAT_EQ(s.speed, 0.1f) << "warp 0: the slowest speed, no division by zero";
    EXPECT_LT(s.x, 1.0f);
}

TEST(LogoTest, FacesInTheirByteOrders) {
    // 191 x 198 x 4 bytes.
    EXPECT_EQ(kLogoFront.size(), 151272u);
    const size_t centreRow = static_cast<size_t>(kLogoHeight / 2) * kLogoWidth;
    // A pixel of the disc away from the marks: front blue (RGBA), back orange (BGRA).
    const size_t inDisc = (centreRow + kLogoWidth / 2 + 30 * kLogoWidth) * 4;
    // The pixel lies 30 rows below the centre: too far down for the bar, which ends at 7, and
    // inside the ring, which starts beyond 60.
    EXPECT_EQ(kLogoFront[inDisc + 0], 30);
    EXPECT_EQ(kLogoFront[inDisc + 2], 200);
    EXPECT_EQ(kLogoBack[inDisc + 0], 20);
    EXPECT_EQ(kLogoBack[inDisc + 2], 230);
    EXPECT_EQ(kLogoFront[inDisc + 3], 255);
    // Byte 3 is the alpha of pixel (0, 0), whose squared distance 95 x 95 + 99 x 99 = 18826
    // exceeds 92 x 92 = 8464.
    EXPECT_EQ(kLogoFront[3], 0) << "corners are cut away by the alpha test";
}

}  // namespace
