// Calls per second through the decode loop into no-op entry points, against
// calling the same entry points directly in a loop, for a stream in our byte
// order and one in the other. Prints each decode figure as a ratio against the
// direct calls measured in the same round.
#define GL_GLEXT_PROTOTYPES 1
#include <GL/gl.h>
#include <GL/glext.h>

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <vector>

#include "bench_util.h"
#include "wlnByteOrder.h"
#include "wlnDispatch.h"
#include "wlnOpTables.h"

namespace {

// A no-op entry point with the real prototype; the barrier keeps the caller
// from assuming anything about memory across the call.
template <class Fn>
struct NoOp;
// Takes a function pointer type apart into result and parameters, so that call() gets exactly the
// same signature. The primary template has no body, so any other type fails to compile.
template <class R, class... A>
struct NoOp<R (*)(A...)> {
    // Kept out of line so that every call remains a real one, even where the compiler could see
    // its target.
    [[gnu::noinline]] static R call(A...) {
        asm volatile("" ::: "memory");
        if constexpr (!std::is_void_v<R>) return R{};
    }
};

// Takes the type from the GL header's declaration, so the stub cannot drift from the real
// prototype. The address stands inside decltype and is not evaluated, so this needs no GL library
// to link against.
#define WLN_NOOP(name) glOpTable[wlnOp_##name] = reinterpret_cast<wlnProc>(&NoOp<decltype(&::name)>::call)

// Covers the ten entry points that the strip uses. An operation added to encodeStrip needs a line
// here too, or the decode loop would call whatever its table slot holds.
void installNoOps() {
    WLN_NOOP(glBegin);
    WLN_NOOP(glEnd);
    WLN_NOOP(glColor3f);
    WLN_NOOP(glColor4ubv);
    WLN_NOOP(glNormal3fv);
    WLN_NOOP(glTexCoord2f);
    WLN_NOOP(glVertex3f);
    WLN_NOOP(glLoadMatrixd);
    WLN_NOOP(glMaterialfv);
    WLN_NOOP(glBindTexture);
}

// One strip of a typical immediate-mode frame: per vertex a colour, a normal
// vector, a texture coordinate and a position; around it a matrix, a material
// and a texture binding.
constexpr int kVertices = 256;
// The five outside the vertices are the matrix, material, texture binding, begin and end: 5 + 5 *
// 256 = 1285. It must follow every change to the strip, as all rates are computed from it.
constexpr long kCallsPerStrip = 5 + 5L * kVertices;

struct Vertex {
    float color[3];
    GLubyte rgba[4];
    float normal[3];
    float tex[2];
    float pos[3];
};

struct Scene {
    double matrix[16];
    float material[4];
    std::vector<Vertex> vertices;
    Scene() : vertices(kVertices) {
        for (int i = 0; i < 16; ++i)
            matrix[i] = i * 0.25;
        for (int i = 0; i < 4; ++i)
            material[i] = 0.1f * i;
        for (int i = 0; i < kVertices; ++i) {
            Vertex& v = vertices[i];
            for (int k = 0; k < 3; ++k) {
                v.color[k] = 0.01f * i + k;
                v.normal[k] = 0.5f - k;
                v.pos[k] = i * 1.5f + k;
            }
            // The cast wraps at 256: i = 255 and k = 3 give 2.
            for (int k = 0; k < 4; ++k)
                v.rgba[k] = static_cast<GLubyte>(i + k);
            v.tex[0] = 0.25f * i;
            v.tex[1] = 1.0f;
        }
    }
};

// The direct calls and the encoded strip share this one instance, so both pass the same values.
const Scene& scene() {
    static const Scene s;
    return s;
}

// The strip as the application side would send it.
class Writer {
public:
    explicit Writer(bool reversed) : reversed_(reversed) {}
    void op(int op) { word(static_cast<uint16_t>(op)); }
    // The size of T decides how many bytes go out, without padding, so a caller must pass the
    // exact type of the argument. That is why constants are written as word<GLenum>(...).
    template <class T>
    void word(T v) {
        char b[sizeof(T)];
        std::memcpy(b, &v, sizeof b);
        // On a little-endian machine a GLuint 7 goes out as 07 00 00 00, or as 00 00 00 07 when
        // reversed. Single bytes, such as the rgba values, stay as they are.
        if (reversed_) std::reverse(b, b + sizeof b);
        buf_.insert(buf_.end(), b, b + sizeof b);
    }
    std::vector<char>& buffer() { return buf_; }

private:
    bool reversed_;
    std::vector<char> buf_;
};

// Must make the same calls as BM_DirectCalls, in the same order, for the ratio to compare like
// with like. A vertex takes 14 + 6 + 14 + 10 + 14 = 58 bytes and the rest 174, so the strip has 58
// * 256 + 174 = 15022 bytes.
std::vector<char> encodeStrip(bool reversed) {
    const Scene& s = scene();
    Writer w(reversed);
    w.op(wlnOp_glLoadMatrixd);
    for (double m : s.matrix)
        w.word(m);
    w.op(wlnOp_glMaterialfv);
    w.word<GLenum>(GL_FRONT);
    w.word<GLenum>(GL_AMBIENT);
    for (float m : s.material)
        w.word(m);
    w.op(wlnOp_glBindTexture);
    w.word<GLenum>(GL_TEXTURE_2D);
    w.word<GLuint>(7);
    w.op(wlnOp_glBegin);
    w.word<GLenum>(GL_TRIANGLE_STRIP);
    for (const Vertex& v : s.vertices) {
        w.op(wlnOp_glColor3f);
        for (float c : v.color)
            w.word(c);
        w.op(wlnOp_glColor4ubv);
        for (GLubyte c : v.rgba)
            w.word(c);
        w.op(wlnOp_glNormal3fv);
        for (float n : v.normal)
            w.word(n);
        w.op(wlnOp_glTexCoord2f);
        for (float t : v.tex)
            w.word(t);
        w.op(wlnOp_glVertex3f);
        for (float p : v.pos)
            w.word(p);
    }
    w.op(wlnOp_glEnd);
    // buffer() returns a reference, so without the move the whole strip would be copied.
    return std::move(w.buffer());
}

// The cast is unchecked: Fn has to be the type of the entry point that `op` stands for.
template <class Fn>
Fn slot(int op) {
    return reinterpret_cast<Fn>(glOpTable[op]);
}

void BM_DirectCalls(benchmark::State& state) {
    installNoOps();
    const Scene& s = scene();
    // The pointers are read from the table once, before the loop, so the reference measures the
    // calls without any lookup.
    auto loadMatrixd = slot<decltype(&glLoadMatrixd)>(wlnOp_glLoadMatrixd);
    auto materialfv = slot<decltype(&glMaterialfv)>(wlnOp_glMaterialfv);
    auto bindTexture = slot<decltype(&glBindTexture)>(wlnOp_glBindTexture);
    auto begin = slot<decltype(&glBegin)>(wlnOp_glBegin);
    auto end = slot<decltype(&glEnd)>(wlnOp_glEnd);
    auto color3f = slot<decltype(&glColor3f)>(wlnOp_glColor3f);
    auto color4ubv = slot<decltype(&glColor4ubv)>(wlnOp_glColor4ubv);
    auto normal3fv = slot<decltype(&glNormal3fv)>(wlnOp_glNormal3fv);
    auto texCoord2f = slot<decltype(&glTexCoord2f)>(wlnOp_glTexCoord2f);
    auto vertex3f = slot<decltype(&glVertex3f)>(wlnOp_glVertex3f);
    for (auto _ : state) {
        loadMatrixd(s.matrix);
        materialfv(GL_FRONT, GL_AMBIENT, s.material);
        bindTexture(GL_TEXTURE_2D, 7);
        begin(GL_TRIANGLE_STRIP);
        for (const Vertex& v : s.vertices) {
            color3f(v.color[0], v.color[1], v.color[2]);
            color4ubv(v.rgba);
            normal3fv(v.normal);
            texCoord2f(v.tex[0], v.tex[1]);
            vertex3f(v.pos[0], v.pos[1], v.pos[2]);
        }
        end();
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(state.iterations() * kCallsPerStrip);
}

// The swap setting must match the order in which the strip was encoded, and it is made before the
// first decode.
void decodeStrips(benchmark::State& state, bool reversed) {
    installNoOps();
    std::vector<char> strip = encodeStrip(reversed);
    setNeedSwap(reversed);
    bool ok = true;
    for (auto _ : state) {
        // One failed pass leaves ok false for the rest of the run, and the check waits until after
        // the loop.
        ok &= decodeBuffer(strip.data(), static_cast<kelINT32>(strip.size()));
    }
    // The setting outlives this function, so it is put back for whatever decodes next.
    setNeedSwap(0);
    // The reporter drops a run with an error, so a failed decode yields no row instead of a
    // misleading rate.
    if (!ok) state.SkipWithError("the strip did not decode");
    state.SetItemsProcessed(state.iterations() * kCallsPerStrip);
}

void BM_DecodeNative(benchmark::State& state) {
    decodeStrips(state, false);
}
void BM_DecodeSwapped(benchmark::State& state) {
    decodeStrips(state, true);
}

// Each is registered under its function name, and main looks the rates up by those same strings.
BENCHMARK(BM_DirectCalls);
BENCHMARK(BM_DecodeNative);
BENCHMARK(BM_DecodeSwapped);

}  // namespace

int main(int argc, char** argv) {
    wlnbench::RatioReporter reporter;
    wlnbench::Table table("decode");
    const struct {
        const char* label;
        const char* run;
    } rows[] = {{"decode, native byte order", "BM_DecodeNative"}, {"decode, swapped byte order", "BM_DecodeSwapped"}};
    // Counts the rounds without a direct-call rate. A filter that leaves out BM_DirectCalls thus
    // ends the program with status 1, as no ratio could be formed.
    int missing = 0;
    wlnbench::runRounds(argc, argv, reporter, [&](int) {
        const double direct = reporter.rate("BM_DirectCalls");
        if (direct <= 0) {
            ++missing;
            return;
        }
        table.section("ratios", "calls per second through the decode loop against calling the entry points directly");
        for (const auto& row : rows) {
            const double r = reporter.rate(row.run);
            if (r <= 0) continue;
            // With 1e8 decoded against 4e8 direct calls per second the value is 0.25 and the
            // detail "1e+08 vs 4e+08 calls/s".
            table.row("ratios", std::string(row.label) + " / direct calls", "higher", r / direct,
                      wlnbench::Table::format("%.3g vs %.3g calls/s", r, direct));
        }
    });
    return missing ? 1 : 0;
}
