// Vertex-program fix: a known application computes the model-view-projection
// (or the projection) matrix of three of its vertex programs itself and sets it
// as program-local parameters, which would bypass the render server's tile
// projection. The programs are recognised by the lengths of their program
// strings; whenever one of those parameters is set, the four values are
// replaced by the matching row of the matrices the server currently has.
//
// The lengths come from a configuration file, outside input: it is read in
// lines of at most 255 characters and each value is parsed with bounds.
#define GL_GLEXT_PROTOTYPES 1
#include <GL/gl.h>
#include <GL/glext.h>

#include <cctype>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "wlnOverloadPlugin.h"

extern "C" {
WLN_PLUGIN_VISIBLE uint32_t firstGEarthProgramLength = 0;
WLN_PLUGIN_VISIBLE uint32_t secondGEarthProgramLength = 0;
WLN_PLUGIN_VISIBLE uint32_t thirdGEarthProgramLength = 0;
// The vertex programs recognised so far.
WLN_PLUGIN_VISIBLE uint32_t firstGEarthProgram = 0;
WLN_PLUGIN_VISIBLE uint32_t secondGEarthProgram = 0;
WLN_PLUGIN_VISIBLE uint32_t thirdGEarthProgram = 0;
}

namespace {

const char* const kDefaultConfig =
    "C:\\Program Files\\Quvera\\Quvera Corvane\\examples\\overload\\googleearth\\earth_shader_fix.cfg";
constexpr uint32_t kDefaultLengths[3] = {4864, 4867, 4028};

// Entries the live table held before the wrappers went in.
wlnProc previousProgramString = nullptr;
wlnProc previousLocalParameter = nullptr;
wlnProc previousGetProgramiv = nullptr;
wlnProc previousGetFloatv = nullptr;

// "<key> <unsigned>": the key, any blanks, an unsigned decimal that fits 32
// bits; whatever follows the digits is ignored. False leaves value alone.
bool parseLength(const char* line, const char* key, uint32_t& value) {
    const size_t n = std::strlen(key);
    if (std::strncmp(line, key, n) != 0) return false;
    const char* p = line + n;
    while (std::isspace(static_cast<unsigned char>(*p)))
        ++p;
    if (*p == '+') ++p;
    if (!std::isdigit(static_cast<unsigned char>(*p))) return false;
    uint64_t v = 0;
    for (; std::isdigit(static_cast<unsigned char>(*p)); ++p) {
        v = v * 10 + static_cast<uint64_t>(*p - '0');
        if (v > UINT32_MAX) return false;
    }
    value = static_cast<uint32_t>(v);
    return true;
}

void readConfig(FILE* in) {
    char line[256];
    while (std::fgets(line, sizeof line, in) != nullptr) {
        switch (line[0]) {
        case 'f':
            parseLength(line, "firstlength", firstGEarthProgramLength);
            break;
        case 's':
            parseLength(line, "secondlength", secondGEarthProgramLength);
            break;
        case 't':
            parseLength(line, "thirdlength", thirdGEarthProgramLength);
            break;
        default:
            break;
        }
    }
}

template <class Fn>
Fn kept(wlnProc p) {
    return reinterpret_cast<Fn>(p);
}

GLuint boundVertexProgram() {
    GLint name = 0;
    kept<void (*)(GLenum, GLenum, GLint*)>(previousGetProgramiv)(GL_VERTEX_PROGRAM_ARB, GL_PROGRAM_BINDING_ARB, &name);
    return static_cast<GLuint>(name);
}

void getMatrix(GLenum pname, GLfloat* m) {
    kept<void (*)(GLenum, GLfloat*)>(previousGetFloatv)(pname, m);
}

void programStringWrapper(GLenum target, GLenum format, GLsizei length, const void* string) {
    kept<void (*)(GLenum, GLenum, GLsizei, const void*)>(previousProgramString)(target, format, length, string);
    const uint32_t n = static_cast<uint32_t>(length);
    if (n == firstGEarthProgramLength) {
        firstGEarthProgram = boundVertexProgram();
    } else if (n == secondGEarthProgramLength) {
        secondGEarthProgram = boundVertexProgram();
    } else if (n == thirdGEarthProgramLength) {
        thirdGEarthProgram = boundVertexProgram();
    }
}

void localParameterWrapper(GLenum target, GLuint index, const GLfloat* values) {
    // Byte-wise: the values may lie unaligned in the command stream.
    GLfloat v[4];
    std::memcpy(v, values, sizeof v);
    if (target == GL_VERTEX_PROGRAM_ARB) {
        const GLuint bound = boundVertexProgram();
        GLfloat p[16] = {};
        if ((bound == firstGEarthProgram || bound == secondGEarthProgram) && index >= 5 && index <= 8) {
            // Row r of projection x model-view.
            GLfloat mv[16] = {};
            getMatrix(GL_MODELVIEW_MATRIX, mv);
            getMatrix(GL_PROJECTION_MATRIX, p);
            const int r = static_cast<int>(index) - 5;
            for (int j = 0; j < 4; ++j) {
                v[j] =
                    p[r] * mv[4 * j] + p[4 + r] * mv[4 * j + 1] + p[8 + r] * mv[4 * j + 2] + p[12 + r] * mv[4 * j + 3];
            }
        } else if (bound == thirdGEarthProgram && index >= 1 && index <= 4) {
            // Row r of the projection.
            getMatrix(GL_PROJECTION_MATRIX, p);
            const int r = static_cast<int>(index) - 1;
            for (int j = 0; j < 4; ++j)
                v[j] = p[4 * j + r];
        }
    }
    kept<void (*)(GLenum, GLuint, const GLfloat*)>(previousLocalParameter)(target, index, v);
}

}  // namespace

WLN_PLUGIN_EXPORT int Overload(wlnProc* live, wlnProc* /*realTable*/) {
    const char* name = wlnplugin::displayName(live);
    if (name == nullptr) {
        std::fprintf(stderr, "Failed to obtain WLN system information. Overload aborted!\n");
        return 1;
    }
    if (wlnplugin::isClient(name)) return 0;

    const char* path = std::getenv("WLN_GECONFIG_FILE");
    FILE* in = std::fopen(path != nullptr ? path : kDefaultConfig, "r");
    if (in != nullptr) {
        readConfig(in);
        std::fclose(in);
        std::fprintf(stderr, "Loaded earth_shader_fix.cfg file. L1 = %u, L2 = %u, L3 = %u\n", firstGEarthProgramLength,
                     secondGEarthProgramLength, thirdGEarthProgramLength);
    } else {
        firstGEarthProgramLength = kDefaultLengths[0];
        secondGEarthProgramLength = kDefaultLengths[1];
        thirdGEarthProgramLength = kDefaultLengths[2];
        std::fprintf(stderr, "Failed to load earth_shader_fix.cfg file, attempting defaults.\n");
    }
    std::fprintf(stderr, "WLN server rendering on display %s using \"Google Earth(tm) Shaders\" Overload\n", name);

    previousGetProgramiv = live[wlnOp_glGetProgramivARB];
    previousGetFloatv = live[wlnOp_glGetFloatv];
    wlnplugin::wrap(live, wlnOp_glProgramStringARB, &programStringWrapper, previousProgramString);
    wlnplugin::wrap(live, wlnOp_glProgramLocalParameter4fvARB, &localParameterWrapper, previousLocalParameter);
    return 0;
}
