// The farend painter on a private X server with shared memory: tiles painted
// and read back byte for byte, buffers flipping between frames, private
// segments, a server without shared memory, a window that does not exist, and
// the acknowledgements.
#include <gtest/gtest.h>
// After the test framework: Xlib's macros would break its headers.
#include <X11/Xlib.h>
#include <sys/shm.h>
#include <sys/socket.h>
#include <unistd.h>

#include <sys/resource.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>

#include "ConferenceTestSupport.h"
#include "Vyt_painter.h"
#include "eventually.h"
#include "farendCodecs.h"
#include "farendShm.h"
#include "farendViewer.h"
#include "kelCodecAdmin.h"
#include "picture.h"
#include "temp_dir.h"
#include "xvfb.h"

namespace {

using wlntest::eventually;
using wlntest::Image;

int ignoreXErrors(Display*, XErrorEvent*) {
    return 0;
}

void freeArray(void* p) {
    delete[] static_cast<std::uint8_t*>(p);
}

// A TCP tile of the window's frame, its `length` bytes at `payload` (from
// new[], freed by the painter) coded by `encoding` (0: pixels as they are).
FarendRequest* tileRequest(const FarendWindowPtr& w, int frame, int encoding, int srcBpp, int x, int y, int width,
                           int height, std::uint8_t* payload, std::int64_t length) {
    auto* r = new FarendRequest;
    r->kind = FAREND_TILE;
    r->window = w;
    r->frame = frame;
    r->encoding = encoding;
    r->decoded = encoding == 0;
    r->srcBytesPerPixel = srcBpp;
    r->x = x;
    r->y = y;
    r->width = width;
    r->height = height;
    r->payload = payload;
    r->length = length;
    r->release = freeArray;
    return r;
}

// A 4-byte tile whose source row r, column c holds blue c * 8 + r, green 0x80 + r,
// red `red` (the X image of a 24-bit visual keeps blue, green, red, pad).
std::uint8_t* tilePixels(int w, int h, std::uint8_t red) {
    auto* p = new std::uint8_t[static_cast<size_t>(w) * h * 4];
    for (int r = 0; r < h; ++r)
        for (int c = 0; c < w; ++c) {
            std::uint8_t* px = p + (static_cast<size_t>(r) * w + c) * 4;
            px[0] = static_cast<std::uint8_t>(c * 8 + r);
            px[1] = static_cast<std::uint8_t>(0x80 + r);
            px[2] = red;
            px[3] = 0;
        }
    return p;
}

// What the window shows for that tile at (x, y): rows bottom-up.
void drawExpected(Image& want, int x, int y, int w, int h, std::uint8_t red) {
    for (int r = 0; r < h; ++r)
        for (int c = 0; c < w; ++c) {
            std::uint8_t* px = want.px(x + c, y + h - 1 - r);
            px[0] = red;
            px[1] = static_cast<std::uint8_t>(0x80 + r);
            px[2] = static_cast<std::uint8_t>(c * 8 + r);
        }
}

class FarendPainter : public ::testing::Test {
protected:
    void start(const wlntest::Xvfb::Options& options = {},
               decltype(Vyt_painter::Options::decode) decode = farendDecode) {
        m_x = std::make_unique<wlntest::Xvfb>(options);
        ASSERT_TRUE(m_x->running()) << m_x->error();
        XSetErrorHandler(ignoreXErrors);
        m_test = XOpenDisplay(m_x->display().c_str());
        m_painterDisplay = XOpenDisplay(m_x->display().c_str());
        ASSERT_TRUE(m_test && m_painterDisplay);
        Vyt_painter::Options o;
        o.putTimeoutMs = 300;
        o.fatal = [this] { m_fatal = true; };
        o.decode = decode;
        m_painter = std::make_unique<Vyt_painter>(m_painterDisplay, o);
    }

    void TearDown() override {
        m_painter.reset();
        if (m_painterDisplay) XCloseDisplay(m_painterDisplay);
        if (m_test) XCloseDisplay(m_test);
    }

    Window makeWindow(int w, int h, int x = 0) {
        Window win = XCreateSimpleWindow(m_test, DefaultRootWindow(m_test), x, 0, w, h, 0, 0, 0);
        XMapWindow(m_test, win);
        XSync(m_test, False);
        return win;
    }

    void tile(const FarendWindowPtr& w, int frame, int x, int y, int width, int height, std::uint8_t red) {
        m_painter->postFrameRequest(tileRequest(w, frame, 0, 4, x, y, width, height, tilePixels(width, height, red),
                                                static_cast<std::int64_t>(width) * height * 4));
    }

    bool presented(int n) {
        return eventually([&] { return m_painter->framesPresented() >= n; }, std::chrono::seconds(5));
    }

    bool shows(Window win, const Image& want, const char* png) {
        wlntest::Comparison c;
        const bool same = eventually(
            [&] {
                XSync(m_test, False);
                c = wlntest::compareImages(wlntest::grabDrawable(m_test, win, 0, 0, want.width, want.height), want);
                return c.same;
            },
            std::chrono::seconds(5));
        if (!same)
            wlntest::compareImages(wlntest::grabDrawable(m_test, win, 0, 0, want.width, want.height), want, 0, 0.0,
                                   std::string(::testing::TempDir()) + png);
        return same;
    }

    std::unique_ptr<wlntest::Xvfb> m_x;
    Display* m_test = nullptr;
    Display* m_painterDisplay = nullptr;
    std::unique_ptr<Vyt_painter> m_painter;
    bool m_fatal = false;
};

// For the painter's lines at level 1: the level (and the level the process
// caches) is set for each test and restored after it.
class FarendPainterVerbose : public FarendPainter {
protected:
    pxstest::ScopedVerbosity m_verbose{1};
};

TEST_F(FarendPainter, TilesAndEndsOfFrameReachTheWindowByteForByte) {
    start();
    const Window win = makeWindow(64, 48);
    auto w = std::make_shared<FarendWindow>(static_cast<std::uint32_t>(win));
    m_painter->postAddWindow(w);
    tile(w, 1, 8, 4, 16, 8, 0x30);
    tile(w, 1, 60, 40, 8, 16, 0x50);  // clipped at the right and the bottom
    m_painter->postEndOfFrame(w, 1, 0, 0, 0, 64, 48, 2);
    ASSERT_TRUE(presented(1));
    Image want(64, 48);
    drawExpected(want, 8, 4, 16, 8, 0x30);
    Image clipped(68, 56);
    drawExpected(clipped, 60, 40, 8, 16, 0x50);
    for (int y = 40; y < 48; ++y)
        for (int x = 60; x < 64; ++x)
            std::memcpy(want.px(x, y), clipped.px(x, y), 3);
    EXPECT_TRUE(shows(win, want, "farend_frame1.png"));

    // The second frame goes into the other image; only its damage is put.
    {
        std::lock_guard<std::mutex> guard(w->lock);
        EXPECT_EQ(w->current, 0);
    }
    tile(w, 2, 32, 24, 8, 8, 0x70);
    m_painter->postEndOfFrame(w, 2, 0, 32, 24, 8, 8, 1);
    ASSERT_TRUE(presented(2));
    drawExpected(want, 32, 24, 8, 8, 0x70);
    EXPECT_TRUE(shows(win, want, "farend_frame2.png"));
    std::lock_guard<std::mutex> guard(w->lock);
    EXPECT_EQ(w->current, 1);
    EXPECT_EQ(w->frameCounter, 3) << "starts at the first frame, one more each frame";
    // Both segments belong to this user alone.
    ASSERT_TRUE(w->imagesValid);
    for (const auto& img : w->images) {
        shmid_ds ds{};
        ASSERT_EQ(shmctl(img->info.shmid, IPC_STAT, &ds), 0);
        EXPECT_EQ(ds.shm_perm.mode & 0777, 0600u);
    }
    EXPECT_FALSE(m_fatal);
}

TEST_F(FarendPainter, DamageListsAreBoundedByTheirMessageAndClipped) {
    start();
    const Window win = makeWindow(32, 32);
    auto w = std::make_shared<FarendWindow>(static_cast<std::uint32_t>(win));
    m_painter->postAddWindow(w);
    // A count of a million rectangles in a message that holds one, reaching past the window.
    auto* list = new std::uint8_t[16]();
    const std::uint32_t count = 1000000;
    std::memcpy(list + 4, &count, 4);
    const std::int16_t rect[4] = {-4, -4, 8, 100};
    std::memcpy(list + 8, rect, 8);
    m_painter->postDamageList(w, 1, list, 16, freeArray);
    tile(w, 1, 0, 0, 32, 32, 0x20);
    m_painter->postEndOfFrame(w, 1, 0, 0, 0, 32, 32, 1);
    ASSERT_TRUE(presented(1));
    Image want(32, 32), full(32, 32);
    drawExpected(full, 0, 0, 32, 32, 0x20);
    for (int y = 0; y < 32; ++y)
        for (int x = 0; x < 8; ++x)
            std::memcpy(want.px(x, y), full.px(x, y), 3);
    EXPECT_TRUE(shows(win, want, "farend_damage.png"));
}

TEST_F(FarendPainterVerbose, WithoutSharedMemoryItReportsAndGoesOn) {
    wlntest::Xvfb::Options o;
    o.extraArgs = {"-extension", "MIT-SHM"};
    ::testing::internal::CaptureStderr();
    start(o);
    const Window win = makeWindow(32, 32);
    auto w = std::make_shared<FarendWindow>(static_cast<std::uint32_t>(win));
    m_painter->postAddWindow(w);
    tile(w, 1, 0, 0, 8, 8, 0x20);
    m_painter->postEndOfFrame(w, 1, 0, 0, 0, 32, 32, 1);
    const bool done = presented(1);
    m_painter.reset();
    const std::string err = ::testing::internal::GetCapturedStderr();
    EXPECT_TRUE(done);
    EXPECT_NE(err.find("KEL PXS: no XShm extension\n"), std::string::npos) << err;
    EXPECT_FALSE(w->imagesValid);
}

long peakResidentKb() {
    rusage u{};
    getrusage(RUSAGE_SELF, &u);
    return u.ru_maxrss;
}

TEST_F(FarendPainterVerbose, OversizedRectanglesAreClippedToTheImageBeforeDecoding) {
    start();
    const Window win = makeWindow(64, 48);
    auto w = std::make_shared<FarendWindow>(static_cast<std::uint32_t>(win));
    m_painter->postAddWindow(w);
    auto runLength = [&](int frame, int x, int y, int size) {
        // Run-length: one run of 256 pixels, the first of the rectangle's rows as sent.
        m_painter->postFrameRequest(
            tileRequest(w, frame, 2, 4, x, y, size, size, new std::uint8_t[4]{0x11, 0x22, 0x33, 255}, 4));
    };
    const long before = peakResidentKb();
    ::testing::internal::CaptureStderr();
    // 8192 x 8192 from a 4-byte message; its first row (sent first) is the window's bottom row.
    runLength(1, 0, 48 - 8192, 8192);
    // Wholly outside: dropped, its frame still complete.
    runLength(1, 8192, 8192, 8192);
    // The largest side a tile may have: four times the bytes of the largest image decoded at once.
    runLength(1, 0, 48 - 16384, 16384);
    m_painter->postEndOfFrame(w, 1, 0, 0, 0, 64, 48, 3);
    const bool done = presented(1);
    const std::string err = ::testing::internal::GetCapturedStderr();
    ASSERT_TRUE(done);
    char line[160];
    std::snprintf(line, sizeof line,
                  "KEL PXS: rectangle 8192x8192 at 8192,8192 outside the 64x48 image of window 0x%x, dropped\n",
                  static_cast<unsigned>(win));
    EXPECT_NE(err.find(line), std::string::npos) << err;
    Image want(64, 48);
    for (int x = 0; x < 64; ++x) {
        std::uint8_t* px = want.px(x, 47);
        px[0] = 0x33;
        px[1] = 0x22;
        px[2] = 0x11;
    }
    EXPECT_TRUE(shows(win, want, "farend_oversized.png"));
    EXPECT_LT(peakResidentKb() - before, 32 * 1024) << "kB more at the peak: a buffer for the whole rectangle";
    EXPECT_FALSE(m_fatal);
}

// A tile with a side over the largest the painter builds is refused, and counts
// toward its frame all the same: the frame shows with its other tiles.
TEST_F(FarendPainterVerbose, ARefusedTileStillCountsTowardItsFrame) {
    start();
    const Window win = makeWindow(32, 32);
    auto w = std::make_shared<FarendWindow>(static_cast<std::uint32_t>(win));
    m_painter->postAddWindow(w);
    ::testing::internal::CaptureStderr();
    tile(w, 1, 0, 0, 8, 8, 0x20);
    tile(w, 1, 0, 0, Vyt_painter::kMaxSide + 1, 1, 0x40);
    m_painter->postEndOfFrame(w, 1, 0, 0, 0, 32, 32, 2);
    const bool done = presented(1);
    const std::string err = ::testing::internal::GetCapturedStderr();
    ASSERT_TRUE(done) << "the frame waits for its refused tile";
    Image want(32, 32);
    drawExpected(want, 0, 0, 8, 8, 0x20);
    EXPECT_TRUE(shows(win, want, "farend_refused_tile.png"));
    char line[160];
    std::snprintf(line, sizeof line,
                  "KEL PXS: rectangle 16385x1 at 0,0 of window 0x%x refused: sides of more than 16384 pixels are not "
                  "painted\n",
                  static_cast<unsigned>(win));
    EXPECT_NE(err.find(line), std::string::npos) << err;
    EXPECT_FALSE(m_fatal);
}

// A receiver that decodes in its own thread clips with the painter's function:
// the parts it decodes land where the painter puts the same rectangles, for
// both row orders.
TEST_F(FarendPainter, RectanglesDecodedAheadLandWhereThePainterPutsThem) {
    start();
    const Window painted = makeWindow(64, 48), ahead = makeWindow(64, 48, 100);
    auto a = std::make_shared<FarendWindow>(static_cast<std::uint32_t>(painted));
    auto b = std::make_shared<FarendWindow>(static_cast<std::uint32_t>(ahead));
    m_painter->postAddWindow(a);
    m_painter->postAddWindow(b);
    ASSERT_TRUE(eventually([&] { return b->imageSize().bytesPerPixel != 0; }));
    // Runs of one pixel each: every pixel of a rectangle has its own colour.
    auto runLength = [](const FarendWindowPtr& w, int srcBpp, int x, int y, int width, int height) {
        const int n = width * height;
        auto* runs = new std::uint8_t[static_cast<size_t>(n) * 4];
        for (int i = 0; i < n; ++i) {
            std::uint8_t* run = runs + i * 4;
            run[0] = static_cast<std::uint8_t>(i * 7);
            run[1] = static_cast<std::uint8_t>(0x80 + i);
            run[2] = static_cast<std::uint8_t>(i / 3);
            run[3] = 0;
        }
        return tileRequest(w, 1, 2, srcBpp, x, y, width, height, runs, static_cast<std::int64_t>(n) * 4);
    };
    struct Rect {
        int srcBpp, x, y, width, height;
    };
    const Rect rects[] = {
        {4, -5, -3, 20, 10},  // cut at the top left; rows bottom-up
        {4, 54, 43, 20, 10},  // cut at the bottom right
        {3, 50, -4, 20, 10},  // 3-byte pixels: rows top-down
        {3, -6, 40, 20, 10},
    };
    for (const Rect& r : rects) {
        m_painter->postFrameRequest(runLength(a, r.srcBpp, r.x, r.y, r.width, r.height));
        FarendRequest* request = runLength(b, r.srcBpp, r.x, r.y, r.width, r.height);
        ASSERT_TRUE(farendDecodeAhead(*request, b->imageSize()));
        EXPECT_TRUE(request->decoded);
        m_painter->postFrameRequest(request);
    }
    m_painter->postEndOfFrame(a, 1, 0, 0, 0, 64, 48, 4);
    m_painter->postEndOfFrame(b, 1, 0, 0, 0, 64, 48, 4);
    ASSERT_TRUE(presented(2));
    XSync(m_test, False);
    Image want;
    ASSERT_TRUE(eventually([&] {
        want = wlntest::grabDrawable(m_test, painted, 0, 0, 64, 48);
        return !wlntest::compareImages(want, Image(64, 48)).same;
    })) << "the painter's rectangles never showed";
    EXPECT_TRUE(shows(ahead, want, "farend_decoded_ahead.png"));
    EXPECT_FALSE(m_fatal);
}

// Kilobytes of the process's largest virtual size so far.
long peakVirtualKb() {
    std::ifstream status("/proc/self/status");
    for (std::string line; std::getline(status, line);)
        if (line.rfind("VmPeak:", 0) == 0) return std::atol(line.c_str() + 7);
    return -1;
}

// The JPEG codec as the farend loads it, from a codec folder of its own.
class FarendPainterJpeg : public FarendPainter {
protected:
    void SetUp() override {
        ASSERT_TRUE(m_root.ok());
        const std::string dir = m_root.path() + "/codecs/" + kelCodecAdmin::defaultSubdir();
        std::filesystem::create_directories(dir);
        std::filesystem::copy_file(PXS_TEST_JCL, dir + "libkel_jcl.so");
        setenv("KEL_ROOT", m_root.path().c_str(), 1);
        loadJclCodec();
        m_jpeg = farendCodecAdmin()->getCodecTCP();
        ASSERT_NE(m_jpeg, nullptr);
    }
    void TearDown() override {
        FarendPainter::TearDown();
        unsetenv("KEL_ROOT");
    }

    // A smooth w x h picture, coded, and the pixels it decodes to.
    std::vector<std::uint8_t> frame(int w, int h, std::vector<std::uint8_t>* decoded) {
        std::vector<std::uint8_t> rgba(static_cast<size_t>(w) * h * 4);
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x) {
                std::uint8_t* p = &rgba[(static_cast<size_t>(y) * w + x) * 4];
                p[0] = static_cast<std::uint8_t>(40 + x * 3);
                p[1] = static_cast<std::uint8_t>(60 + y * 4);
                p[2] = 0x90;
            }
        struct Out {
            kelCodecMgr* codec;
            std::vector<std::uint8_t> coded;
        } out{m_jpeg, {}};
        m_jpeg->getCompressor()->compress(
            rgba.data(), 4, 0, 0, 0, 0, static_cast<unsigned>(w), static_cast<unsigned>(h), 0, 90,
            [](unsigned char* data, unsigned length, void* user) {
                auto* o = static_cast<Out*>(user);
                o->coded.assign(data, data + length);
                o->codec->free(data);
            },
            &out);
        decoded->assign(rgba.size(), 0);
        EXPECT_TRUE(m_jpeg->getDecompressor()->decompress(out.coded.data(), static_cast<unsigned>(out.coded.size()), 4,
                                                          6408, decoded->data(),
                                                          static_cast<unsigned>(decoded->size())));
        return out.coded;
    }

    void jpegTile(const FarendWindowPtr& w, int frame, int x, int y, int width, int height,
                  const std::vector<std::uint8_t>& coded) {
        auto* payload = new std::uint8_t[coded.size()];
        std::memcpy(payload, coded.data(), coded.size());
        // Encoding 1: the JPEG codec's identifier as the wire carries it.
        m_painter->postFrameRequest(
            tileRequest(w, frame, 1, 4, x, y, width, height, payload, static_cast<std::int64_t>(coded.size())));
    }

    // Pixel `index` of decoded pixels on the window at (x, y).
    static void place(Image& want, int x, int y, const std::vector<std::uint8_t>& decoded, size_t index) {
        std::uint8_t* px = want.px(x, y);
        px[0] = decoded[index * 4 + 2];
        px[1] = decoded[index * 4 + 1];
        px[2] = decoded[index * 4];
    }

    wlntest::TempDir m_root{"farend_codecs_"};
    kelCodecMgr* m_jpeg = nullptr;
};

TEST_F(FarendPainterJpeg, ClippedFramesShowTheirVisiblePartAtTheCostOfTheirPixels) {
    start();
    const Window win = makeWindow(64, 48);
    auto w = std::make_shared<FarendWindow>(static_cast<std::uint32_t>(win));
    m_painter->postAddWindow(w);

    // A 32 x 16 frame at (48, 40): its 16 x 8 pixels at the window's bottom right.
    std::vector<std::uint8_t> corner;
    jpegTile(w, 1, 48, 40, 32, 16, frame(32, 16, &corner));
    m_painter->postEndOfFrame(w, 1, 0, 0, 0, 64, 48, 1);
    ASSERT_TRUE(presented(1));
    Image want(64, 48);
    for (int y = 40; y < 48; ++y)
        for (int x = 48; x < 64; ++x)
            place(want, x, y, corner, static_cast<size_t>(55 - y) * 32 + (x - 48));  // rows bottom-up
    EXPECT_TRUE(shows(win, want, "farend_jpeg_corner.png"));

    // A 64 x 48 frame in a message that claims 8192 x 8192, its first row on the
    // window's bottom row: that row shows the frame's first 64 pixels, the rest
    // of the rectangle is beyond the frame's pixels.
    const long before = peakVirtualKb();
    std::vector<std::uint8_t> small;
    jpegTile(w, 2, 0, 48 - 8192, 8192, 8192, frame(64, 48, &small));
    m_painter->postEndOfFrame(w, 2, 0, 0, 0, 64, 48, 1);
    ASSERT_TRUE(presented(2));
    want = Image(64, 48);
    for (int x = 0; x < 64; ++x)
        place(want, x, 47, small, static_cast<size_t>(x));
    EXPECT_TRUE(shows(win, want, "farend_jpeg_claimed.png"));
    EXPECT_LT(peakVirtualKb() - before, 64 * 1024) << "kB more at the peak: a buffer for the claimed rectangle";
    EXPECT_FALSE(m_fatal);
}

TEST_F(FarendPainter, ABadDatagramIsDroppedAndTheNextFrameIsPainted) {
    // Tiles whose first payload byte is 0xBD do not decode; the others are one colour.
    start({}, [](const FarendRequest& r, const FarendTilePart& part, std::vector<std::uint8_t>& out) {
        if (r.payload[0] == 0xBD) return false;
        out.assign(static_cast<size_t>(part.width) * part.height * 4, 0x40);
        return true;
    });
    const Window win = makeWindow(32, 32);
    auto w = std::make_shared<FarendWindow>(static_cast<std::uint32_t>(win));
    m_painter->postAddWindow(w);
    auto express = [&](int frame, std::uint8_t first, int frameW) {
        auto* r = new FarendRequest;
        r->kind = FAREND_TILE;
        r->udp = true;
        r->window = w;
        r->frame = frame;
        r->srcBytesPerPixel = 4;
        r->x = r->y = 0;
        r->width = r->height = 16;
        r->frameW = frameW;
        r->frameH = 16;
        r->payload = new std::uint8_t[40]{first};
        r->length = 40;
        r->release = freeArray;
        m_painter->postFrameRequest(r);
    };
    express(1, 0xBD, 16);    // damaged payload
    express(1, 0x00, 9000);  // a frame wider than the image
    m_painter->postEndOfFrame(w, 1, 0, 0, 0, 16, 16, 2);
    express(2, 0x00, 16);
    m_painter->postEndOfFrame(w, 2, 0, 0, 0, 16, 16, 1);
    ASSERT_TRUE(presented(1));
    Image want(32, 32);
    for (int y = 0; y < 16; ++y)
        for (int x = 0; x < 16; ++x)
            std::memset(want.px(x, y), 0x40, 3);
    EXPECT_TRUE(shows(win, want, "farend_after_bad_datagram.png"));
    EXPECT_FALSE(m_fatal) << "a datagram ended the program";
    EXPECT_EQ(m_painter->droppedDatagrams(), 2);
    EXPECT_EQ(m_painter->framesPresented(), 1) << "the damaged frame is replaced, not shown";
}

TEST_F(FarendPainter, AWindowThatDoesNotExistDoesNotHang) {
    start();
    auto w = std::make_shared<FarendWindow>(0x3fffff0u);
    m_painter->postAddWindow(w);
    for (int f = 1; f <= 3; ++f) {
        tile(w, f, 0, 0, 8, 8, 0x20);
        m_painter->postEndOfFrame(w, f, 0, 0, 0, 8, 8, 1);
    }
    EXPECT_TRUE(presented(3));
    EXPECT_FALSE(w->imagesValid);
    const auto t0 = std::chrono::steady_clock::now();
    m_painter.reset();
    EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::seconds(3));
}

TEST_F(FarendPainter, AcknowledgementsCarryTheWindowsCounts) {
    start();
    int fds[2];
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, fds), 0);
    auto channel = std::make_shared<FarendAckChannel>();
    channel->fd = fds[0];
    auto w = std::make_shared<FarendWindow>(5);
    w->lostMcus = 10;
    w->receivedPercent = 50;
    for (int i = 0; i < 2; ++i)
        m_painter->postAck(w, 77 + i, channel, 5);
    for (int i = 0; i < 2; ++i) {
        std::uint8_t ack[1500];
        size_t got = 0;
        while (got < sizeof ack) {
            const ssize_t n = ::read(fds[1], ack + got, sizeof ack - got);
            ASSERT_GT(n, 0);
            got += static_cast<size_t>(n);
        }
        std::uint32_t f[4];
        std::memcpy(f, ack + 4, 16);
        EXPECT_EQ(ack[0], 11);
        EXPECT_EQ(ack[2], 10);
        EXPECT_EQ(ack[3], 50);
        EXPECT_EQ(f[0], 1480u);
        EXPECT_EQ(f[1], static_cast<std::uint32_t>(fds[0]));
        EXPECT_EQ(f[2], 77u + i);
        EXPECT_EQ(f[3], static_cast<std::uint32_t>(i)) << "sequence";
    }
    // Once the connection has ended nothing is written, whatever the descriptor became.
    channel->close();
    m_painter->postAck(w, 80, channel, 5);
    ASSERT_TRUE(eventually([&] { return m_painter->queue().queued() == 0; }));
    m_painter.reset();
    EXPECT_EQ(::recv(fds[1], nullptr, 0, MSG_DONTWAIT), -1) << "nothing more arrived";
    ::close(fds[0]);
    ::close(fds[1]);
}

TEST_F(FarendPainter, ViewerWindowByTitle) {
    start();
    auto child = [&](Window parent, const char* name) {
        Window w = XCreateSimpleWindow(m_test, parent, 0, 0, 10, 10, 0, 0, 0);
        if (name) XStoreName(m_test, w, name);
        return w;
    };
    const Window root = DefaultRootWindow(m_test);
    const Window other = child(root, "Terminal");
    const Window vnc = child(other, "VNC: desk");  // one level down
    const Window inner = child(vnc, nullptr);
    const Window innermost = child(inner, nullptr);
    // A chain whose named window lies nine levels below the root.
    Window deep = root;
    for (int level = 1; level < 9; ++level)
        deep = child(deep, nullptr);
    child(deep, "Deep viewer");
    XSync(m_test, False);
    struct Case {
        const char* name;
        const char* title;
        unsigned long want;
    };
    const Case cases[] = {
        {"default title: two levels into the match", "", innermost},
        {"beginning of a name: its first child's first child", "Term", inner},
        {"nine levels down is too deep", "Deep", 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ::testing::internal::CaptureStderr();
        const unsigned long got = farendFindViewerWindow(m_test, c.title);
        const std::string err = ::testing::internal::GetCapturedStderr();
        EXPECT_EQ(got, c.want);
        EXPECT_EQ(err.empty(), got != 0) << err;
    }
}

}  // namespace
