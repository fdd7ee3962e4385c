// The window cache, the intercepted requests and the file helpers of
// kel_x11_int, without an X server.
#include <gtest/gtest.h>

#include <cstring>
#include <fcntl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>
#include <vector>

#include "temp_dir.h"
#include "x11intCache.h"
#include "x11intFiles.h"
#include "x11intRecord.h"

using namespace x11int;

namespace {

WindowInfo win(uint32_t id, uint32_t parent, int x, int y, int w, int h, uint32_t visual) {
    WindowInfo i;
    i.window = id;
    i.parent = parent;
    i.x = x;
    i.y = y;
    i.width = w;
    i.height = h;
    i.visual = visual;
    return i;
}

// Compares every byte, so a field added to WindowInfo counts without a change here; padding bytes,
// if the struct had them, would count too.
bool same(const WindowInfo& a, const WindowInfo& b) {
    return std::memcmp(&a, &b, sizeof a) == 0;
}

// Window 4 of the fixture reads {4 3 7,8 30x40 v0}.
std::string show(const WindowInfo& i) {
    return "{" + std::to_string(i.window) + " " + std::to_string(i.parent) + " " + std::to_string(i.x) + "," +
           std::to_string(i.y) + " " + std::to_string(i.width) + "x" + std::to_string(i.height) + " v" +
           std::to_string(i.visual) + "}";
}

// A macro, so that a failure is reported at the line of the test. On failure the arguments are
// evaluated a second time for the message, so they should be calls that can be repeated.
#define EXPECT_INFO(got, want) EXPECT_TRUE(same(got, want)) << show(got) << " != " << show(want)

// root 1 (visual 33) > 2 at (10,20) > 3 at (5,6) > 4 at (7,8), 30 x 40, the last two inherit the visual.
class CacheTest : public testing::Test {
protected:
    void SetUp() override {
        cache.update(win(1, 0, 0, 0, 640, 480, 33));
        cache.update(win(2, 1, 10, 20, 200, 100, 34));
        cache.update(win(3, 2, 5, 6, 100, 50, 0));
        cache.update(win(4, 3, 7, 8, 30, 40, 0));
    }
    // Operation 0 asks for a window relative to its parent, operation 1 for its position relative
    // to the root; both fill in an inherited visual.
    WindowInfo ask(uint32_t op, uint32_t id) { return cache.answer({op, id}); }

    // The number is how many milliseconds a lookup waits for an unknown window; kept short because
    // some tests ask for windows that never come.
    WindowCache cache{50};
};

// Window 4 has visual 0, and so has its parent 3, so the walk takes 34 from window 2 and never
// gets to the root's 33. For operation 1 the offsets add up to 10 + 5 + 7 = 22 and 20 + 6 + 8 =
// 34, and the parent is reported as 0. An unknown operation or window gives an empty answer.
TEST_F(CacheTest, Answers) {
    EXPECT_INFO(ask(0, 4), win(4, 3, 7, 8, 30, 40, 34));
    EXPECT_INFO(ask(0, 2), win(2, 1, 10, 20, 200, 100, 34));
    EXPECT_INFO(ask(1, 4), win(4, 0, 22, 34, 30, 40, 34));
    EXPECT_INFO(ask(1, 1), win(1, 0, 0, 0, 640, 480, 33));
    EXPECT_INFO(ask(2, 4), WindowInfo{});
    EXPECT_INFO(ask(0, 99), WindowInfo{});
    EXPECT_INFO(ask(1, 99), WindowInfo{});
}

TEST_F(CacheTest, VisualWalkStopsAtTheFirstUncachedAncestor) {
    cache.update(win(10, 77, 1, 2, 3, 4, 0));  // parent 77 is not cached
    EXPECT_INFO(ask(0, 10), win(10, 77, 1, 2, 3, 4, 0));
    // The chain misses a window: id 0, sums of what was found.
    EXPECT_INFO(ask(1, 10), win(0, 0, 1, 2, 3, 4, 0));
}

// Windows 20 and 21 name each other as parent, so neither chain reaches a root. A walk without a
// bound of its own would hang here instead of failing a check.
TEST_F(CacheTest, ParentLoopEndsTheWalks) {
    cache.update(win(20, 21, 1, 1, 5, 5, 0));
    cache.update(win(21, 20, 2, 2, 5, 5, 0));
    EXPECT_EQ(ask(0, 20).visual, 0u);
    EXPECT_EQ(ask(1, 20).window, 0u) << "a chain that does not reach the root";
    // 21 is removed as a child of 20, and 20 is in turn a child of 21; the removal must not go
    // round again.
    cache.destroy(20);
    WindowInfo out;
    EXPECT_FALSE(cache.cached(21, out)) << "removal follows the loop once";
}

struct UpdateCase {
    const char* name;
    WindowInfo update;
    WindowInfo want;  // entry 3 afterwards
};

// A marker leaves the stored field as it is, while any other value replaces it. The -4 in
// PositionOnly shows that an ordinary negative coordinate is stored and not mistaken for a marker.
const UpdateCase kUpdates[] = {
    {"AllKept", win(3, kKeepParent, kKeepPosition, kKeepPosition, kKeepSize, kKeepSize, kKeepVisual),
     win(3, 2, 5, 6, 100, 50, 0)},
    {"PositionOnly", win(3, kKeepParent, -4, 9, kKeepSize, kKeepSize, kKeepVisual), win(3, 2, -4, 9, 100, 50, 0)},
    {"SizeOnly", win(3, kKeepParent, kKeepPosition, kKeepPosition, 1, 2, kKeepVisual), win(3, 2, 5, 6, 1, 2, 0)},
    {"Everything", win(3, 1, 0, 0, 9, 9, 35), win(3, 1, 0, 0, 9, 9, 35)},
};

class CacheUpdateTest : public CacheTest, public testing::WithParamInterface<UpdateCase> {};

TEST_P(CacheUpdateTest, KeepsMarkedFields) {
    cache.update(GetParam().update);
    WindowInfo out;
    // cached reads the entry as stored, without inheriting a visual, which is why the wanted
    // visual stays 0 in most rows.
    ASSERT_TRUE(cache.cached(3, out));
    EXPECT_INFO(out, GetParam().want);
}

INSTANTIATE_TEST_SUITE_P(Markers, CacheUpdateTest, testing::ValuesIn(kUpdates),
                         [](const auto& info) { return std::string(info.param.name); });

// The marker means the stored parent, and window 50 has no entry to take one from, so the update
// must not create it.
TEST_F(CacheTest, AbsentWindowNeedsARealParent) {
    cache.update(win(50, kKeepParent, 1, 1, 1, 1, 0));
    WindowInfo out;
    EXPECT_FALSE(cache.cached(50, out));
}

TEST_F(CacheTest, DestroyRemovesTheSubtreeAndAnswersAtOnce) {
    // A sibling of 2 under the root, to show that only the subtree goes.
    cache.update(win(5, 1, 0, 0, 1, 1, 0));
    cache.destroy(2);
    WindowInfo out;
    for (uint32_t id : {2u, 3u, 4u})
        EXPECT_FALSE(cache.cached(id, out)) << id;
    EXPECT_TRUE(cache.cached(5, out));
    EXPECT_TRUE(cache.cached(1, out));

    WindowCache slow(60000);  // a lookup that waited would hang the test
    slow.update(win(1, 0, 0, 0, 1, 1, 33));
    slow.update(win(2, 1, 0, 0, 1, 1, 0));
    slow.destroy(2);
    // The cache remembers destroyed ids, so the lookup knows that waiting for 2 is pointless.
    EXPECT_INFO(slow.answer({0, 2}), WindowInfo{});
    slow.update(win(2, 1, 3, 3, 1, 1, 0));  // the id comes back: no longer destroyed
    EXPECT_EQ(slow.answer({0, 2}).x, 3);
}

TEST(CacheWaitTest, LookupWaitsForTheWindowToAppear) {
    WindowCache cache(20000);
    cache.update(win(1, 0, 0, 0, 640, 480, 33));
    // The pause lets the lookup normally start first. The expected answer is the same if the
    // creator wins the race, so the test does not depend on timing.
    std::thread creator([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        cache.update(win(9, 1, 4, 4, 8, 8, 0));
    });
    // The new window has visual 0, so the answer also shows that the inheritance from the root
    // works after a wait.
    EXPECT_INFO(cache.answer({0, 9}), win(9, 1, 4, 4, 8, 8, 33));
    creator.join();
}

// Window 9 never enters the cache: destroy is called for an id the cache does not hold, while a
// lookup may be waiting for it.
TEST(CacheWaitTest, LookupEndsWhenTheWindowIsDestroyedMeanwhile) {
    WindowCache cache(20000);
    std::thread destroyer([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        cache.destroy(9);
    });
    EXPECT_INFO(cache.answer({0, 9}), WindowInfo{});
    destroyer.join();
}

// After destroy the id 9 counts as gone and is answered without waiting. clearDestroyed makes it
// merely unknown again, so the next lookup uses the full 100 ms.
TEST(CacheWaitTest, DestroyedListClearedMeansWaitingAgain) {
    WindowCache cache(100);
    cache.destroy(9);
    const auto t0 = std::chrono::steady_clock::now();
    EXPECT_INFO(cache.answer({0, 9}), WindowInfo{});
    cache.clearDestroyed();
    EXPECT_INFO(cache.answer({0, 9}), WindowInfo{});
    EXPECT_GE(std::chrono::steady_clock::now() - t0, std::chrono::milliseconds(100)) << "the second lookup waited";
}

// --- intercepted requests ---------------------------------------------------------------

// Builds a request in either byte order.
class Bytes {
public:
    explicit Bytes(bool bigEndian) : _big(bigEndian) {}
    Bytes& u8(uint8_t v) {
        _b.push_back(v);
        return *this;
    }
    Bytes& u16(uint16_t v) {
        if (_big) {
            _b.push_back(uint8_t(v >> 8));
            _b.push_back(uint8_t(v));
        } else {
            _b.push_back(uint8_t(v));
            _b.push_back(uint8_t(v >> 8));
        }
        return *this;
    }
    Bytes& u32(uint32_t v) {
        // Big-endian shifts by 24, 16, 8, 0 and little-endian by 0, 8, 16, 24, so 0x400001 becomes
        // 00 40 00 01 or 01 00 40 00.
        for (int i = 0; i < 4; ++i)
            _b.push_back(uint8_t(_big ? v >> (24 - 8 * i) : v >> (8 * i)));
        return *this;
    }
    std::vector<unsigned char> get() const { return _b; }

private:
    bool _big;
    std::vector<unsigned char> _b;
};

// The first byte in memory of a 16-bit 1 is 1 on a little-endian host and 0 on a big-endian one.
bool hostIsBig() {
    const uint16_t v = 1;
    return *reinterpret_cast<const unsigned char*>(&v) == 0;
}

// A complete CreateWindow request of 32 bytes, 8 units of 4 as its length field says. The visual
// takes bytes 24 to 27, and the value mask after it is 0, so no attribute values follow. The
// depth, border width and class are fixed, as the cache does not store them.
std::vector<unsigned char> createWindow(bool big, uint32_t id, uint32_t parent, int16_t x, int16_t y, uint16_t w,
                                        uint16_t h, uint32_t visual) {
    return Bytes(big)
        .u8(kCreateWindow)
        .u8(24)
        .u16(8)
        .u32(id)
        .u32(parent)
        .u16(uint16_t(x))
        .u16(uint16_t(y))
        .u16(w)
        .u16(h)
        .u16(0)
        .u16(1)
        .u32(visual)
        .u32(0)
        .get();
}

// The parameter is true for big-endian requests.
class RecordTest : public testing::TestWithParam<bool> {
protected:
    void SetUp() override { cache.update(win(1, 0, 0, 0, 640, 480, 33)); }
    // Applies bytes written in the parameter's byte order.
    void apply(const std::vector<unsigned char>& bytes, size_t cut = 0) {
        // The last argument says whether the bytes must be swapped, not which order they have.
        // Comparing with the host makes the two parameters cover both the swapped and the direct
        // path on any machine. cut drops that many bytes from the end.
        applyRequest(cache, bytes.data(), bytes.size() - cut, GetParam() != hostIsBig());
    }
    bool big() const { return GetParam(); }
    WindowInfo get(uint32_t id) {
        WindowInfo out;
        cache.cached(id, out);
        return out;
    }
    WindowCache cache{10};
};

TEST_P(RecordTest, CreateConfigureReparentDestroy) {
    // The x of -3 travels as the 16-bit value 0xFFFD and has to be read as signed, or it would
    // come out as 65533.
    apply(createWindow(big(), 0x400001, 1, -3, 7, 300, 200, 0));
    EXPECT_INFO(get(0x400001), win(0x400001, 1, -3, 7, 300, 200, 0));
    apply(createWindow(big(), 0x400002, 0x400001, 1, 2, 3, 4, 0x21));
    EXPECT_INFO(get(0x400002), win(0x400002, 0x400001, 1, 2, 3, 4, 0x21));

    // x and height: values in bit order, 32 bits each.
    apply(
        Bytes(big()).u8(kConfigureWindow).u8(0).u16(5).u32(0x400001).u16(0x9).u16(0).u32(uint32_t(-20)).u32(99).get());
    // Mask 0x9 has bits 0 and 3 set, so the first value is x and the second the height; y and the
    // width keep what the create request gave.
    EXPECT_INFO(get(0x400001), win(0x400001, 1, -20, 7, 300, 99, 0));
    // Border width (bit 4) and stacking (bit 6) only: nothing changes.
    apply(Bytes(big()).u8(kConfigureWindow).u8(0).u16(5).u32(0x400001).u16(0x50).u16(0).u32(5).u32(0).get());
    EXPECT_INFO(get(0x400001), win(0x400001, 1, -20, 7, 300, 99, 0));
    // All four plus the border.
    apply(Bytes(big())
              .u8(kConfigureWindow)
              .u8(0)
              .u16(8)
              .u32(0x400001)
              .u16(0x1F)
              .u16(0)
              .u32(1)
              .u32(2)
              .u32(3)
              .u32(4)
              .u32(5)
              .get());
    // The fifth value belongs to bit 4, the border width, and must not end up in a stored field.
    EXPECT_INFO(get(0x400001), win(0x400001, 1, 1, 2, 3, 4, 0));

    // Here x and y are 16 bits each, unlike the 32-bit values of a configure request. The request
    // carries no size or visual, so those must survive.
    apply(Bytes(big()).u8(kReparentWindow).u8(0).u16(4).u32(0x400002).u32(1).u16(uint16_t(-5)).u16(6).get());
    EXPECT_INFO(get(0x400002), win(0x400002, 1, -5, 6, 3, 4, 0x21));

    // 0x400002 was a child of this window until the request before, so it would be removed here if
    // the cache had kept the old parent.
    apply(Bytes(big()).u8(kDestroyWindow).u8(0).u16(2).u32(0x400001).get());
    WindowInfo out;
    EXPECT_FALSE(cache.cached(0x400001, out));
    EXPECT_TRUE(cache.cached(0x400002, out)) << "reparented away before the destroy";
}

TEST_P(RecordTest, ShortRequestsAreIgnored) {
    const auto full = createWindow(big(), 0x400001, 1, 1, 1, 1, 1, 0);
    // Without all of the visual (bytes 24 to 27) the request is not taken.
    for (size_t cut = 5; cut <= full.size(); ++cut)
        apply(full, cut);
    // The cuts run from 27 bytes left, one short of the full visual, down to none. Only the root
    // from SetUp may remain.
    EXPECT_EQ(cache.size(), 1u);

    // Now the whole request is applied, so that the short ones below have an entry they could
    // damage.
    apply(createWindow(big(), 0x400001, 1, 1, 1, 1, 1, 0));
    // The mask promises two values, the request holds one: nothing is taken.
    apply(Bytes(big()).u8(kConfigureWindow).u8(0).u16(4).u32(0x400001).u16(0x3).u16(0).u32(50).get());
    EXPECT_EQ(get(0x400001).x, 1);
    // Seven of eight bytes: the last byte of the window id is missing.
    apply(Bytes(big()).u8(kDestroyWindow).u8(0).u16(2).u32(0x400001).get(), 1);
    apply(Bytes(big()).u8(kReparentWindow).u8(0).u16(4).u32(0x400001).u32(5).u16(0).get());
    // The reparent request ends before its y, so the new parent 5 is not taken. The entry still
    // having parent 1 also shows that the short destroy removed nothing.
    EXPECT_EQ(get(0x400001).parent, 1u);
    // A null pointer with a non-zero length must be turned away before the first read; the test
    // passes by getting past this call.
    applyRequest(cache, nullptr, 40, false);
}

TEST_P(RecordTest, BigRequestForm) {
    // Length field 0, then a 32-bit length: the fields move by 4 bytes.
    apply(Bytes(big()).u8(kConfigureWindow).u8(0).u16(0).u32(9).u32(1).u16(0x4).u16(0).u32(77).get());
    // Mask 0x4 is the width. Read at the usual offset, the extended length would be taken for the
    // window id and the root would keep its width of 640.
    EXPECT_EQ(get(1).width, 77);
}

INSTANTIATE_TEST_SUITE_P(ByteOrders, RecordTest, testing::Values(false, true),
                         [](const auto& info) { return std::string(info.param ? "BigEndian" : "LittleEndian"); });

// --- files ----------------------------------------------------------------------------

TEST(FilesTest, DisplayNamesAreSafeAndBounded) {
    EXPECT_EQ(safeDisplayName(":0"), ":0");
    EXPECT_EQ(safeDisplayName("host-1.example:10.0"), "host-1.example:10.0");
    // Slashes, blanks, line ends and the dollar sign each become one underscore, while dots,
    // colons and hyphens stay. With no slash left, the result is a single path component.
    EXPECT_EQ(safeDisplayName("../../etc/x"), ".._.._etc_x");
    EXPECT_EQ(safeDisplayName("a b\n$c"), "a_b__c");
    EXPECT_EQ(safeDisplayName(std::string(300, 'd').c_str()), std::string(kMaxDisplayPart, 'd'));
    EXPECT_EQ(socketPath(1000, ":3"), "/tmp/kel_x11_int_1000_:3");
    EXPECT_EQ(pidPath(1000, ":3"), "/tmp/kel_x11_int_pid_1000_:3");
}

TEST(FilesTest, PidFile) {
    wlntest::TempDir dir;
    const std::string path = dir.file("pid");
    ASSERT_TRUE(writePidFile(path, 4242));
    char buf[16] = {};
    const int fd = open(path.c_str(), O_RDONLY);
    // Four digits and a terminating zero byte.
    EXPECT_EQ(read(fd, buf, sizeof buf), 5);
    close(fd);
    // The length is given explicitly, because a string built from the literal alone would stop
    // before the zero byte.
    EXPECT_EQ(std::string(buf, 5), std::string("4242\0", 5));
    struct stat st;
    ASSERT_EQ(stat(path.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);

    // Shorter content replaces longer, and a wide mode is narrowed.
    chmod(path.c_str(), 0666);
    ASSERT_TRUE(writePidFile(path, 7));
    ASSERT_EQ(stat(path.c_str(), &st), 0);
    // "7" and its zero byte; without truncation the tail of the longer number would still be in
    // the file.
    EXPECT_EQ(st.st_size, 2);
    EXPECT_EQ(st.st_mode & 0777, 0600u);

    // A link planted at the path is not followed.
    const std::string target = dir.file("target");
    const std::string link = dir.file("link");
    ASSERT_EQ(symlink(target.c_str(), link.c_str()), 0);
    EXPECT_FALSE(writePidFile(link, 1));
    // Nothing was created through the link either, so the target still does not exist.
    EXPECT_NE(stat(target.c_str(), &st), 0);
}

TEST(FilesTest, PrivateSocketAndLiveness) {
    wlntest::TempDir dir;
    const std::string path = dir.file("sock");
    // There is no file at the path yet.
    EXPECT_FALSE(instanceAnswers(path));
    const int fd = bindPrivateSocket(path);
    ASSERT_GE(fd, 0);
    struct stat st;
    ASSERT_EQ(stat(path.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    // The first bind left a socket file at the path, and a second bind to it fails whether or not
    // anybody listens.
    EXPECT_LT(bindPrivateSocket(path), 0) << "in use";
    // bindPrivateSocket leaves listening to the caller; connections are accepted into the queue
    // only from here on.
    ASSERT_EQ(listen(fd, 1), 0);
    EXPECT_TRUE(instanceAnswers(path));
    close(fd);
    // Closing the descriptor does not remove the file, so its existence alone must not count as a
    // running instance.
    EXPECT_FALSE(instanceAnswers(path)) << "a socket file nobody listens on";
    // A Unix socket address has room for about a hundred characters of path, so this name must be
    // refused and not cut short.
    EXPECT_LT(bindPrivateSocket(dir.file(std::string(200, 'x'))), 0);
}

}  // namespace
