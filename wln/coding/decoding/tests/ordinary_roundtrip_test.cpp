// Every ordinary decoder, in both byte orders and both pointer widths: the
// bytes consumed are the layout's, exactly one slot (its own) is called, every
// scalar arrives bit for bit and every array as a pointer into the buffer
// holding the values in our byte order.
#define GL_GLEXT_PROTOTYPES 1
#include <GL/gl.h>
#include <GL/glext.h>

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <tuple>
#include <vector>

#include "wlnDecoderTemplate.h"
#include "wlnRecordingTable.h"
#include "wlnStreamEncoder.h"

namespace {

using wlntest::recordedCalls;
using wlntest::StreamEncoder;

// Values the tables know, with their value counts, chosen independently of the
// decoder's tables.
struct KnownPname {
    // GL enum value written to the stream as the pname argument.
    unsigned pname;
    // Number of elements the array must carry for that pname, which becomes the length of the
    // expected data.
    int count;
};
// Both uses of a table go through here: writeOne sends the pname and count() sizes the array, so
// the two must agree. For PNAME_LIGHT the stream gets GL_SPOT_DIRECTION followed by 3 elements.
KnownPname knownPname(wln::PnameTable t) {
    switch (t) {
    case wln::PNAME_FOG:
        return {GL_FOG_COLOR, 4};
    case wln::PNAME_LIGHT_MODEL:
        return {GL_LIGHT_MODEL_AMBIENT, 4};
    case wln::PNAME_LIGHT:
        return {GL_SPOT_DIRECTION, 3};
    case wln::PNAME_MATERIAL:
        return {GL_COLOR_INDEXES, 3};
    case wln::PNAME_TEX_ENV:
        return {GL_TEXTURE_ENV_COLOR, 4};
    case wln::PNAME_TEX_GEN:
        return {GL_EYE_PLANE, 4};
    case wln::PNAME_TEX_PARAMETER:
        return {GL_TEXTURE_BORDER_COLOR, 4};
    case wln::PNAME_CONVOLUTION:
        return {GL_CONVOLUTION_FILTER_BIAS, 4};
    case wln::PNAME_POINT:
        return {GL_POINT_DISTANCE_ATTENUATION, 3};
    case wln::PNAME_POINT_NV:
        return {GL_POINT_SPRITE_R_MODE_NV, 1};
    }
    // A table without a case yields pname 0 and an empty expected array, so a new table needs its
    // own entry above.
    return {0, 0};
}

// Asymmetric bit patterns: a value swapped as two halves or not at all fails.
// Floating-point values include -0.0, a denormal and a signalling NaN.
uint64_t pattern(int size, int seed) {
    // The seed picks an entry by its low two bits, and for 4-byte values bit 2 also flips some low
    // bits. Seed 6 gives 0x7f800001 ^ 0x00010203 = 0x7f810202, still a signalling NaN.
    static const uint32_t f32[] = {0x80000000u, 0x00000001u, 0x7f800001u, 0x3f812345u};
    static const uint64_t f64[] = {0x8000000000000000ull, 0x0000000000000001ull, 0x7ff0000000000001ull,
                                   0x0102030405060708ull};
    switch (size) {
    case 1:
        // The top bit is set in the 1-byte and 2-byte patterns, so widening with the wrong
        // signedness shows up.
        return 0x80u | (seed & 0x7f);
    case 2:
        return 0x8102u + seed;
    case 4:
        return f32[seed & 3] ^ ((seed & 4) ? 0x00010203u : 0);
    default:
        return f64[seed & 3];
    }
}

// What one parameter should look like when the recorded call is inspected. Scalars use bits and
// size, arrays use offset and data.
struct Expected {
    bool pointer = false;
    uint64_t bits = 0;
    int size = 0;
    long offset = 0;                  // pointer: offset of the data in the buffer
    std::vector<unsigned char> data;  // pointer: elements in our byte order
};

template <int Op, class Fn, class Lay>
struct Case;

// Splits a GL function's pointer type into its parameters and pairs them with the layout's
// annotations, so that the stream and the expectations come from the same signature.
template <int Op, class R, class... A, class... Ann>
struct Case<Op, R (*)(A...), wln::Layout<Ann...>> {
    using Args = std::tuple<A...>;

    // Writes the command's arguments and the expectations; returns false when
    // the layout cannot be sampled.
    static void write(StreamEncoder& e, std::vector<Expected>& ex) {
        std::vector<int64_t> values(sizeof...(A), 0);
        writeAll(e, ex, values, std::index_sequence_for<A...>{});
    }

    // The comma fold runs left to right, which keeps the stream in parameter order and fills
    // values before later arrays read them.
    template <std::size_t... I>
    static void writeAll(StreamEncoder& e, std::vector<Expected>& ex, std::vector<int64_t>& values,
                         std::index_sequence<I...>) {
        (writeOne<I>(e, ex, values), ...);
    }

    // Parameter I is the count of a counted array or byte block, or the pname of
    // a pname table.
    template <int I, class X>
    static constexpr bool countOf(X*) {
        // Fallback for annotations that name no count; partial ordering prefers the overloads
        // below where they match. The pointer arguments are null and serve only to carry a type.
        return false;
    }
    template <int I, int J, int C, int M>
    static constexpr bool countOf(wln::Counted<J, C, M>*) {
        return C == I;
    }
    template <int I, int J, int C>
    static constexpr bool countOf(wln::Bytes<J, C>*) {
        return C == I;
    }
    template <int I, class X>
    static constexpr int pnameTableOf(X*) {
        return -1;
    }
    template <int I, int J, int P, wln::PnameTable T>
    static constexpr int pnameTableOf(wln::Pname<J, P, T>*) {
        return P == I ? T : -1;
    }

    template <int I>
    static constexpr bool isCount() {
        return (countOf<I>(static_cast<Ann*>(nullptr)) || ...);
    }
    template <int I>
    static constexpr int pnameTable() {
        int t = -1;
        ((t = pnameTableOf<I>(static_cast<Ann*>(nullptr)) >= 0 ? pnameTableOf<I>(static_cast<Ann*>(nullptr)) : t), ...);
        return t;
    }

    // These overloads give the number of elements an array carries, chosen by its annotation type.
    template <int I, int N>
    static int64_t count(wln::Fixed<I, N>*, const std::vector<int64_t>&) {
        return N;
    }
    template <int I, int C, int M>
    static int64_t count(wln::Counted<I, C, M>*, const std::vector<int64_t>& v) {
        // The count is in groups of M elements: a sampled count of 3 with M = 4 makes 12 elements.
        return v[C] * M;
    }
    template <int I, int C>
    static int64_t count(wln::Bytes<I, C>*, const std::vector<int64_t>& v) {
        return v[C];
    }
    template <int I, int P, wln::PnameTable T>
    static int64_t count(wln::Pname<I, P, T>*, const std::vector<int64_t>&) {
        return knownPname(T).count;
    }

    template <std::size_t I>
    static void writeOne(StreamEncoder& e, std::vector<Expected>& ex, std::vector<int64_t>& values) {
        using T = std::tuple_element_t<I, Args>;
        Expected x;
        if constexpr (std::is_pointer_v<T>) {
            using An = typename wln::FindAnn<static_cast<int>(I), Ann...>::type;
            constexpr int esize = wln::elementSizeOf<T>();
            int64_t n = count(static_cast<An*>(nullptr), values);
            x.pointer = true;
            // An offset is kept instead of an address because the buffer can still move while it
            // grows. It is taken before the first element is written.
            x.offset = e.size();
            for (int64_t k = 0; k < n; ++k) {
                // Stepping the seed with k makes neighbouring elements differ, so a wrong stride
                // or order is caught.
                uint64_t bits = pattern(esize, static_cast<int>(Op + I + k));
                unsigned char b[8];
                std::memcpy(b, &bits, 8);
                x.data.insert(x.data.end(), b, b + esize);
                if (esize == 1)
                    e.raw(b, 1);
                else
                    e.word(b, esize);
            }
        } else {
            int64_t value;
            if constexpr (isCount<static_cast<int>(I)>()) {
                // A small non-zero count. A pattern such as 0x80000000 would ask for more than two
                // billion elements.
                value = 3;
            } else if constexpr (pnameTable<static_cast<int>(I)>() >= 0) {
                value = knownPname(static_cast<wln::PnameTable>(pnameTable<static_cast<int>(I)>())).pname;
            } else if constexpr (wln::isPointerSized<T>) {
                // Both values fit in 4 bytes, so the expectation is the same for either stream
                // width. Narrowed to 4 bytes, -0x1234567 is 0xFEDCBA99 and must arrive in an
                // 8-byte parameter as 0xFFFFFFFFFEDCBA99.
                value = (Op & 1) ? -0x1234567 : 0x7234567;  // negative: sign extension
            } else {
                value = static_cast<int64_t>(pattern(sizeof(T), static_cast<int>(Op * 7 + I)));
            }
            values[I] = value;
            if constexpr (wln::isPointerSized<T>) {
                e.ptr(value);
                // The expectation has the width of the host's own type, whatever width the stream
                // field has.
                T v = static_cast<T>(value);
                std::memcpy(&x.bits, &v, sizeof v);
            } else {
                // Handled as an integer of its size: an x87 load of a float would
                // already change a signalling NaN here (i386).
                typename wln::UIntOf<sizeof(T)>::type v;
                uint64_t bits = static_cast<uint64_t>(value);
                std::memcpy(&v, &bits, sizeof v);
                std::memcpy(&x.bits, &v, sizeof v);
                if (sizeof(T) == 1)
                    e.raw(&v, 1);
                else
                    e.word(&v, sizeof v);
            }
            x.size = sizeof(T);
        }
        ex.push_back(std::move(x));
    }
};

// The plain function pointer hides the differing Case types, so one loop can run them all.
struct OpCase {
    int op;
    const char* name;
    void (*write)(StreamEncoder&, std::vector<Expected>&);
};

// Pastes the row's kind into a macro name. Only ORDINARY produces an initializer, with its own
// trailing comma; the other kinds expand to nothing and leave no gap in the array.
#define WLN_CASE(fam, kind, stub, op, name, ...) WLN_CASE_##kind(op, name, __VA_ARGS__)
// The signature comes from the GL headers through decltype, not from the opcode table, so a layout
// that disagrees with the prototype is exposed. This needs the extension prototypes to be
// declared.
#define WLN_CASE_ORDINARY(op, name, ...) {op, #name, &Case<op, decltype(&::name), ::wln::Layout<__VA_ARGS__>>::write},
#define WLN_CASE_CLAIMED(...)
#define WLN_CASE_FORWARD(...)
#define WLN_CASE_STUB(...)
#define WLN_OP(unit, op, name, fam, target, b4, b8, ...) WLN_FAMILY_ROW_##fam(WLN_CASE, op, name, __VA_ARGS__)
const OpCase kCases[] = {
#include "opcodes.def"
};
#undef WLN_OP

struct Variant {
    bool reversed;
    int width;
};

// GoogleTest builds a new fixture for each parameter, so the recording table lives exactly as long
// as one run of the test body.
class OrdinaryRoundTrip : public ::testing::TestWithParam<Variant> {
protected:
    wlntest::ScopedRecordingTable recording_;
};

TEST_P(OrdinaryRoundTrip, EveryOrdinaryDecoder) {
    const Variant v = GetParam();
    setNeedSwap(v.reversed);
    const glWrapper* decoders = wlnOrdinaryDecoders(v.width);
    // Rows of other kinds vanish silently from kCases, so the fixed total catches a row that
    // changes kind or gets lost.
    EXPECT_EQ(sizeof(kCases) / sizeof(kCases[0]), 814u);
    for (const OpCase& c : kCases) {
        SCOPED_TRACE(c.name);
        StreamEncoder e(v.reversed, v.width);
        std::vector<Expected> ex;
        c.write(e, ex);
        // Asks for the spare capacity to be released, so that a memory checker can notice a read
        // just past the end. It must come before e.data() is taken, as the storage may move.
        e.buffer().shrink_to_fit();
        recordedCalls().clear();
        ASSERT_NE(decoders[c.op], nullptr);
        char* end = e.data() + e.size();
        EXPECT_EQ(decoders[c.op](e.data(), end), end);
        // ASSERT, not EXPECT, because the next line indexes the first call; the argument count
        // below is asserted for the same reason.
        ASSERT_EQ(recordedCalls().size(), 1u);
        const auto& call = recordedCalls()[0];
        EXPECT_EQ(call.op, c.op);
        ASSERT_EQ(call.args.size(), ex.size());
        for (size_t i = 0; i < ex.size(); ++i) {
            SCOPED_TRACE(i);
            ASSERT_EQ(call.args[i].pointer, ex[i].pointer);
            if (ex[i].pointer) {
                EXPECT_EQ(call.args[i].address, e.data() + ex[i].offset);
                EXPECT_EQ(call.args[i].data, ex[i].data);
            } else {
                EXPECT_EQ(call.args[i].size, ex[i].size);
                // Bits are compared instead of floating-point values, since a NaN never equals
                // itself and -0.0 equals 0.0.
                EXPECT_EQ(call.args[i].bits, ex[i].bits) << std::hex << call.args[i].bits << " vs " << ex[i].bits;
            }
        }
    }
}

INSTANTIATE_TEST_SUITE_P(ByteOrderAndWidth, OrdinaryRoundTrip,
                         ::testing::Values(Variant{false, 4}, Variant{false, 8}, Variant{true, 4}, Variant{true, 8}),
                         [](const auto& info) {
                             // Builds names such as Reversed32BitPointers from width 4, using only
                             // characters GoogleTest accepts in a test name.
                             return std::string(info.param.reversed ? "Reversed" : "Native") +
                                    std::to_string(info.param.width * 8) + "BitPointers";
                         });

// The pointer-sized fields: 20 and 28 bytes for glBindBufferRangeNV, an offset
// of 0x100 from a host of the other byte order arriving as 0x100.
class PointerSizedFields : public ::testing::Test {
protected:
    wlntest::ScopedRecordingTable recording_;
};

TEST_F(PointerSizedFields, WidthAndValue) {
    for (int width : {4, 8}) {
        StreamEncoder e(true, width);
        e.u32(GL_TRANSFORM_FEEDBACK_BUFFER_NV).u32(1).u32(2).ptr(0x100).ptr(0x40);
        // Three 4-byte words make 12 bytes, and the two pointer-sized fields add 8 or 16.
        EXPECT_EQ(e.size(), width == 4 ? 20 : 28);
        setNeedSwap(1);
        recordedCalls().clear();
        EXPECT_EQ(wlnOrdinaryDecoders(width)[1314](e.data(), e.data() + e.size()), e.data() + e.size());
        ASSERT_EQ(recordedCalls().size(), 1u);
        // Without the swap, a 4-byte 0x100 would read as 0x10000.
        EXPECT_EQ(recordedCalls()[0].args[3].bits, 0x100u);
        EXPECT_EQ(recordedCalls()[0].args[4].bits, 0x40u);
    }
}

}  // namespace
