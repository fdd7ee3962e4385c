// Farend pieces without a display: tile copies into images of both pixel sizes
// and the single-sign-on payload.
#include <gtest/gtest.h>

#include <vector>

#include "farendPixels.h"
#include "farendSingleSignOn.h"

namespace {

// An image of w x h pixels, rows padded to `bpl`, filled with 0xEE.
struct TestImage {
    TestImage(int w, int h, int bpp, int bpl) : bytes(static_cast<size_t>(bpl) * h + 16, 0xEE) {
        view = {bytes.data(), w, h, bpp, bpl};
    }
    const std::uint8_t* at(int x, int y) const {
        return &bytes[static_cast<size_t>(y) * view.bytesPerLine + x * view.bytesPerPixel];
    }
    std::vector<std::uint8_t> bytes;
    FarendImageView view;
};

// A packed tile whose pixel (column c, source row r) holds (r, c, 0x40 + r * 16 + c[, 0x99]).
std::vector<std::uint8_t> tileBytes(int w, int h, int bpp) {
    std::vector<std::uint8_t> t;
    for (int r = 0; r < h; ++r)
        for (int c = 0; c < w; ++c) {
            t.push_back(static_cast<std::uint8_t>(r));
            t.push_back(static_cast<std::uint8_t>(c));
            t.push_back(static_cast<std::uint8_t>(0x40 + r * 16 + c));
            if (bpp == 4) t.push_back(0x99);
        }
    return t;
}

TEST(FarendPixels, Orientations) {
    struct Case {
        const char* name;
        int srcBpp, imgBpp;
        bool bottomUp;
        bool reversed;
    };
    const Case cases[] = {
        {"4 into 4: bottom row first", 4, 4, true, false},
        {"3 into 3: bottom row first, padded rows", 3, 3, true, false},
        {"3 into 4: top-down, bytes reversed", 3, 4, false, true},
        {"4 into 3: top-down, fourth byte left out", 4, 3, false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const int bpl = 8 * c.imgBpp + 3;  // rows padded beyond width x pixel size
        TestImage img(8, 6, c.imgBpp, bpl);
        const auto src = tileBytes(3, 2, c.srcBpp);
        EXPECT_EQ(farendCopyTile(img.view, src.data(), c.srcBpp, 2, 1, 3, 2), 6);
        for (int y = 0; y < 6; ++y)
            for (int x = 0; x < 8; ++x) {
                const std::uint8_t* p = img.at(x, y);
                const bool inside = x >= 2 && x < 5 && y >= 1 && y < 3;
                if (!inside) {
                    EXPECT_EQ(p[0], 0xEE) << x << "," << y;
                    continue;
                }
                const int col = x - 2;
                const int row = c.bottomUp ? 1 - (y - 1) : y - 1;
                const std::uint8_t want[3] = {static_cast<std::uint8_t>(row), static_cast<std::uint8_t>(col),
                                              static_cast<std::uint8_t>(0x40 + row * 16 + col)};
                for (int k = 0; k < 3; ++k)
                    EXPECT_EQ(p[k], want[c.reversed ? 2 - k : k]) << x << "," << y;
                if (c.imgBpp == 4) {
                    EXPECT_EQ(p[3], c.srcBpp == 4 ? 0x99 : 0xEE) << "fourth byte";
                }
            }
        // Padding bytes after each row are never written.
        for (int y = 0; y < 6; ++y)
            for (int k = 8 * c.imgBpp; k < bpl; ++k)
                EXPECT_EQ(img.bytes[y * bpl + k], 0xEE);
    }
}

TEST(FarendPixels, ClippingOnEverySide) {
    struct Case {
        const char* name;
        int x, y, w, h;
        long written;
    };
    const Case cases[] = {
        {"left and top", -2, -1, 4, 3, 2 * 2},
        {"right and bottom", 6, 4, 4, 4, 2 * 2},
        {"wholly outside", 8, 0, 2, 2, 0},
        {"wholly above", 0, -5, 2, 2, 0},
        {"empty", 1, 1, 0, 3, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TestImage img(8, 6, 4, 32);
        const auto src = tileBytes(std::max(c.w, 1), std::max(c.h, 1), 4);
        EXPECT_EQ(farendCopyTile(img.view, src.data(), 4, c.x, c.y, c.w, c.h), c.written);
        for (size_t i = 6 * 32; i < img.bytes.size(); ++i)
            ASSERT_EQ(img.bytes[i], 0xEE) << "past the image";
    }
    // Clipped at the bottom, the bottom-up copy skips the source rows below the image:
    // the image's last row holds source row 2 of a 4-row tile placed at row 4.
    TestImage img(8, 6, 4, 32);
    const auto src = tileBytes(1, 4, 4);
    farendCopyTile(img.view, src.data(), 4, 0, 4, 1, 4);
    EXPECT_EQ(img.at(0, 5)[0], 2);
    EXPECT_EQ(img.at(0, 4)[0], 3);
}

TEST(FarendSignOn, Payloads) {
    struct Case {
        const char* name;
        const char* payload;
        bool present;
        const char* confid;
        const char* key;
        int port;
    };
    const Case cases[] = {
        {"ID, key and port", "SingleSignOnroom7:k3y%7300", true, "room7", "k3y", 7300},
        {"no colon: empty key", "SingleSignOnroom7%7300", true, "room7", "", 7300},
        {"no port", "SingleSignOnroom7:k3y", true, "room7", "k3y", 0},
        {"port that is no number", "SingleSignOnroom7:k3y%73x", true, "room7", "k3y", 0},
        {"port out of range", "SingleSignOnroom7:k3y%70000", true, "room7", "k3y", 0},
        {"key with a colon keeps it", "SingleSignOnroom7:a:b", true, "room7", "a:b", 0},
        {"other payload", "room7:k3y", false, "", "", 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const FarendSignOn s = farendParseSignOn(c.payload);
        EXPECT_EQ(s.present, c.present);
        EXPECT_EQ(s.confid, c.confid);
        EXPECT_EQ(s.key, c.key);
        EXPECT_EQ(s.miniPort, c.port);
    }
    const std::string longId(300, 'i');
    const FarendSignOn s = farendParseSignOn(("SingleSignOn" + longId + ":" + std::string(300, 'k')).c_str());
    EXPECT_EQ(s.confid.size(), 127u);
    EXPECT_EQ(s.key.size(), 127u);
    EXPECT_FALSE(farendParseSignOn(nullptr).present);
}

}  // namespace
