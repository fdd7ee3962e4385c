// The template of the ordinary decoders.
//
// An ordinary decoder's arguments lie on the stream in the order of its entry
// point's prototype, packed without alignment, each scalar at its wire width;
// the prototype comes from the system GL headers and only the pointer
// parameters need a layout annotation (opcodes.def):
//   Fixed<i, n>      n elements inline
//   Counted<i, c, m> (value of parameter c) * m elements, none when c <= 0
//   Bytes<i, c>      (value of parameter c) bytes, never swapped
//   Pname<i, p, T>   as many elements as pname table T gives parameter p
// Scalars are swapped into copies; arrays are swapped where they lie and handed
// to GL as pointers into the buffer. Nothing is read or swapped at or beyond
// the end of the buffer: a command that would pass it is reported and the rest
// of the buffer dropped.
#pragma once

#include <cstdio>
#include <tuple>
#include <type_traits>
#include <utility>

#include "kelTypes.h"
#include "wlnByteOrder.h"
#include "wlnDispatch.h"
#include "wlnOpTables.h"
#include "wlnPnameTables.h"

namespace wln {

constexpr int kNativeWidth = static_cast<int>(sizeof(void*));

template <int I, int N>
struct Fixed {};
template <int I, int C, int M>
struct Counted {};
template <int I, int C>
struct Bytes {};
template <int I, int P, PnameTable T>
struct Pname {};
template <class... A>
struct Layout {};

template <class A>
struct AnnIndex;
template <int I, int N>
struct AnnIndex<Fixed<I, N>> : std::integral_constant<int, I> {};
template <int I, int C, int M>
struct AnnIndex<Counted<I, C, M>> : std::integral_constant<int, I> {};
template <int I, int C>
struct AnnIndex<Bytes<I, C>> : std::integral_constant<int, I> {};
template <int I, int P, PnameTable T>
struct AnnIndex<Pname<I, P, T>> : std::integral_constant<int, I> {};

// The annotation of parameter I, or void.
template <int I, class... A>
struct FindAnn {
    using type = void;
};
template <int I, class A0, class... A>
struct FindAnn<I, A0, A...> {
    using type = std::conditional_t<AnnIndex<A0>::value == I, A0, typename FindAnn<I, A...>::type>;
};

// Pointer-sized stream fields: GLintptr and GLsizeiptr (long) and X handles
// (unsigned long) travel at the pointer width of the stream.
template <class T>
constexpr bool isPointerSized = std::is_same_v<T, long> || std::is_same_v<T, unsigned long>;

template <class T, int W>
constexpr int wireWidth = isPointerSized<T> ? W : static_cast<int>(sizeof(T));

template <int N>
struct UIntOf;
template <>
struct UIntOf<1> {
    using type = kelUINT8;
};
template <>
struct UIntOf<2> {
    using type = unsigned short;
};
template <>
struct UIntOf<4> {
    using type = kelUINT32;
};
template <>
struct UIntOf<8> {
    using type = kelUINT64;
};

// The i386 calling convention hands float and double arguments over on the
// stack, exactly like integers of the same size; but a value that passes
// through the x87 registers on the way loses the bit pattern of a signalling
// NaN. There, the decoders keep floating-point arguments as integers of their
// size and call the entry points with those, so that GL gets the stream's bits.
#if defined(__i386__)
constexpr bool kFloatArgsAsBits = true;
#else
constexpr bool kFloatArgsAsBits = false;
#endif

template <class T, bool = kFloatArgsAsBits&& std::is_floating_point_v<T>>
struct CallArgOf {
    using type = T;
};
template <class T>
struct CallArgOf<T, true> {
    using type = typename UIntOf<sizeof(T)>::type;
};
// Type in which an argument of type T travels from a decoder to the entry point.
template <class T>
using CallArg = typename CallArgOf<T>::type;

// Reads one scalar of type T at p; floating-point values keep their bits.
template <class T, int W>
inline T readScalar(const char* p, bool swap) {
    constexpr int N = wireWidth<T, W>;
    kelUINT64 bits = loadWord<N>(p, swap);
    if constexpr (isPointerSized<T>) {
        if constexpr (std::is_signed_v<T> && N < 8) {
            constexpr int shift = 64 - 8 * N;
            return static_cast<T>(static_cast<kelINT64>(bits << shift) >> shift);
        } else {
            return static_cast<T>(bits);
        }
    } else {
        static_assert(sizeof(T) == N, "scalar of unexpected width");
        typename UIntOf<N>::type word = static_cast<typename UIntOf<N>::type>(bits);
        T value;
        std::memcpy(&value, &word, sizeof value);
        return value;
    }
}

// Size of the elements behind a pointer parameter; void data are bytes.
template <class T>
constexpr int elementSizeOf() {
    using E = std::remove_cv_t<std::remove_pointer_t<T>>;
    if constexpr (std::is_void_v<E>) {
        return 1;
    } else {
        return static_cast<int>(sizeof(E));
    }
}

template <class Fn>
struct HasPointerSized;
template <class R, class... A>
struct HasPointerSized<R (*)(A...)> : std::bool_constant<(isPointerSized<A> || ...)> {};

// Reports an unknown pname with the two lines of the GL 1.0 and 1.1 decoders
// ("pname") or of later ones ("param" and its position).
void reportUnknownPname(int op, int paramIndex, unsigned int pname);

template <int Op, int W, class Fn, class Lay>
struct Ordinary;

template <int Op, int W, class R, class... A, class... Ann>
struct Ordinary<Op, W, R (*)(A...), Layout<Ann...>> {
    using Fn = R (*)(CallArg<A>...);
    using Params = std::tuple<A...>;
    using Args = std::tuple<CallArg<A>...>;

    static char* decode(char* p, char* end) {
        Args args{};
        return run(p, end, args, std::index_sequence_for<A...>{});
    }

    // Argument bytes of a layout without variable parts, else -1.
    static constexpr int fixedBytes() { return fixedBytesOf(std::index_sequence_for<A...>{}); }

private:
    template <std::size_t... I>
    static constexpr int fixedBytesOf(std::index_sequence<I...>) {
        int sizes[] = {0, paramBytes<I>()...};
        int total = 0;
        for (int s : sizes) {
            if (s < 0) return -1;
            total += s;
        }
        return total;
    }

    template <std::size_t I>
    static constexpr int paramBytes() {
        using T = std::tuple_element_t<I, Params>;
        if constexpr (std::is_pointer_v<T>) {
            using An = typename FindAnn<static_cast<int>(I), Ann...>::type;
            return fixedElements(static_cast<An*>(nullptr)) < 0
                       ? -1
                       : fixedElements(static_cast<An*>(nullptr)) * elementSize<T>();
        } else {
            return wireWidth<T, W>;
        }
    }

    template <class T>
    static constexpr int elementSize() {
        return elementSizeOf<T>();
    }

    template <int I, int N>
    static constexpr int fixedElements(Fixed<I, N>*) {
        return N;
    }
    template <class X>
    static constexpr int fixedElements(X*) {
        return -1;
    }

    template <std::size_t... I>
    static char* run(char* p, [[maybe_unused]] char* end, [[maybe_unused]] Args& args, std::index_sequence<I...>) {
        [[maybe_unused]] const bool swap = needswap != 0;
        if (!(step<I>(p, end, args, swap) && ...)) {
            return nullptr;
        }
        reinterpret_cast<Fn>(glOpTable[Op])(std::get<I>(args)...);
        return p;
    }

    static bool overrun(kelINT64 needed, const char* p, const char* end) {
        wlnCommandOverrun(Op, needed, end - p);
        return false;
    }

    template <class T>
    static kelINT64 countOf(T value) {
        static_assert(std::is_integral_v<T>, "count parameter must be an integer");
        return value > 0 ? static_cast<kelINT64>(value) : 0;
    }

    template <int I, int N>
    static kelINT64 elements(Fixed<I, N>*, Args&, bool*) {
        return N;
    }
    template <int I, int C, int M>
    static kelINT64 elements(Counted<I, C, M>*, Args& args, bool*) {
        return countOf(std::get<C>(args)) * M;
    }
    template <int I, int C>
    static kelINT64 elements(Bytes<I, C>*, Args& args, bool* reversible) {
        *reversible = false;
        return countOf(std::get<C>(args));
    }
    template <int I, int P, PnameTable T>
    static kelINT64 elements(Pname<I, P, T>*, Args& args, bool*) {
        unsigned int pname = static_cast<unsigned int>(std::get<P>(args));
        int k = pnameValueCount(T, pname);
        if (k < 0) {
            reportUnknownPname(Op, P, pname);
            return -1;
        }
        return k;
    }

    template <std::size_t I>
    static bool step(char*& p, char* end, Args& args, bool swap) {
        using T = std::tuple_element_t<I, Params>;
        if constexpr (std::is_pointer_v<T>) {
            using An = typename FindAnn<static_cast<int>(I), Ann...>::type;
            static_assert(!std::is_void_v<An>, "pointer parameter without a layout annotation");
            constexpr int esize = elementSize<T>();
            bool reversible = true;
            kelINT64 n = elements(static_cast<An*>(nullptr), args, &reversible);
            if (n < 0) {
                // Unknown pname: no values on the stream; GL reads zeros, never the
                // bytes of the next command.
                std::get<I>(args) = reinterpret_cast<T>(const_cast<double*>(kPnameScratch));
                return true;
            }
            kelINT64 bytes = n * esize;
            if (bytes > end - p) {
                return overrun(bytes, p, end);
            }
            if (swap && reversible) {
                reverseElements(p, n, esize);
            }
            std::get<I>(args) = reinterpret_cast<T>(p);
            p += bytes;
            return true;
        } else {
            constexpr int N = wireWidth<T, W>;
            if (end - p < N) {
                return overrun(N, p, end);
            }
            std::get<I>(args) = readScalar<std::tuple_element_t<I, Args>, W>(p, swap);
            p += N;
            return true;
        }
    }
};

}  // namespace wln

// The layout annotations of opcodes.def, as the template's types.
#define wlnF(i, n) ::wln::Fixed<i, n>
#define wlnC(i, c, m) ::wln::Counted<i, c, m>
#define wlnB(i, c) ::wln::Bytes<i, c>
#define wlnP(i, p, t) ::wln::Pname<i, p, ::wln::PNAME_##t>
