#define GL_GLEXT_PROTOTYPES 1
#include <GL/gl.h>
#include <GL/glext.h>

#include "wlnRecordingTable.h"

#include <cstring>
#include <tuple>

#include "wlnDecoderTemplate.h"

namespace wlntest {

std::vector<RecordedCall>& recordedCalls() {
  static std::vector<RecordedCall> calls;
  return calls;
}

namespace {

template <class T>
int64_t countValue(T v) {
  return v > 0 ? static_cast<int64_t>(v) : 0;
}

// Number of elements behind a pointer parameter, by its layout annotation.
template <class Tuple, int I, int N>
int64_t elementCount(wln::Fixed<I, N>*, const Tuple&) { return N; }
template <class Tuple, int I, int C, int M>
int64_t elementCount(wln::Counted<I, C, M>*, const Tuple& t) { return countValue(std::get<C>(t)) * M; }
template <class Tuple, int I, int C>
int64_t elementCount(wln::Bytes<I, C>*, const Tuple& t) { return countValue(std::get<C>(t)); }
template <class Tuple, int I, int P, wln::PnameTable T>
int64_t elementCount(wln::Pname<I, P, T>*, const Tuple& t) {
  int k = wln::pnameValueCount(T, static_cast<unsigned>(std::get<P>(t)));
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
      int64_t n = elementCount(static_cast<An*>(nullptr), t);
      const unsigned char* p = static_cast<const unsigned char*>(r.address);
      if (p != nullptr) r.data.assign(p, p + n * esize);
    } else {
      const auto& v = std::get<I>(t);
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
  recordedCalls().push_back(c);
}

}  // namespace

#define wlnF(i, n) ::wln::Fixed<i, n>
#define wlnC(i, c, m) ::wln::Counted<i, c, m>
#define wlnB(i, c) ::wln::Bytes<i, c>
#define wlnP(i, p, t) ::wln::Pname<i, p, ::wln::PNAME_##t>

namespace {

template <int Tag>
void fillTagged(wlnProc* table) {
#define WLN_OP(chunk, op, name, fam, target, b4, b8, ...) WLN_REC_##fam(op, name, __VA_ARGS__)
#define WLN_REC_ORD(op, name, ...) \
  table[op] = reinterpret_cast<wlnProc>(                                                \
      &Recorder<Tag, op, decltype(&::name), ::wln::Layout<__VA_ARGS__>>::call);
#define WLN_REC_OTHER(op, name, ...) table[op] = &recordBare<Tag, op>;
#define WLN_REC_PEND WLN_REC_OTHER
#define WLN_REC_STA WLN_REC_OTHER
#define WLN_REC_GLX WLN_REC_OTHER
#define WLN_REC_FWD WLN_REC_OTHER
#define WLN_REC_UNS WLN_REC_OTHER
#define WLN_REC_LOC WLN_REC_OTHER
#define WLN_REC_LOC1 WLN_REC_OTHER
#define WLN_REC_IGN WLN_REC_OTHER
#define WLN_REC_DIAG WLN_REC_OTHER
#define WLN_REC_FATAL WLN_REC_OTHER
#include "opcodes.def"
#undef WLN_OP
}

}  // namespace

void fillRecordingTable(wlnProc* table, int tag) {
  if (tag == 0) {
    fillTagged<0>(table);
  } else {
    fillTagged<1>(table);
  }
}

}  // namespace wlntest
