// The size helpers: value counts of queries, components of formats, bytes of
// types and pixels, and the message of each unknown enumerant.
#define GL_GLEXT_PROTOTYPES 1
#include <GL/gl.h>
#include <GL/glext.h>
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "wlnByteOrder.h"
#include "wlnOpTables.h"
#include "wlnSizes.h"

namespace {

// One call and what it must give. The lambda widens the result to long, so helpers with different
// return types fit one table; message is compared whole, and null means that nothing may be
// printed.
struct SizeCase {
    const char* name;
    std::function<long()> call;
    long want;
    const char* message;  // the start of the line on standard error, or null
};

TEST(SizeHelpers, Table) {
    // Unknown values have fallbacks that differ by helper: 1 for wln_glGet_veclen and the
    // component count, 0 for light, material and pixel-map lengths, -1 for the two map queries, 4
    // for a type size. Some messages print the value in hex and others in decimal: GL_EMISSION,
    // 0x1600, shows as 5632.
    const SizeCase cases[] = {
        {"veclen GL_VIEWPORT", [] { return long(wln_glGet_veclen(GL_VIEWPORT)); }, 4, nullptr},
        {"veclen GL_MODELVIEW_MATRIX", [] { return long(wln_glGet_veclen(GL_MODELVIEW_MATRIX)); }, 16, nullptr},
        {"veclen GL_TRANSPOSE_COLOR_MATRIX", [] { return long(wln_glGet_veclen(0x84E6)); }, 16, nullptr},
        {"veclen GL_DEPTH_RANGE", [] { return long(wln_glGet_veclen(GL_DEPTH_RANGE)); }, 2, nullptr},
        {"veclen GL_CURRENT_NORMAL", [] { return long(wln_glGet_veclen(GL_CURRENT_NORMAL)); }, 3, nullptr},
        {"veclen 0x0B01", [] { return long(wln_glGet_veclen(0x0B01)); }, 1, nullptr},
        {"veclen first of a range", [] { return long(wln_glGet_veclen(0x0D10)); }, 1, nullptr},
        {"veclen last of a range", [] { return long(wln_glGet_veclen(0x0D1F)); }, 1, nullptr},
        {"veclen last known", [] { return long(wln_glGet_veclen(0x19262)); }, 1, nullptr},
        {"veclen 0x8660 map attribute", [] { return long(wln_glGet_veclen(0x8660)); }, 4, nullptr},
        {"veclen unknown 0x0001", [] { return long(wln_glGet_veclen(0x0001)); }, 1,
         "Attention WLN: Unknown GLenum in wln_glGet_veclen: 0x1\n"},
        {"veclen unknown between ranges", [] { return long(wln_glGet_veclen(0x0B0A)); }, 1,
         "Attention WLN: Unknown GLenum in wln_glGet_veclen: 0xB0A\n"},
        {"light GL_POSITION", [] { return long(wln_light_vector_length(GL_POSITION)); }, 4, nullptr},
        {"light GL_SPOT_DIRECTION", [] { return long(wln_light_vector_length(GL_SPOT_DIRECTION)); }, 3, nullptr},
        {"light GL_QUADRATIC_ATTENUATION", [] { return long(wln_light_vector_length(GL_QUADRATIC_ATTENUATION)); }, 1,
         nullptr},
        {"light unknown", [] { return long(wln_light_vector_length(GL_EMISSION)); }, 0,
         "Attention WLN: Unknown GLenum in wln_light_vector_length: 5632\n"},
        {"material GL_EMISSION", [] { return long(wln_get_material_vec_len(GL_EMISSION)); }, 4, nullptr},
        {"material GL_COLOR_INDEXES", [] { return long(wln_get_material_vec_len(GL_COLOR_INDEXES)); }, 3, nullptr},
        {"material GL_AMBIENT_AND_DIFFUSE is no query",
         [] { return long(wln_get_material_vec_len(GL_AMBIENT_AND_DIFFUSE)); }, 0,
         "Attention WLN: Unknown material in wln_get_material_vec_len: 5634\n"},
        {"map dim GL_MAP1_INDEX", [] { return long(wln_glGetMap_map_dim(GL_MAP1_INDEX)); }, 1, nullptr},
        {"map dim GL_MAP2_VERTEX_4", [] { return long(wln_glGetMap_map_dim(GL_MAP2_VERTEX_4)); }, 2, nullptr},
        {"map dim attribute map 2", [] { return long(wln_glGetMap_map_dim(0x867F)); }, 2, nullptr},
        {"map dim unknown", [] { return long(wln_glGetMap_map_dim(GL_VIEWPORT)); }, -1,
         "Attention WLN: Unknown map in wln_glGetMap_map_dim: 2978\n"},
        {"point dim GL_MAP2_INDEX", [] { return long(wln_glGetMap_control_point_dim(GL_MAP2_INDEX)); }, 1, nullptr},
        {"point dim GL_MAP2_NORMAL", [] { return long(wln_glGetMap_control_point_dim(GL_MAP2_NORMAL)); }, 3, nullptr},
        {"point dim GL_MAP1_TEXTURE_COORD_2",
         [] { return long(wln_glGetMap_control_point_dim(GL_MAP1_TEXTURE_COORD_2)); }, 2, nullptr},
        {"point dim attribute map", [] { return long(wln_glGetMap_control_point_dim(0x8665)); }, 4, nullptr},
        {"point dim unknown", [] { return long(wln_glGetMap_control_point_dim(0x0DA0)); }, -1,
         "Attention WLN: Unknown map in wln_glGetMap_control_point_dim: 3488\n"},
        {"components GL_RGBA", [] { return long(kelWlnFormatComponents(GL_RGBA, "t")); }, 4, nullptr},
        {"components GL_LUMINANCE_ALPHA", [] { return long(kelWlnFormatComponents(GL_LUMINANCE_ALPHA, "t")); }, 2,
         nullptr},
        {"components GL_RG", [] { return long(kelWlnFormatComponents(GL_RG, "t")); }, 2, nullptr},
        {"components GL_RG_INTEGER", [] { return long(kelWlnFormatComponents(GL_RG_INTEGER, "t")); }, 2, nullptr},
        {"components GL_DEPTH_COMPONENT24", [] { return long(kelWlnFormatComponents(GL_DEPTH_COMPONENT24, "t")); }, 3,
         nullptr},
        {"components GL_BGRA_INTEGER", [] { return long(kelWlnFormatComponents(GL_BGRA_INTEGER, "t")); }, 4, nullptr},
        {"components unknown", [] { return long(kelWlnFormatComponents(0x1234, "someCaller")); }, 1,
         "Attention WLN: **** UNKNOWN FORMAT IN someCaller: 0x1234 **** \n"},
        {"type GL_HALF_FLOAT", [] { return long(kelWlnTypeSize(GL_HALF_FLOAT, "t")); }, 2, nullptr},
        {"type GL_3_BYTES", [] { return long(kelWlnTypeSize(GL_3_BYTES, "t")); }, 3, nullptr},
        {"type GL_DOUBLE", [] { return long(kelWlnTypeSize(GL_DOUBLE, "t")); }, 8, nullptr},
        {"type GL_BITMAP", [] { return long(kelWlnTypeSize(GL_BITMAP, "t")); }, 1, nullptr},
        {"type GL_UNSIGNED_SHORT_1_5_5_5_REV", [] { return long(kelWlnTypeSize(GL_UNSIGNED_SHORT_1_5_5_5_REV, "t")); },
         2, nullptr},
        {"type GL_UNSIGNED_INT_5_9_9_9_REV", [] { return long(kelWlnTypeSize(GL_UNSIGNED_INT_5_9_9_9_REV, "t")); }, 4,
         nullptr},
        {"type GL_FLOAT_32_UNSIGNED_INT_24_8_REV",
         [] { return long(kelWlnTypeSize(GL_FLOAT_32_UNSIGNED_INT_24_8_REV, "t")); }, 8, nullptr},
        {"type unknown", [] { return long(kelWlnTypeSize(0x1410, "theCaller")); }, 4,
         "Attention WLN: **** UNKNOWN TYPE IN theCaller: 0x1410 **** \n"},
        {"pixel GL_RGBA GL_UNSIGNED_BYTE", [] { return long(kelWlnPixelSize(GL_RGBA, GL_UNSIGNED_BYTE)); }, 4, nullptr},
        {"pixel GL_RGB GL_FLOAT", [] { return long(kelWlnPixelSize(GL_RGB, GL_FLOAT)); }, 12, nullptr},
        {"pixel GL_BGRA GL_UNSIGNED_INT_8_8_8_8_REV",
         [] { return long(kelWlnPixelSize(GL_BGRA, GL_UNSIGNED_INT_8_8_8_8_REV)); }, 4, nullptr},
        {"pixel GL_RGB GL_UNSIGNED_SHORT_5_6_5", [] { return long(kelWlnPixelSize(GL_RGB, GL_UNSIGNED_SHORT_5_6_5)); },
         2, nullptr},
        {"pixel GL_RG GL_HALF_FLOAT", [] { return long(kelWlnPixelSize(GL_RG, GL_HALF_FLOAT)); }, 4, nullptr},
        {"pixel unknown type", [] { return long(kelWlnPixelSize(GL_RGBA, 0x1410)); }, 16,
         "Attention WLN: **** UNKNOWN TYPE IN kelWlnPixelSize: 0x1410 **** \n"},
        {"pixel map unknown", [] { return long(wln_get_pixel_map_length(GL_VIEWPORT)); }, 0,
         "Attention WLN: Unknown map in wln_get_pixel_map_length: 2978\n"},
    };
    // A pixel is components times type size, so GL_RGB with GL_FLOAT is 3 * 4 = 12, and an unknown
    // type counts as 4 bytes, giving 4 * 4 = 16 for GL_RGBA. A packed type holds the whole pixel:
    // GL_UNSIGNED_SHORT_5_6_5 stays 2 for three components.
    for (const SizeCase& c : cases) {
        SCOPED_TRACE(c.name);
        testing::internal::CaptureStderr();
        long got = c.call();
        std::string err = testing::internal::GetCapturedStderr();
        EXPECT_EQ(got, c.want);
        // A case without a message expects empty output, so a stray warning for a known value
        // fails as well.
        EXPECT_EQ(err, c.message ? c.message : "");
    }
}

// The GL type sizes above are the ones the stream conversions use: half
// floats and packed types are reversed by their own width.
TEST(SizeHelpers, StreamConversionOfTypedElements) {
    // in is the element bytes as they arrive and out the same bytes after the in-place conversion;
    // count is in elements, so two half floats are 4 bytes.
    struct Case {
        const char* name;
        unsigned type;
        int count;
        std::vector<unsigned char> in, out;
    };
    // Size alone does not settle the reversal: GL_DOUBLE and GL_FLOAT_32_UNSIGNED_INT_24_8_REV are
    // both 8 bytes, but the first is reversed as one unit and the second as two 4-byte words.
    // GL_3_BYTES is passed over unchanged.
    const Case cases[] = {
        {"GL_HALF_FLOAT", GL_HALF_FLOAT, 2, {1, 2, 3, 4}, {2, 1, 4, 3}},
        {"GL_UNSIGNED_SHORT_5_6_5", GL_UNSIGNED_SHORT_5_6_5, 1, {1, 2}, {2, 1}},
        {"GL_UNSIGNED_INT_8_8_8_8", GL_UNSIGNED_INT_8_8_8_8, 1, {1, 2, 3, 4}, {4, 3, 2, 1}},
        {"GL_FLOAT_32_UNSIGNED_INT_24_8_REV: two words",
         GL_FLOAT_32_UNSIGNED_INT_24_8_REV,
         1,
         {1, 2, 3, 4, 5, 6, 7, 8},
         {4, 3, 2, 1, 8, 7, 6, 5}},
        {"GL_DOUBLE", GL_DOUBLE, 1, {1, 2, 3, 4, 5, 6, 7, 8}, {8, 7, 6, 5, 4, 3, 2, 1}},
        {"GL_3_BYTES stay", GL_3_BYTES, 1, {1, 2, 3}, {1, 2, 3}},
    };
    // The swap setting is global, so it is saved here and restored after the loop for the tests
    // that follow.
    int saved = needswap;
    setNeedSwap(1);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A copy, because the conversion writes over its input and the case is const.
        std::vector<unsigned char> buf = c.in;
        char* p = reinterpret_cast<char*>(buf.data());
        // The second argument is the end of the readable bytes. The cursor is taken by reference
        // and advanced over the elements, which the next check relies on.
        ASSERT_TRUE(__DecodeGLTypeInPlace(p, p + buf.size(), c.count, c.type));
        EXPECT_EQ(p, reinterpret_cast<char*>(buf.data()) + buf.size());
        EXPECT_EQ(buf, c.out);
    }
    needswap = saved;
}

TEST(SizeHelpers, ReadUint32Swapped) {
    int saved = needswap;
    setNeedSwap(1);
    // Reversed, the bytes 00 00 01 02 make 0x00000102, or 258; a little-endian host reading them
    // as they stand would get 0x02010000.
    char bytes[] = {0, 0, 1, 2};
    char* p = bytes;
    kelUINT32 v = 0;
    ASSERT_TRUE(wln_read_uint32(p, bytes + 4, &v));
    EXPECT_EQ(v, 0x102u);
    EXPECT_EQ(p, bytes + 4);
    needswap = saved;
}

// GL may write more values than the wire carries: the room is at least 16
// values, and for the compressed formats as many as GL says it has.
GLint gFormats = 0;
void fakeGetIntegerv(GLenum pname, GLint* out) {
    if (pname == GL_NUM_COMPRESSED_TEXTURE_FORMATS) *out = gFormats;
}

TEST(SizeHelpers, WriteRoom) {
    // The helper asks GL through the system table and not glOpTable, so the fake goes there. The
    // table is shared by the process, hence the saved entry put back at the end.
    wlnProc saved = system_glOpTable[wlnOp_glGetIntegerv];
    system_glOpTable[wlnOp_glGetIntegerv] = reinterpret_cast<wlnProc>(&fakeGetIntegerv);
    // The room is the largest of 16, the wire's count and, for the compressed formats, GL's own
    // number: 40 formats give 40.
    gFormats = 40;
    EXPECT_EQ(wlnGLWriteRoom(GL_COMPRESSED_TEXTURE_FORMATS, 4), 40u);
    // Three formats stay below the minimum of 16.
    gFormats = 3;
    EXPECT_EQ(wlnGLWriteRoom(GL_COMPRESSED_TEXTURE_FORMATS, 4), 16u);
    // A negative count must not be turned into a huge unsigned room; it falls back to 16.
    gFormats = -5;
    EXPECT_EQ(wlnGLWriteRoom(GL_COMPRESSED_TEXTURE_FORMATS, 4), 16u);
    EXPECT_EQ(wlnGLWriteRoom(GL_VIEWPORT, 4), 16u);
    // A wire count of 20 is above the minimum and is kept as it is.
    EXPECT_EQ(wlnGLWriteRoom(GL_MODELVIEW_MATRIX, 20), 20u);
    system_glOpTable[wlnOp_glGetIntegerv] = saved;
}

// The stretches of memory an image's runs cover: each byte once, runs that
// overlap or touch joined, so that an image whose rows or images overlap a
// million times is one stretch rather than a million of a million.
TEST(SizeHelpers, PixelStretches) {
    using Stretches = std::vector<std::pair<long long, long long>>;
    // want lists the stretches as pairs of byte offset and length, in rising order.
    struct Case {
        const char* name;
        long long width, height, depth;
        wlnPixelStore store;
        bool threeD;
        Stretches want;
    };
    constexpr long long kMillion = 1 << 20;
    // Offsets follow from 4-byte pixels. For rows apart, a row length of 4 pixels gives a pitch of
    // 16, and skipping one row and one pixel starts at 16 + 4 = 20, then 36 and 52. For images
    // apart, an image height of 2 rows of 4 bytes gives 8 per image, and one skipped image starts
    // at 8.
    const Case cases[] = {
        {"rows apart", 2, 3, 1, {4, 4, 1, 1, 0, 0}, false, {{20, 8}, {36, 8}, {52, 8}}},
        {"rows touching", 2, 3, 1, {4, 0, 0, 0, 0, 0}, false, {{0, 24}}},
        {"rows overlapping a million times",
         kMillion,
         kMillion,
         1,
         {4, 1, 0, 0, 0, 0},
         false,
         {{0, (kMillion - 1) * 4 + kMillion * 4}}},
        {"images apart", 1, 1, 3, {4, 0, 0, 0, 2, 1}, true, {{8, 4}, {16, 4}, {24, 4}}},
        {"images overlapping a million times",
         1,
         kMillion,
         kMillion,
         {4, 0, 0, 0, 1, 0},
         true,
         {{0, (2 * kMillion - 1) * 4}}},
    };
    // For overlapping rows the last one starts at (1048576 - 1) * 4 and runs 1048576 * 4 bytes.
    // For overlapping images, rows and images both advance by 4 bytes, so the last pixel starts at
    // 2 * 1048575 * 4 = 8388600 and the single stretch ends at 8388604.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const wlnPixelRows rows =
            wlnPixelLayout(c.width, c.height, c.depth, GL_RGBA, GL_UNSIGNED_BYTE, c.store, c.threeD);
        Stretches got;
        rows.forEachStretch([&](long long at, long long bytes) { got.emplace_back(at, bytes); });
        EXPECT_EQ(got, c.want);
        // end() is one past the last byte covered, such as 52 + 8 = 60 for the rows apart.
        EXPECT_EQ(rows.end(), c.want.back().first + c.want.back().second);
    }
}

}  // namespace
