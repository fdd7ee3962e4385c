// Builds, for each opcode, a function that appends its call to one shared list. fillTagged expands
// opcodes.def into table assignments: ordinary entry points get a Recorder with the real
// prototype, the others get recordBare. A Recorder uses the parameter's layout annotation to work
// out how much data lies behind a pointer and copies it during the call. ScopedRecordingTable
// installs such a table and later restores the globals it saved.
#define GL_GLEXT_PROTOTYPES 1
#include <GL/gl.h>
#include <GL/glext.h>

#include "wlnRecordingTable.h"

#include <algorithm>
#include <cstring>
#include <tuple>

#include "wlnByteOrder.h"
#include "wlnDecoderTemplate.h"
#include "wlnDispatch.h"

namespace wlntest {

std::vector<RecordedCall>& recordedCalls() {
    static std::vector<RecordedCall> calls;
    return calls;
}

namespace {

template <class T>
int64_t countValue(T v) {
    // A negative count becomes 0, so the copy length computed from it cannot be negative.
    return v > 0 ? static_cast<int64_t>(v) : 0;
}

// Number of elements behind a pointer parameter, by its layout annotation.
template <class Tuple, int I, int N>
int64_t elementCount(wln::Fixed<I, N>*, const Tuple&) {
    return N;
}
template <class Tuple, int I, int C, int M>
int64_t elementCount(wln::Counted<I, C, M>*, const Tuple& t) {
    // C is the index of the count argument and M the elements per count: a count of 3 with M = 4
    // gives 12 elements.
    return countValue(std::get<C>(t)) * M;
}
template <class Tuple, int I, int C>
int64_t elementCount(wln::Bytes<I, C>*, const Tuple& t) {
    return countValue(std::get<C>(t));
}
template <class Tuple, int I, int P, wln::PnameTable T>
int64_t elementCount(wln::Pname<I, P, T>*, const Tuple& t) {
    int k = wln::pnameValueCount(T, static_cast<unsigned>(std::get<P>(t)));
    // A pname without a positive value count yields no data; the pointer's address is still
    // recorded.
    return k > 0 ? k : 0;
}

template <int Tag, int Op, class Fn, class Lay>
struct Recorder;

template <int Tag, int Op, class R, class... A, class... Ann>
struct Recorder<Tag, Op, R (*)(A...), wln::Layout<Ann...>> {
    // Floating-point arguments arrive the way the decoders pass them (as their
    // bits on i386), so that the recording sees exactly what the stream held.
    using Args = std::tuple<wln::CallArg<A>...>;
    using Params = std::tuple<A...>;
    static R call(wln::CallArg<A>... a) {
        RecordedCall c;
        c.op = Op;
        c.table = Tag;
        Args t(a...);
        record(c, t, std::index_sequence_for<A...>{});
        recordedCalls().push_back(std::move(c));
        // A caller that expects a result gets a zero or null value.
        if constexpr (!std::is_void_v<R>) return R{};
    }
    template <std::size_t... I>
    static void record(RecordedCall& c, const Args& t, std::index_sequence<I...>) {
        (c.args.push_back(one<I>(t)), ...);
    }
    template <std::size_t I>
    static RecordedArg one(const Args& t) {
        using T = std::tuple_element_t<I, Params>;
        RecordedArg r;
        if constexpr (std::is_pointer_v<T>) {
            using An = typename wln::FindAnn<static_cast<int>(I), Ann...>::type;
            constexpr int esize = wln::elementSizeOf<T>();
            r.pointer = true;
            r.address = std::get<I>(t);
            // The null pointer is never read; its type alone selects the elementCount overload.
            int64_t n = elementCount(static_cast<An*>(nullptr), t);
            const unsigned char* p = static_cast<const unsigned char*>(r.address);
            // Copied now, because the caller may reuse its buffer after the call. A null pointer
            // leaves data empty.
            if (p != nullptr) r.data.assign(p, p + n * esize);
        } else {
            const auto& v = std::get<I>(t);
            // The type that carries the argument must be as wide as the declared one, or the copy
            // below would take the wrong bytes.
            static_assert(sizeof v == sizeof(T));
            r.size = sizeof(T);
            std::memcpy(&r.bits, &v, sizeof(T));
        }
        return r;
    }
};

template <int Tag, int Op>
void recordBare() {
    RecordedCall c;
    c.op = Op;
    c.table = Tag;
    // Only opcode and tag are kept; args stays empty.
    recordedCalls().push_back(c);
}

}  // namespace

namespace {

template <int Tag>
void fillTagged(wlnProc* table) {
// The row's kind picks the macro that fills the slot; the kinds other than ORDINARY all end in
// WLN_REC_OTHER.
#define WLN_REC(fam, kind, stub, op, name, ...) WLN_REC_##kind(op, name, __VA_ARGS__)
#define WLN_REC_ORDINARY(op, name, ...) \
    table[op] = reinterpret_cast<wlnProc>(&Recorder<Tag, op, decltype(&::name), ::wln::Layout<__VA_ARGS__>>::call);
#define WLN_REC_OTHER(op, name, ...) table[op] = &recordBare<Tag, op>;
#define WLN_REC_CLAIMED WLN_REC_OTHER
#define WLN_REC_FORWARD WLN_REC_OTHER
#define WLN_REC_STUB WLN_REC_OTHER
#define WLN_OP(unit, op, name, fam, target, b4, b8, ...) WLN_FAMILY_ROW_##fam(WLN_REC, op, name, __VA_ARGS__)
#include "opcodes.def"
#undef WLN_OP
}

}  // namespace

void fillRecordingTable(wlnProc* table, int tag) {
    // The tag is a template argument of the recorders, so the run-time value selects an
    // instantiation; anything but 0 is recorded as 1.
    if (tag == 0) {
        fillTagged<0>(table);
    } else {
        fillTagged<1>(table);
    }
}

ScopedRecordingTable::ScopedRecordingTable()
    : ops_(glOpTable, glOpTable + NUM_GL_FUNCTIONS),
      wrappers_(glWrappers, glWrappers + NUM_GL_FUNCTIONS),
      needswap_(needswap) {
    // The member initializers have saved the old tables by now; filling earlier would save the
    // recorders instead.
    fillRecordingTable(glOpTable);
    recordedCalls().clear();
}

ScopedRecordingTable::~ScopedRecordingTable() {
    std::copy(ops_.begin(), ops_.end(), glOpTable);
    std::copy(wrappers_.begin(), wrappers_.end(), glWrappers);
    needswap = needswap_;
    recordedCalls().clear();
}

}  // namespace wlntest
