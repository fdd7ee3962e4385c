// Visual formats without an X server: the record's bytes, the attribute list
// built from a record, and the matching and the exchange against GLX calls of
// the test's own in the live table.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "wall_test_support.h"
#include "wlnByteOrder.h"
#include "wlnListReplay.h"
#include "wlnLocalDisplay.h"
#include "wlnLocalRecords.h"
#include "wlnModeFlags.h"
#include "wlnOpTables.h"
#include "wlnTransportBinding.h"
#include "wlnVisualFormats.h"

namespace {

// Checks visual formats in three steps: the 120 bytes of a record, the attribute list that
// wlnFormatAttributes makes from it, and the whole exchange with its reply. For the exchange, the
// Exchange fixture puts fake GLX functions into glOpTable; they read the fixture's FakeGlx through
// the global fake. A test sets the configurations to be offered, builds the bytes with payload,
// runs them through exchange, and then looks at the requests caught by the transport and at the
// match tables. The op table, the display list and the ServerVisualFormats members are shared by
// the process, so set-up and tear-down must frame each use.
TEST(VisualFormatRecord, FieldsLieAtTheirWireOffsets) {
    VisualFormat f;
    // The whole record is compared below, gaps included, so bytes without a field need a known
    // value.
    std::memset(&f, 0, sizeof f);
    f.fbconfigId = 0x01020304;
    f.visualId = 0x05060708;
    f.visualInfo = 0x1112131415161718ull;
    f.fromFBConfig = 0x20;
    f.bufferSize = 0x21;
    f.level = 0x22;
    f.doubleBuffer = 0x23;
    f.stereo = 0x24;
    f.depthSize = 0x25;
    f.stencilSize = 0x26;
    f.auxBuffers = 0x27;
    f.redSize = 0x28;
    f.greenSize = 0x29;
    f.blueSize = 0x2A;
    f.alphaSize = 0x2B;
    f.accumRedSize = 0x30;
    f.accumGreenSize = 0x31;
    f.accumBlueSize = 0x32;
    f.accumAlphaSize = 0x33;
    // Negative, to show the field as a single signed byte: -2 must appear as 0xFE at offset 36.
    f.sampleBuffers = -2;
    f.samples = 0x35;
    f.renderType = 0x40414243;
    // From here on the hexadecimal digits of a value spell its decimal offset: 0x44 lies at byte
    // 44, 0x112 at byte 112. A misplaced field can thus be read off the failure output.
    f.drawableType = 0x44;
    f.xRenderable = 0x48;
    f.transparentType = 0x52;
    f.transparentRed = 0x56;
    f.transparentGreen = 0x57;
    f.transparentBlue = 0x58;
    f.transparentAlpha = 0x59;
    f.transparentIndex = 0x60;
    f.xVisualType = 0x64;
    f.configCaveat = 0x68;
    f.maxPbufferWidth = 0x72;
    f.maxPbufferHeight = 0x76;
    f.maxPbufferPixels = 0x80;
    f.optimalPbufferWidth = 0x84;
    f.optimalPbufferHeight = 0x88;
    f.srgbCapable = 0x112;
    f.screen = 0x116;

    // Little-endian golden bytes, as this server writes its own records.
    std::vector<unsigned char> want(120, 0);
    // Copies in the machine's own order, so on a little-endian host 0x01020304 becomes the bytes
    // 04 03 02 01.
    auto put32 = [&](int at, unsigned v) { std::memcpy(&want[at], &v, 4); };
    put32(0, 0x01020304);
    put32(4, 0x05060708);
    // The field takes 8 bytes whatever the pointer width is, so the fields after it keep their
    // offsets in a 32-bit build.
    const unsigned char ptr[8] = {0x18, 0x17, 0x16, 0x15, 0x14, 0x13, 0x12, 0x11};
    std::memcpy(&want[8], ptr, 8);
    // Twelve fields of one byte fill offsets 16 to 27. Bytes 28 to 31 have no value here and must
    // stay zero.
    const unsigned char sizes[] = {0x20, 0x21, 0x22, 0x23, 0x24, 0x25, 0x26, 0x27, 0x28, 0x29, 0x2A, 0x2B};
    std::memcpy(&want[16], sizes, sizeof sizes);
    const unsigned char accum[] = {0x30, 0x31, 0x32, 0x33, 0xFE, 0x35};
    std::memcpy(&want[32], accum, sizeof accum);
    // renderType, spelled out with its lowest byte first.
    const unsigned char rgba[] = {0x43, 0x42, 0x41, 0x40};
    std::memcpy(&want[40], rgba, 4);
    put32(44, 0x44);
    put32(48, 0x48);
    put32(52, 0x52);
    const unsigned char transparent[] = {0x56, 0x57, 0x58, 0x59};
    std::memcpy(&want[56], transparent, 4);
    put32(60, 0x60);
    put32(64, 0x64);
    put32(68, 0x68);
    put32(72, 0x72);
    put32(76, 0x76);
    put32(80, 0x80);
    put32(84, 0x84);
    put32(88, 0x88);
    // Bytes 92 to 111 are skipped and expected to be zero, so a field that slipped into that range
    // would show up.
    put32(112, 0x112);
    put32(116, 0x116);
    std::vector<unsigned char> got(120);
    std::memcpy(got.data(), &f, 120);
    EXPECT_EQ(got, want);
}

// Fields that are not set stay 0. That includes fromFBConfig, so such a record yields none of the
// configuration attributes. The sizes are stored in one byte each and must not exceed 255.
VisualFormat format(unsigned id, int doubleBuffer, int alpha, int depth, int bufferSize) {
    VisualFormat f;
    std::memset(&f, 0, sizeof f);
    f.fbconfigId = id;
    f.doubleBuffer = static_cast<kelUINT8>(doubleBuffer);
    f.alphaSize = static_cast<kelUINT8>(alpha);
    f.depthSize = static_cast<kelUINT8>(depth);
    f.bufferSize = static_cast<kelUINT8>(bufferSize);
    f.redSize = f.greenSize = f.blueSize = 8;
    return f;
}

// Takes the length without the closing 0. If an attribute came twice, the later value would win.
std::map<int, int> pairs(const int* list, int n) {
    std::map<int, int> m;
    for (int i = 0; i + 1 < n; i += 2)
        m[list[i]] = list[i + 1];
    return m;
}

TEST(VisualFormatAttributes, ListFromARecord) {
    struct Case {
        const char* name;
        VisualFormat f;
        bool swap;
        std::map<int, int> present;
        std::vector<int> absent;
    };
    // fromFBConfig is 0 here, so the list must hold the sizes without a render type or a caveat.
    auto base = format(1, 1, 8, 24, 32);
    auto noDepth = format(1, 0, 0, 0, 24);
    auto multi = base;
    multi.sampleBuffers = 1;
    multi.samples = 4;
    auto glx13 = base;
    // This flag lets the render type, drawable type and the other configuration fields into the
    // list. The variants below start from this record and change one aspect each.
    glx13.fromFBConfig = 1;
    glx13.renderType = GLX_RGBA_BIT;
    glx13.drawableType = GLX_WINDOW_BIT;
    glx13.xVisualType = GLX_TRUE_COLOR;
    glx13.xRenderable = 1;
    // GLX_NONE means that there is no caveat, and the attribute is then left out of the list.
    glx13.configCaveat = GLX_NONE;
    auto caveat = glx13;
    caveat.configCaveat = GLX_SLOW_CONFIG;
    auto rgb = glx13;
    rgb.transparentType = GLX_TRANSPARENT_RGB;
    rgb.transparentRed = 1;
    rgb.transparentAlpha = 4;
    auto index = glx13;
    index.transparentType = GLX_TRANSPARENT_INDEX;
    index.transparentIndex = 7;
    // Just the 32-bit fields are reversed. The sizes are single bytes and read the same in both
    // orders, so they stay as they are.
    auto swapped = glx13;
    swapped.renderType = __builtin_bswap32(GLX_RGBA_BIT);
    swapped.drawableType = __builtin_bswap32(GLX_WINDOW_BIT);
    swapped.xVisualType = __builtin_bswap32(GLX_TRUE_COLOR);
    swapped.xRenderable = __builtin_bswap32(1);
    swapped.configCaveat = __builtin_bswap32(GLX_NONE);

    const Case cases[] = {
        {"sizes",
         base,
         false,
         {{GLX_BUFFER_SIZE, 32},
          {GLX_DOUBLEBUFFER, 1},
          {GLX_ALPHA_SIZE, 8},
          {GLX_DEPTH_SIZE, 24},
          {GLX_RED_SIZE, 8},
          {GLX_STENCIL_SIZE, 0},
          {GLX_ACCUM_RED_SIZE, 0}},
         {GLX_SAMPLE_BUFFERS, GLX_SAMPLES, GLX_RENDER_TYPE, GLX_CONFIG_CAVEAT}},
        {"depth 0 is left out", noDepth, false, {{GLX_DOUBLEBUFFER, 0}}, {GLX_DEPTH_SIZE}},
        {"sample buffers", multi, false, {{GLX_SAMPLE_BUFFERS, 1}, {GLX_SAMPLES, 4}}, {}},
        {"configuration fields, no caveat, no transparency",
         glx13,
         false,
         {{GLX_RENDER_TYPE, GLX_RGBA_BIT},
          {GLX_DRAWABLE_TYPE, GLX_WINDOW_BIT},
          {GLX_X_VISUAL_TYPE, GLX_TRUE_COLOR},
          {GLX_X_RENDERABLE, 1}},
         {GLX_CONFIG_CAVEAT, GLX_TRANSPARENT_TYPE}},
        {"caveat", caveat, false, {{GLX_CONFIG_CAVEAT, GLX_SLOW_CONFIG}}, {}},
        {"transparent colour",
         rgb,
         false,
         {{GLX_TRANSPARENT_TYPE, GLX_TRANSPARENT_RGB},
          {GLX_TRANSPARENT_RED_VALUE, 1},
          {GLX_TRANSPARENT_ALPHA_VALUE, 4}},
         {GLX_TRANSPARENT_INDEX_VALUE}},
        {"transparent index",
         index,
         false,
         {{GLX_TRANSPARENT_TYPE, GLX_TRANSPARENT_INDEX}, {GLX_TRANSPARENT_INDEX_VALUE, 7}},
         {GLX_TRANSPARENT_RED_VALUE}},
        {"a record of the other byte order",
         swapped,
         true,
         {{GLX_RENDER_TYPE, GLX_RGBA_BIT}, {GLX_DRAWABLE_TYPE, GLX_WINDOW_BIT}, {GLX_X_VISUAL_TYPE, GLX_TRUE_COLOR}},
         {GLX_CONFIG_CAVEAT}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        int list[WLN_FORMAT_ATTRIBUTES_MAX];
        int n = wlnFormatAttributes(c.f, c.swap, list);
        ASSERT_GT(n, 0);
        ASSERT_LE(n, WLN_FORMAT_ATTRIBUTES_MAX);
        // GLX reads attributes in pairs up to a 0 in the attribute position, so the closing 0 has
        // to be the last element counted.
        EXPECT_EQ(list[n - 1], 0);
        // Pairs plus one terminator always give an odd count: 10 attributes would make 21
        // integers.
        EXPECT_EQ(n % 2, 1);
        auto got = pairs(list, n - 1);
        for (auto [attribute, value] : c.present) {
            // Has to come before the lookup with brackets, which would insert a 0 for a missing
            // attribute and let an expected value of 0, such as GLX_STENCIL_SIZE, pass unnoticed.
            ASSERT_TRUE(got.count(attribute)) << std::hex << attribute;
            EXPECT_EQ(got[attribute], value) << std::hex << attribute;
        }
        for (int attribute : c.absent)
            EXPECT_FALSE(got.count(attribute)) << std::hex << attribute;
    }
}

// GLX of the test's own in the live table: configurations with attributes,
// and glXChooseFBConfig answering what the test sets.
struct FakeConfig {
    // An attribute that is not listed reads as 0 through fakeGetFBConfigAttrib.
    std::map<int, int> attributes;
};

struct FakeGlx {
    // The address of an element serves as its GLXFBConfig handle, so the vector must not grow or
    // be replaced while handles are in use.
    std::vector<FakeConfig> configs;
    // Positions in configs and not ids: with the fixture's configurations, {1} offers id 12. Their
    // order is the order of the answer.
    std::vector<int> chosen;  // indices glXChooseFBConfig answers
    // Counted on each call, also when the answer is empty. One test uses it as its script
    // position, another to show that no matching took place.
    int chooseCalls = 0;
};
// GLX functions have no argument for user data, so the fakes reach their state through this
// pointer. It is valid from SetUp to TearDown.
FakeGlx* fake = nullptr;

// Xlib callers release such arrays with XFree, which needs memory from malloc and not from new. At
// least one element is allocated, so an empty list still gives a real block.
template <class T>
T* mallocArray(size_t n) {
    return static_cast<T*>(malloc(std::max<size_t>(n, 1) * sizeof(T)));
}

GLXFBConfig* fakeGetFBConfigs(Display*, int, int* n) {
    *n = static_cast<int>(fake->configs.size());
    auto* out = mallocArray<GLXFBConfig>(fake->configs.size());
    for (size_t i = 0; i < fake->configs.size(); ++i)
        out[i] = reinterpret_cast<GLXFBConfig>(&fake->configs[i]);
    return out;
}

// Returns 0, which is Success in GLX, also for an attribute the configuration does not list.
int fakeGetFBConfigAttrib(Display*, GLXFBConfig config, int attribute, int* value) {
    auto* c = reinterpret_cast<FakeConfig*>(config);
    auto it = c->attributes.find(attribute);
    *value = it == c->attributes.end() ? 0 : it->second;
    return 0;
}

// The caller owns the block. The visual id alone is filled in, so code under test must not rely on
// the visual pointer or the depth.
XVisualInfo* fakeGetVisualFromFBConfig(Display*, GLXFBConfig config) {
    auto* info = static_cast<XVisualInfo*>(calloc(1, sizeof(XVisualInfo)));
    info->visualid = static_cast<VisualID>(reinterpret_cast<FakeConfig*>(config)->attributes[GLX_VISUAL_ID]);
    return info;
}

// Ignores the attribute list: the test decides what matches. With nothing chosen it gives a null
// pointer and a count of 0, as GLX does when no configuration fits.
GLXFBConfig* fakeChooseFBConfig(Display*, int, const int*, int* n) {
    ++fake->chooseCalls;
    *n = static_cast<int>(fake->chosen.size());
    if (fake->chosen.empty()) return nullptr;
    auto* out = mallocArray<GLXFBConfig>(fake->chosen.size());
    for (size_t i = 0; i < fake->chosen.size(); ++i) {
        out[i] = reinterpret_cast<GLXFBConfig>(&fake->configs[fake->chosen[i]]);
    }
    return out;
}

// The visual id is derived from the id, so a test can tell which configuration a visual came from:
// id 12 gives 0x100 + 12 = 0x10C.
FakeConfig config(int id, int doubleBuffer, int alpha, int depth, int bufferSize) {
    return FakeConfig{{{GLX_FBCONFIG_ID, id},
                       {GLX_VISUAL_ID, 0x100 + id},
                       {GLX_DOUBLEBUFFER, doubleBuffer},
                       {GLX_ALPHA_SIZE, alpha},
                       {GLX_DEPTH_SIZE, depth},
                       {GLX_BUFFER_SIZE, bufferSize},
                       {GLX_RENDER_TYPE, GLX_RGBA_BIT}}};
}

// Builds the exchange payload: display id (pointer width W), count, name, records.
template <int W>
std::vector<char> payload(unsigned long displayId, const std::vector<VisualFormat>& formats, const std::string& name,
                          bool swap) {
    std::vector<char> out;
    auto put = [&](const void* p, size_t n, bool reverse) {
        const char* c = static_cast<const char*>(p);
        size_t at = out.size();
        out.insert(out.end(), c, c + n);
        // Reverses just the bytes added by this call, which turns one number into the other byte
        // order and leaves what came before alone.
        if (reverse) std::reverse(out.begin() + at, out.end());
    };
    kelUINT64 id = displayId;
    if (W == 4) {
        // Narrowing to 32 bits loses nothing for the display id used here, 0x4321.
        kelUINT32 id32 = static_cast<kelUINT32>(id);
        put(&id32, 4, swap);
    } else {
        put(&id, 8, swap);
    }
    kelUINT32 count = static_cast<kelUINT32>(formats.size());
    // The terminator counts: ":0" has length 3. One record with an 8-byte id thus makes 8 + 4 + 4
    // + 3 + 120 = 139 bytes.
    kelUINT32 length = static_cast<kelUINT32>(name.size() + 1);
    put(&count, 4, swap);
    put(&length, 4, swap);
    put(name.c_str(), name.size() + 1, false);
    // Records go in as they are, even when swap is set. A test that wants a swapped record must
    // reverse its fields itself.
    for (const VisualFormat& f : formats)
        put(&f, sizeof f, false);
    return out;
}

// Copies the bytes, as the data need not be aligned for a word. The caller must make sure that 4
// bytes are there.
kelUINT32 word(const std::vector<unsigned char>& data, size_t at) {
    kelUINT32 v;
    std::memcpy(&v, &data[at], 4);
    return v;
}

class Exchange : public ::testing::Test {
protected:
    void SetUp() override {
        fake = &glx_;
        // TearDown walks the same list of operations in the same order, so an entry added or moved
        // in one place must follow in the other.
        for (int op : {wlnOp_glXGetFBConfigs, wlnOp_glXGetFBConfigAttrib, wlnOp_glXGetVisualFromFBConfig,
                       wlnOp_glXChooseFBConfig}) {
            saved_.push_back(glOpTable[op]);
        }
        glOpTable[wlnOp_glXGetFBConfigs] = reinterpret_cast<wlnProc>(&fakeGetFBConfigs);
        glOpTable[wlnOp_glXGetFBConfigAttrib] = reinterpret_cast<wlnProc>(&fakeGetFBConfigAttrib);
        glOpTable[wlnOp_glXGetVisualFromFBConfig] = reinterpret_cast<wlnProc>(&fakeGetVisualFromFBConfig);
        glOpTable[wlnOp_glXChooseFBConfig] = reinterpret_cast<wlnProc>(&fakeChooseFBConfig);
        // Server configurations: 11 single, 12 and 13 double, 14 double with alpha.
        glx_.configs = {config(11, 0, 0, 24, 24), config(12, 1, 0, 24, 24), config(13, 1, 0, 0, 24),
                        config(14, 1, 8, 24, 32)};
        // A tile display without an X connection: the fakes never use it.
        display_.display = reinterpret_cast<Display*>(&glx_);
        // The payload carries the same id, so the exchange finds this record and has no reason to
        // open a display.
        display_.app_display_id = kDisplayId;
        // The list now points at a member of the fixture.
        localDisplayList.append(&display_);
        transport = &transport_;
        // Matching mode is the default for these tests; the one about sending the server's formats
        // switches it off.
        kel_wln_render_on_client = true;
    }
    void TearDown() override {
        // The list must let go of display_ before the fixture is destroyed.
        localDisplayList.clear();
        int i = 0;
        for (int op : {wlnOp_glXGetFBConfigs, wlnOp_glXGetFBConfigAttrib, wlnOp_glXGetVisualFromFBConfig,
                       wlnOp_glXChooseFBConfig}) {
            glOpTable[op] = saved_[i++];
        }
        fake = nullptr;
    }

    // Runs the exchange over a payload of this build's width; the position it returns.
    char* exchange(std::vector<char>& p) { return exchangeVisualFormats(p.data(), p.data() + p.size()); }

    // Fits in 32 bits, so that it survives the payload with the 4-byte id unchanged.
    static constexpr unsigned long kDisplayId = 0x4321;
    walltest::WallState state_;
    FakeGlx glx_;
    LocalDisplay display_{};
    walltest::TestTransport transport_{0, true};
    std::vector<wlnProc> saved_;
};

TEST_F(Exchange, MatchingModeAnswersTheUnmatchedFormats) {
    // The first application format matches (glXChooseFBConfig offers 12), the
    // second (double-buffered) matches nothing and falls back to 12 too.
    auto p = payload<sizeof(void*)>(kDisplayId, {format(0x71, 1, 0, 24, 24), format(0x72, 1, 0, 24, 24)}, ":0", false);
    // Position 1 is configuration 12.
    glx_.chosen = {1};
    // Builds the list of server formats ahead of the exchange.
    ServerVisualFormats::init(display_.display, 0);
    // Two calls of glXChooseFBConfig: the second answers nothing.
    struct Script {
        // A static member of a local struct, because the table needs a plain function. On the
        // first call chooseCalls is still 0 and configuration 12 is offered. fakeChooseFBConfig
        // then counts it, so the second call sees 1, clears the offer and finds nothing.
        static GLXFBConfig* choose(Display* d, int s, const int* a, int* n) {
            if (fake->chooseCalls == 1) fake->chosen.clear();
            return fakeChooseFBConfig(d, s, a, n);
        }
    };
    // Replaces the fake that SetUp installed. TearDown puts back the entry saved before both.
    glOpTable[wlnOp_glXChooseFBConfig] = reinterpret_cast<wlnProc>(&Script::choose);
    char* end = exchange(p);
    EXPECT_EQ(end, p.data() + p.size());

    auto requests = transport_.takeRequests();
    ASSERT_EQ(requests.size(), 2u);
    EXPECT_EQ(requests[0].kind, ServerTransport::SMPI_SEND_VARIABLE);
    // One count and one id. Format 0x72 is reported as unmatched even though it has been given a
    // fallback.
    ASSERT_EQ(requests[0].data.size(), 8u);
    EXPECT_EQ(word(requests[0].data, 0), 1u);
    EXPECT_EQ(word(requests[0].data, 4), 0x72u);
    EXPECT_EQ(requests[1].kind, ServerTransport::SMPI_RELEASE);

    // The first format of each kind in list order: 11 is the only single-buffered one, and 12
    // comes before the double-buffered 13 and 14.
    EXPECT_EQ(ServerVisualFormats::firstSingleFormat, 11u);
    EXPECT_EQ(ServerVisualFormats::firstDoubleFormat, 12u);
    // Both ids lead to configuration 12: its handle and its visual.
    for (kelUINT32 id : {0x71u, 0x72u}) {
        SCOPED_TRACE(id);
        ASSERT_NE(matchedServerFormat(id), nullptr);
        EXPECT_EQ(matchedServerFormat(id)->format.fbconfigId, 12u);
        EXPECT_EQ(serverConfigOfFormat(id), reinterpret_cast<GLXFBConfig>(&glx_.configs[1]));
        ASSERT_NE(serverVisualOfFormat(id), nullptr);
        EXPECT_EQ(serverVisualOfFormat(id)->visualid, 0x10Cu);
    }
    ServerVisualInfo* sv = getServerVisualInfo(nullptr, 0x72);
    ASSERT_NE(sv, nullptr);
    EXPECT_EQ(sv->formatId, 0x72u);
    EXPECT_EQ(sv->visualInfo, serverVisualOfFormat(0x72));
    // The same pointer comes back, so callers may keep it and compare it.
    EXPECT_EQ(getServerVisualInfo(nullptr, 0x72), sv);
    // Must run before the lookups below. They add an entry for 0x99, after which the same call
    // gives a record whose visualInfo is null.
    EXPECT_EQ(getServerVisualInfo(nullptr, 0x99), nullptr);
    // An id nobody sent: a null entry, as the configuration decoders expect.
    EXPECT_EQ(serverConfigOfFormat(0x99), nullptr);
    EXPECT_NE(ServerVisualFormats::formatMatchTable().find(0x99), ServerVisualFormats::formatMatchTable().end());
    EXPECT_EQ(getServerVisualInfo(nullptr, 0x99)->visualInfo, nullptr);
}

// The identifiers differ from case to case, so a match left in the table by one case cannot
// satisfy the next.
TEST_F(Exchange, ChoiceAmongSeveralConfigurations) {
    struct Case {
        const char* name;
        std::vector<int> offered;
        VisualFormat app;
        kelUINT32 want;
    };
    // In the first case 12 lacks the alpha bits and 13 also lacks the depth, so 14 is taken. In
    // the second the wanted depth is 16, which no offer has, so the first one offered, position 2
    // with id 13, wins. In the third, 13 is taken although its alpha, depth and buffer sizes all
    // differ.
    const Case cases[] = {
        {"the third has the alpha, depth and buffer sizes", {1, 2, 3}, format(0x80, 1, 8, 24, 32), 14},
        {"none has them: the first", {2, 1, 3}, format(0x81, 1, 8, 16, 32), 13},
        {"a single offer is taken as it is", {2}, format(0x82, 1, 8, 24, 32), 13},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        glx_.chosen = c.offered;
        auto p = payload<sizeof(void*)>(kDisplayId, {c.app}, ":0", false);
        exchange(p);
        ASSERT_NE(matchedServerFormat(c.app.fbconfigId), nullptr);
        EXPECT_EQ(matchedServerFormat(c.app.fbconfigId)->format.fbconfigId, c.want);
        // Empties the transport, so that replies do not pile up over the cases.
        transport_.takeRequests();
    }
}

TEST_F(Exchange, UnmatchedSingleBufferedFallsBackToTheFirstSingle) {
    // With no offer, the fallback follows the record's doubleBuffer, which is 0 here and leads to
    // 11. A double-buffered record would get 12.
    glx_.chosen = {};
    auto p = payload<sizeof(void*)>(kDisplayId, {format(0x90, 0, 0, 0, 8)}, ":0", false);
    exchange(p);
    ASSERT_NE(matchedServerFormat(0x90), nullptr);
    EXPECT_EQ(matchedServerFormat(0x90)->format.fbconfigId, 11u);
}

TEST_F(Exchange, OutsideMatchingModeTheServerFormatsAreSent) {
    // The reply now holds the server's records and not the ids without a match.
    kel_wln_render_on_client = false;
    // Records sent anyway are not read: the payload ends after the name.
    auto p = payload<sizeof(void*)>(kDisplayId, {}, ":0", false);
    char* end = exchange(p);
    EXPECT_EQ(end, p.data() + p.size());
    auto requests = transport_.takeRequests();
    ASSERT_EQ(requests.size(), 2u);
    // A count word and four records of 120 bytes make 484 bytes.
    ASSERT_EQ(requests[0].data.size(), 4u + 120u * 4);
    EXPECT_EQ(word(requests[0].data, 0), 4u);
    for (int i = 0; i < 4; ++i) {
        VisualFormat f;
        // Record i starts at 4 + 120 * i, so the last one begins at byte 364. It is copied out,
        // since the buffer gives no promise of alignment.
        std::memcpy(&f, &requests[0].data[4 + 120 * i], 120);
        EXPECT_EQ(f.fbconfigId, static_cast<kelUINT32>(11 + i));  // glXGetFBConfigs order
        // Records built from GLX configurations carry the flag that makes their configuration
        // fields count.
        EXPECT_EQ(f.fromFBConfig, 1);
        EXPECT_EQ(f.visualId, static_cast<kelUINT32>(0x100 + 11 + i));
        // Every server format stands for itself.
        ASSERT_NE(matchedServerFormat(11 + i), nullptr);
        EXPECT_EQ(matchedServerFormat(11 + i)->format.fbconfigId, static_cast<kelUINT32>(11 + i));
    }
    // Nothing is matched in this mode, so the choosing function must not have been asked.
    EXPECT_EQ(glx_.chooseCalls, 0);

    // A second exchange does not build the list again; it marks it revised.
    EXPECT_FALSE(ServerVisualFormats::sRevised);
    exchange(p);
    EXPECT_TRUE(ServerVisualFormats::sRevised);
    // Still 4 and not 8: the second exchange has not appended the formats again.
    EXPECT_EQ(ServerVisualFormats::serverFormatList().length(), 4);
}

// The release goes out even where no answer is due, since it ends the reply phase. A replayed list
// sends neither, yet its payload must be consumed to the end so that the next command is found.
TEST_F(Exchange, AnswersOnlyOnTheAnsweringServerAndNeverDuringReplay) {
    struct Case {
        const char* name;
        bool answering;
        bool replay;
        std::vector<int> kinds;
    };
    const Case cases[] = {
        {"answering", true, false, {ServerTransport::SMPI_SEND_VARIABLE, ServerTransport::SMPI_RELEASE}},
        {"not answering", false, false, {ServerTransport::SMPI_RELEASE}},
        {"display-list replay", true, true, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        transport_.replyMember = c.answering;
        gCallingDisplayList = c.replay;
        auto p = payload<sizeof(void*)>(kDisplayId, {format(0x71, 1, 0, 24, 24)}, ":0", false);
        char* end = exchange(p);
        // The flag is global, so it is cleared right after the call and the next case starts
        // outside a replay.
        gCallingDisplayList = false;
        EXPECT_EQ(end, p.data() + p.size());
        std::vector<int> kinds;
        for (auto& r : transport_.takeRequests())
            kinds.push_back(r.kind);
        // Compares the order as well: the answer has to come before the release.
        EXPECT_EQ(kinds, c.kinds);
    }
}

TEST_F(Exchange, BothPointerWidthsAndByteOrders) {
    glx_.chosen = {1};
    for (bool swap : {false, true}) {
        SCOPED_TRACE(swap ? "swapped" : "native");
        setNeedSwap(swap ? 1 : 0);
        VisualFormat app = format(0x75, 1, 0, 24, 24);
        // The id 0x75 goes in as 0x75000000. The other 32-bit fields of this record are 0, which
        // reads the same in both orders.
        if (swap) app.fbconfigId = __builtin_bswap32(app.fbconfigId);
        auto p4 = payload<4>(kDisplayId, {app}, ":0", swap);
        auto p8 = payload<8>(kDisplayId, {app}, ":0", swap);
        // The id is the one part whose width differs, so the payloads have 139 and 135 bytes.
        EXPECT_EQ(p8.size(), p4.size() + 4);
        // The width is the application's and not this build's, so both variants are called by name
        // instead of through exchange.
        EXPECT_EQ(exchangeVisualFormatsAt<4>(p4.data(), p4.data() + p4.size()), p4.data() + p4.size());
        EXPECT_EQ(exchangeVisualFormatsAt<8>(p8.data(), p8.data() + p8.size()), p8.data() + p8.size());
        // The id is the application's, read in this server's order.
        ASSERT_NE(matchedServerFormat(0x75), nullptr);
        // Each pass runs two exchanges and the list still holds one record: a new exchange
        // replaces the application's formats.
        EXPECT_EQ(ServerVisualFormats::clientFormatList().length(), 1);
        transport_.takeRequests();
    }
    // Back to native order for the tests that follow in the same process.
    setNeedSwap(0);
    // Both widths found the same record: no second tile display was made.
    EXPECT_EQ(localDisplayList.length(), 1);
}

TEST_F(Exchange, PayloadsThatPassTheBufferAreDropped) {
    struct Case {
        const char* name;
        std::vector<char> bytes;
    };
    auto twoRecords = payload<sizeof(void*)>(kDisplayId, {format(1, 1, 0, 0, 0), format(2, 1, 0, 0, 0)}, ":0", false);
    auto cut = twoRecords;
    // The count still says two records while 239 of their 240 bytes are present.
    cut.resize(cut.size() - 1);
    auto huge = payload<sizeof(void*)>(kDisplayId, {}, ":0", false);
    kelUINT32 many = 0xFFFFFFFFu;
    // Overwrites the count, which follows the display id. 0xFFFFFFFF records of 120 bytes do not
    // fit in 32 bits: a product of that width would wrap to 0xFFFFFF88.
    std::memcpy(&huge[sizeof(void*)], &many, 4);
    auto longName = payload<sizeof(void*)>(kDisplayId, {}, ":0", false);
    // Overwrites the name length, the word after the count. Read as a signed number it would be
    // -1.
    std::memcpy(&longName[sizeof(void*) + 4], &many, 4);
    // A complete header takes the pointer width plus 8 bytes, so this one lacks its last byte.
    auto header = std::vector<char>(sizeof(void*) + 7, 0);
    const Case cases[] = {
        {"a record cut short", cut},
        {"a record count beyond the buffer", huge},
        {"a name length beyond the buffer", longName},
        {"the header cut short", header},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<char> bytes = c.bytes;
        testing::internal::CaptureStderr();
        // Null is the answer for a payload that cannot be decoded, in contrast to the end position
        // of a good one.
        EXPECT_EQ(exchange(bytes), nullptr);
        EXPECT_NE(testing::internal::GetCapturedStderr().find("Attention WLN: "), std::string::npos);
        // Not even the release is sent, and no format of the bad payload stays in the
        // application's list.
        EXPECT_TRUE(transport_.takeRequests().empty());
        EXPECT_TRUE(ServerVisualFormats::clientFormatList().empty());
    }
}

TEST_F(Exchange, ANameWithoutItsTerminatorStaysInItsBytes) {
    // No tile display yet: the record is created from the name, which must not
    // be read past its length.
    localDisplayList.clear();
    // Wall mode without WLN_DISPLAY leaves no wall entry to take a tile from, so creating the
    // record fails and the exchange has to go on without one.
    WLN_WLN_ENABLE_VAR = true;
    unsetenv("WLN_DISPLAY");
    auto p = payload<sizeof(void*)>(kDisplayId, {format(0x71, 1, 0, 0, 0)}, ":0", false);
    // The name starts behind the header, and this is its third byte. The first byte of the record
    // follows directly, so a plain string read would run on into the record.
    p[sizeof(void*) + 8 + 2] = 'x';  // the terminator of ":0"
    testing::internal::CaptureStderr();
    char* end = exchange(p);
    std::string err = testing::internal::GetCapturedStderr();
    // The position still comes out right, because the name is stepped over by its given length and
    // not by a search for the terminator.
    EXPECT_EQ(end, p.data() + p.size());
    // Without a tile display nothing is matched; the reply says so and the
    // reply phase still ends.
    EXPECT_NE(err.find("WLN Error: no tile display for the visual formats"), std::string::npos) << err;
    auto requests = transport_.takeRequests();
    ASSERT_EQ(requests.size(), 2u);
    EXPECT_EQ(word(requests[0].data, 0), 1u);
    EXPECT_EQ(word(requests[0].data, 4), 0x71u);
    EXPECT_EQ(requests[1].kind, ServerTransport::SMPI_RELEASE);
}

}  // namespace
