// Evaluator maps (glMap1d, glMap1f, glMap2d, glMap2f) and glUnmapBuffer.
//
// A map call may come without its control points (points flag set): the
// application side then means the points of the last call of the same kind.
// Those arrived in a receive buffer that has gone back to the transport's pool
// since, so each decoder keeps its own copy of the last points it received.
//
// Hardest part: GL reads as many control points as order and stride say, not
// as many as the stream carried. A call whose points (carried or kept) are
// fewer than that is refused with a message, so that GL never reads past them.
#define GL_GLEXT_PROTOTYPES 1
#include <GL/gl.h>
#include <GL/glext.h>

#include <cstdio>
#include <cstring>
#include <vector>

#include "wlnAnswer.h"
#include "wlnClaims.h"
#include "wlnLocalRecords.h"
#include "wlnOpTables.h"
#include "wlnSizes.h"

namespace wln {

namespace {

// Values GL reads for one axis set: the last point starts at (order - 1) *
// stride and has k values. Zero when GL refuses the arguments without reading.
kelINT64 valuesRead(int k, const kelINT64* order, const kelINT64* stride, int axes) {
    if (k <= 0) return 0;
    kelINT64 last = 0;
    for (int a = 0; a < axes; ++a) {
        if (order[a] < 1 || stride[a] < k) return 0;
        last += (order[a] - 1) * stride[a];
    }
    return last + k;
}

template <class T>
struct Points {
    std::vector<T> values;
    bool any = false;  // a call has carried points
};

template <int Op, class T, int Axes>
char* decodeMap(char* p, char* end) {
    static Points<T> kept;
    ArgReader r(Op, p, end);
    kelUINT32 target = r.word();
    T domain[2 * Axes];
    kelINT64 stride[Axes], order[Axes];
    for (int a = 0; a < Axes; ++a) {
        domain[2 * a] = sizeof(T) == 8 ? static_cast<T>(r.f64()) : static_cast<T>(r.f32());
        domain[2 * a + 1] = sizeof(T) == 8 ? static_cast<T>(r.f64()) : static_cast<T>(r.f32());
        stride[a] = r.int32();
        order[a] = r.int32();
    }
    kelINT32 count = r.int32();
    kelUINT32 noPoints = r.word();
    const char* carried = noPoints == 0 ? r.elements(count, sizeof(T)) : nullptr;
    if (!r.ok()) return nullptr;

    if (noPoints == 0) {
        kelINT64 n = count > 0 ? count : 0;
        kept.values.resize(static_cast<size_t>(n));
        if (n > 0) std::memcpy(kept.values.data(), carried, static_cast<size_t>(n) * sizeof(T));
        kept.any = true;
    }
    const T* points = kept.any ? kept.values.data() : nullptr;
    kelINT64 needed = valuesRead(wln_glGetMap_control_point_dim(target), order, stride, Axes);
    if (needed > static_cast<kelINT64>(kept.values.size())) {
        fprintf(stderr, "Attention WLN: %s needs %lld control-point values, %s %lld; call dropped\n", opNames[Op],
                static_cast<long long>(needed), noPoints == 0 ? "the call carries" : "the last call carried",
                static_cast<long long>(kept.values.size()));
        return r.next();
    }
    if constexpr (Axes == 1) {
        reinterpret_cast<void (*)(GLenum, T, T, GLint, GLint, const T*)>(glOpTable[Op])(
            target, domain[0], domain[1], static_cast<GLint>(stride[0]), static_cast<GLint>(order[0]), points);
    } else {
        reinterpret_cast<void (*)(GLenum, T, T, GLint, GLint, T, T, GLint, GLint, const T*)>(glOpTable[Op])(
            target, domain[0], domain[1], static_cast<GLint>(stride[0]), static_cast<GLint>(order[0]), domain[2],
            domain[3], static_cast<GLint>(stride[1]), static_cast<GLint>(order[1]), points);
    }
    return r.next();
}

// glUnmapBuffer carries the buffer's new contents and re-specifies the buffer
// with them, the buffer's copy with it; the host's own glUnmapBuffer is never
// called.
char* decodeUnmapBuffer(char* p, char* end) {
    ArgReader r(wlnOp_glUnmapBuffer, p, end);
    kelUINT32 target = r.word();
    kelUINT32 size = r.word();
    kelUINT32 usage = r.word();
    const char* contents = r.bytes(size);
    if (!r.ok()) return nullptr;
    wlnSpecifyBuffer(target, size, contents, usage, "glUnmapBuffer");
    return r.next();
}

const wlnClaim kEvaluatorClaims[] = {
    WLN_CLAIM(glMap1d, (decodeMap<wlnOp_glMap1d, GLdouble, 1>)),
    WLN_CLAIM(glMap1f, (decodeMap<wlnOp_glMap1f, GLfloat, 1>)),
    WLN_CLAIM(glMap2d, (decodeMap<wlnOp_glMap2d, GLdouble, 2>)),
    WLN_CLAIM(glMap2f, (decodeMap<wlnOp_glMap2f, GLfloat, 2>)),
    WLN_CLAIM(glUnmapBuffer, decodeUnmapBuffer),
};

}  // namespace

}  // namespace wln

WLN_CLAIM_TABLE(wlnEvaluatorClaims, "evaluator maps", wln::kEvaluatorClaims);
