#include <gtest/gtest.h>
// After the test framework: Xlib's macros would break its headers.
#include <GL/gl.h>
#include <GL/glx.h>
#include <sys/wait.h>
#include <signal.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>

#include "picture.h"
#include "temp_dir.h"
#include "xvfb.h"

namespace {

using wlntest::Image;

TEST(Xvfb, TwoServersTwoScreensAndCleanEnd) {
    wlntest::Xvfb::Options two;
    two.screens = 2;
    two.width = 320;
    two.height = 200;
    pid_t firstPid;
    {
        wlntest::Xvfb a(two), b;
        ASSERT_TRUE(a.running()) << a.error();
        ASSERT_TRUE(b.running()) << b.error();
        EXPECT_NE(a.number(), b.number());
        Display* d = XOpenDisplay(a.display().c_str());
        ASSERT_NE(d, nullptr);
        EXPECT_EQ(ScreenCount(d), 2);
        EXPECT_EQ(DisplayWidth(d, 1), 320);
        EXPECT_EQ(DisplayHeight(d, 1), 200);
        XCloseDisplay(d);
        EXPECT_EQ(a.screen(1), a.display() + ".1");
        firstPid = a.pid();
    }
    // Reaped: the pid no longer names a child of ours.
    EXPECT_EQ(waitpid(firstPid, nullptr, WNOHANG), -1);
}

// A filled rectangle drawn with core X comes back exactly where it was drawn.
TEST(Picture, GrabCropCompare) {
    wlntest::Xvfb x;
    ASSERT_TRUE(x.running()) << x.error();
    Display* d = XOpenDisplay(x.display().c_str());
    ASSERT_NE(d, nullptr);
    Window root = DefaultRootWindow(d);
    Window w = XCreateSimpleWindow(d, root, 0, 0, 64, 48, 0, 0, 0);
    XMapWindow(d, w);
    GC gc = XCreateGC(d, w, 0, nullptr);
    XSetForeground(d, gc, 0x00FF8000);
    XFillRectangle(d, w, gc, 10, 5, 20, 7);
    XSync(d, False);

    Image got = wlntest::grabDrawable(d, w, 0, 0, 64, 48);
    ASSERT_EQ(got.width, 64);
    Image want(64, 48);
    for (int y = 5; y < 12; ++y)
        for (int xx = 10; xx < 30; ++xx) {
            want.px(xx, y)[0] = 0xFF;
            want.px(xx, y)[1] = 0x80;
        }
    EXPECT_TRUE(wlntest::compareImages(got, want).same);

    Image part = wlntest::crop(got, 8, 4, 4, 4);
    EXPECT_EQ(part.px(0, 0)[0], 0);
    EXPECT_EQ(part.px(2, 1)[0], 0xFF);
    // Outside the source: black.
    Image edge = wlntest::crop(got, 62, 46, 4, 4);
    EXPECT_EQ(edge.px(3, 3)[0], 0);

    // A one-level change passes with a tolerance and a share, fails without.
    Image near = want;
    near.px(0, 0)[2] = 1;
    EXPECT_FALSE(wlntest::compareImages(got, near).same);
    EXPECT_TRUE(wlntest::compareImages(got, near, 1, 0.01).same);
    wlntest::TempDir dir;
    auto c = wlntest::compareImages(got, near, 0, 0.0, dir.file("diff.png"));
    EXPECT_EQ(c.differing, 1);
    EXPECT_EQ(c.largest, 1);
    EXPECT_EQ(c.diffPng, dir.file("diff.png"));

    XFreeGC(d, gc);
    XCloseDisplay(d);
}

// The PNG bytes: signature, header and the stored rows, with a valid CRC on IEND.
TEST(Picture, PngLayout) {
    Image img(2, 1);
    img.px(1, 0)[1] = 0xAB;
    wlntest::TempDir dir;
    ASSERT_TRUE(wlntest::writePng(dir.file("a.png"), img));
    std::ifstream f(dir.file("a.png"), std::ios::binary);
    std::vector<unsigned char> bytes((std::istreambuf_iterator<char>(f)), {});
    ASSERT_GT(bytes.size(), 8u + 25 + 12);
    EXPECT_EQ(std::vector<unsigned char>(bytes.begin(), bytes.begin() + 8),
              (std::vector<unsigned char>{0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'}));
    // IEND chunk with its well-known CRC closes the file.
    std::vector<unsigned char> iend{0, 0, 0, 0, 'I', 'E', 'N', 'D', 0xAE, 0x42, 0x60, 0x82};
    EXPECT_EQ(std::vector<unsigned char>(bytes.end() - 12, bytes.end()), iend);
    // 8-bit RGB
    EXPECT_EQ(bytes[8 + 8 + 8], 8);
    EXPECT_EQ(bytes[8 + 8 + 9], 2);
}

// A picture with flat parts, gradients and noise comes back from its PNG
// exactly; the flat one is stored in a fraction of its pixels' bytes.
TEST(Picture, PngRoundTripIsExactAndCompressed) {
    wlntest::TempDir dir;
    Image scene(320, 200);
    unsigned noise = 1;
    for (int y = 0; y < scene.height; ++y)
        for (int x = 0; x < scene.width; ++x) {
            uint8_t* p = scene.px(x, y);
            noise = noise * 1103515245u + 12345u;
            p[0] = static_cast<uint8_t>(x);
            p[1] = y < 100 ? 40 : static_cast<uint8_t>(noise >> 16);
            p[2] = static_cast<uint8_t>(x * y);
        }
    ASSERT_TRUE(wlntest::writePng(dir.file("scene.png"), scene));
    const Image back = wlntest::readPng(dir.file("scene.png"));
    ASSERT_EQ(back.width, scene.width);
    ASSERT_EQ(back.height, scene.height);
    EXPECT_TRUE(back.rgb == scene.rgb);

    Image flat(1280, 960);
    for (size_t i = 0; i < flat.rgb.size(); ++i)
        flat.rgb[i] = static_cast<uint8_t>(i % 3 == 2 ? 200 : 30);
    ASSERT_TRUE(wlntest::writePng(dir.file("flat.png"), flat));
    EXPECT_LT(std::filesystem::file_size(dir.file("flat.png")), flat.rgb.size() / 100);
    EXPECT_TRUE(wlntest::readPng(dir.file("flat.png")).rgb == flat.rgb);
}

// What is not a whole PNG reads as an empty picture, and a picture that
// cannot be written leaves nothing behind.
TEST(Picture, BadPngFilesReadAsEmpty) {
    wlntest::TempDir dir;
    Image img(64, 64);
    img.px(5, 5)[0] = 9;
    ASSERT_TRUE(wlntest::writePng(dir.file("good.png"), img));
    std::ifstream in(dir.file("good.png"), std::ios::binary);
    const std::string bytes((std::istreambuf_iterator<char>(in)), {});
    const struct {
        const char* name;
        std::string content;
    } cases[] = {
        {"empty", ""},
        {"not a PNG", "GIF89a and then some"},
        {"signature only", bytes.substr(0, 8)},
        {"cut in its data", bytes.substr(0, bytes.size() / 2)},
    };
    for (const auto& k : cases) {
        SCOPED_TRACE(k.name);
        std::ofstream(dir.file("bad.png"), std::ios::binary) << k.content;
        EXPECT_TRUE(wlntest::readPng(dir.file("bad.png")).empty());
    }
    EXPECT_TRUE(wlntest::readPng(dir.file("missing.png")).empty());
    EXPECT_FALSE(wlntest::writePng(dir.file("no/such/folder/a.png"), img));
    EXPECT_FALSE(wlntest::writePng(dir.file("empty.png"), Image()));
    EXPECT_FALSE(std::filesystem::exists(dir.file("empty.png")));
}

// Each differing pixel is marked by a square around it, red beyond the
// tolerance and yellow within; the rest is the reference darkened. The
// comparison names where the largest difference is.
TEST(Picture, DifferencePictureMarksEachPixel) {
    Image want(40, 30);
    for (size_t i = 0; i < want.rgb.size(); ++i)
        want.rgb[i] = 200;
    Image got = want;
    got.px(10, 10)[1] = 150;  // beyond
    got.px(30, 20)[2] = 201;  // within one level
    got.px(39, 29)[0] = 100;  // beyond, in the corner: the mark is cut at the edge

    const wlntest::Comparison c = wlntest::compareImages(got, want, 1);
    EXPECT_EQ(c.differing, 3);
    EXPECT_EQ(c.beyondTolerance, 2);
    EXPECT_EQ(c.largest, 100);
    EXPECT_EQ(c.largestX, 39);
    EXPECT_EQ(c.largestY, 29);

    const Image d = wlntest::differencePicture(got, want, 1, 3);
    ASSERT_EQ(d.width, 40);
    auto colour = [&](int x, int y) {
        const uint8_t* p = d.px(x, y);
        return std::vector<int>{p[0], p[1], p[2]};
    };
    const std::vector<int> red{255, 0, 0}, yellow{255, 255, 0}, dark{50, 50, 50};
    for (int dy = -3; dy <= 3; ++dy)
        for (int dx = -3; dx <= 3; ++dx) {
            EXPECT_EQ(colour(10 + dx, 10 + dy), red) << dx << "," << dy;
            EXPECT_EQ(colour(30 + dx, 20 + dy), yellow) << dx << "," << dy;
        }
    EXPECT_EQ(colour(14, 10), dark);
    EXPECT_EQ(colour(10, 6), dark);
    EXPECT_EQ(colour(36, 26), red);
    EXPECT_EQ(colour(35, 29), dark);
    EXPECT_TRUE(wlntest::differencePicture(got, Image(40, 29), 1, 3).empty());
}

// GLX through Mesa works on our server, and glReadPixels flips into a top-first image.
TEST(Picture, GlxClearReadsBack) {
    wlntest::Xvfb x;
    ASSERT_TRUE(x.running()) << x.error();
    Display* d = XOpenDisplay(x.display().c_str());
    ASSERT_NE(d, nullptr);
    int attrs[] = {GLX_RGBA, GLX_RED_SIZE, 8, GLX_GREEN_SIZE, 8, GLX_BLUE_SIZE, 8, None};
    XVisualInfo* vi = glXChooseVisual(d, DefaultScreen(d), attrs);
    ASSERT_NE(vi, nullptr);
    XSetWindowAttributes swa{};
    swa.colormap = XCreateColormap(d, DefaultRootWindow(d), vi->visual, AllocNone);
    Window w =
        XCreateWindow(d, DefaultRootWindow(d), 0, 0, 32, 16, 0, vi->depth, InputOutput, vi->visual, CWColormap, &swa);
    XMapWindow(d, w);
    GLXContext ctx = glXCreateContext(d, vi, nullptr, True);
    ASSERT_NE(ctx, nullptr);
    ASSERT_TRUE(glXMakeCurrent(d, w, ctx));
    glViewport(0, 0, 32, 16);
    glClearColor(0, 0, 1, 1);
    glClear(GL_COLOR_BUFFER_BIT);
    glEnable(GL_SCISSOR_TEST);
    glScissor(0, 0, 32, 4);  // bottom rows red
    glClearColor(1, 0, 0, 1);
    glClear(GL_COLOR_BUFFER_BIT);
    glFinish();
    std::vector<uint8_t> px(32 * 16 * 3);
    glPixelStorei(GL_PACK_ALIGNMENT, 1);
    glReadPixels(0, 0, 32, 16, GL_RGB, GL_UNSIGNED_BYTE, px.data());
    Image img = wlntest::fromGLReadPixels(32, 16, px.data());
    EXPECT_EQ(img.px(0, 0)[2], 255);   // top: blue
    EXPECT_EQ(img.px(0, 15)[0], 255);  // bottom: red
    glXSwapBuffers(d, w);
    Image shown = wlntest::grabDrawable(d, w, 0, 0, 32, 16);
    EXPECT_TRUE(wlntest::compareImages(shown, img).same);
    glXMakeCurrent(d, None, nullptr);
    glXDestroyContext(d, ctx);
    XFree(vi);
    XCloseDisplay(d);
}

}  // namespace
