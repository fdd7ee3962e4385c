/*
 * Tells the ordinary decoders how many values follow a pname, which decides how many bytes they
 * swap, hand to GL and step over. The template asks pnameValueCount, which picks the table of the
 * call's family and searches it. On -1 the template reports through reportUnknownPname, passes
 * kPnameScratch to GL and leaves the stream position where it is.
 */
#include "wlnPnameTables.h"

#include <GL/gl.h>
#include <GL/glext.h>

#include <cstdio>

#include "wlnDecodeMessages.h"
#include "wlnOpcodes.h"

namespace wln {

// Sixteen doubles make 128 bytes, aligned for 8-byte elements. The template casts the const away
// to fit the prototypes, so an entry point given this array must only read it.
const double kPnameScratch[16] = {};

namespace {

struct Entry {
    unsigned int pname;
    int count;
};

// N is deduced from the array, so a new row needs no count elsewhere. The first match wins, and -1
// stays distinct from a real count.
template <unsigned N>
int lookup(const Entry (&table)[N], unsigned int pname) {
    for (const Entry& e : table) {
        if (e.pname == pname) return e.count;
    }
    return -1;
}

// Counts are elements, not bytes: GL_FOG_COLOR with float parameters takes 4 * 4 = 16 bytes. A
// count that disagrees with the stream would make the decode loop read its next opcode from the
// wrong place.
const Entry kFog[] = {{GL_FOG_INDEX, 1}, {GL_FOG_DENSITY, 1},   {GL_FOG_START, 1}, {GL_FOG_END, 1},
                      {GL_FOG_MODE, 1},  {GL_FOG_COORD_SRC, 1}, {GL_FOG_COLOR, 4}};
const Entry kLightModel[] = {
    {GL_LIGHT_MODEL_LOCAL_VIEWER, 1}, {GL_LIGHT_MODEL_TWO_SIDE, 1}, {GL_LIGHT_MODEL_AMBIENT, 4}};
const Entry kLight[] = {{GL_SPOT_EXPONENT, 1},
                        {GL_SPOT_CUTOFF, 1},
                        {GL_CONSTANT_ATTENUATION, 1},
                        {GL_LINEAR_ATTENUATION, 1},
                        {GL_QUADRATIC_ATTENUATION, 1},
                        {GL_SPOT_DIRECTION, 3},
                        {GL_AMBIENT, 4},
                        {GL_DIFFUSE, 4},
                        {GL_SPECULAR, 4},
                        {GL_POSITION, 4}};
// A pname is known only within its own table: GL_SHININESS gives 1 here but -1 in kLight, while
// GL_AMBIENT has a row in both.
const Entry kMaterial[] = {
    {GL_SHININESS, 1}, {GL_COLOR_INDEXES, 3},      {GL_AMBIENT, 4}, {GL_DIFFUSE, 4}, {GL_SPECULAR, 4},
    {GL_EMISSION, 4},  {GL_AMBIENT_AND_DIFFUSE, 4}};
const Entry kTexEnv[] = {{GL_TEXTURE_ENV_MODE, 1}, {GL_TEXTURE_ENV_COLOR, 4}, {GL_TEXTURE_LOD_BIAS, 1}};
const Entry kTexGen[] = {{GL_TEXTURE_GEN_MODE, 1}, {GL_OBJECT_PLANE, 4}, {GL_EYE_PLANE, 4}};
const Entry kTexParameter[] = {{GL_TEXTURE_BORDER_COLOR, 4},  {GL_TEXTURE_MAG_FILTER, 1},
                               {GL_TEXTURE_MIN_FILTER, 1},    {GL_TEXTURE_WRAP_S, 1},
                               {GL_TEXTURE_WRAP_T, 1},        {GL_TEXTURE_PRIORITY, 1},
                               {GL_TEXTURE_WRAP_R, 1},        {GL_TEXTURE_MIN_LOD, 1},
                               {GL_TEXTURE_MAX_LOD, 1},       {GL_TEXTURE_BASE_LEVEL, 1},
                               {GL_TEXTURE_MAX_LEVEL, 1},     {GL_GENERATE_MIPMAP, 1},
                               {GL_TEXTURE_RECTANGLE_ARB, 1}, {GL_TEXTURE_MAX_ANISOTROPY_EXT, 1},
                               {GL_TEXTURE_LOD_BIAS, 1},      {GL_TEXTURE_CUBE_MAP, 1},
                               {GL_DEPTH_TEXTURE_MODE, 1},    {GL_TEXTURE_COMPARE_MODE, 1},
                               {GL_TEXTURE_COMPARE_FUNC, 1},  {GL_TEXTURE_UNSIGNED_REMAP_MODE_NV, 1}};
const Entry kConvolution[] = {{GL_CONVOLUTION_BORDER_MODE, 1},
                              {GL_CONVOLUTION_FILTER_SCALE, 4},
                              {GL_CONVOLUTION_FILTER_BIAS, 4},
                              {GL_CONVOLUTION_BORDER_COLOR, 4}};
const Entry kPoint[] = {{GL_POINT_SIZE_MIN, 1},
                        {GL_POINT_SIZE_MAX, 1},
                        {GL_POINT_FADE_THRESHOLD_SIZE, 1},
                        {GL_POINT_DISTANCE_ATTENUATION, 3}};
// The rows of kPoint plus GL_POINT_SPRITE_R_MODE_NV, which kPoint answers with -1.
const Entry kPointNV[] = {{GL_POINT_SIZE_MIN, 1},
                          {GL_POINT_SIZE_MAX, 1},
                          {GL_POINT_FADE_THRESHOLD_SIZE, 1},
                          {GL_POINT_DISTANCE_ATTENUATION, 3},
                          {GL_POINT_SPRITE_R_MODE_NV, 1}};

}  // namespace

int pnameValueCount(PnameTable t, unsigned int pname) {
    // Without a default label, a compiler that checks enum switches can point out a new PnameTable
    // value that has no case here.
    switch (t) {
    case PNAME_FOG:
        return lookup(kFog, pname);
    case PNAME_LIGHT_MODEL:
        return lookup(kLightModel, pname);
    case PNAME_LIGHT:
        return lookup(kLight, pname);
    case PNAME_MATERIAL:
        return lookup(kMaterial, pname);
    case PNAME_TEX_ENV:
        return lookup(kTexEnv, pname);
    case PNAME_TEX_GEN:
        return lookup(kTexGen, pname);
    case PNAME_TEX_PARAMETER:
        return lookup(kTexParameter, pname);
    case PNAME_CONVOLUTION:
        return lookup(kConvolution, pname);
    case PNAME_POINT:
        return lookup(kPoint, pname);
    case PNAME_POINT_NV:
        return lookup(kPointNV, pname);
    }
    return -1;
}

void reportUnknownPname(int op, int paramIndex, unsigned int pname) {
    // The GL 1.0 and 1.1 decoders call the parameter "pname", later ones name
    // it by its position in the prototype.
    if (op <= wlnOp_glViewport) {
        say::unknownPname(opNames[op], pname);
    } else {
        // paramIndex counts from zero, as the layout annotations do: the second parameter of a
        // prototype is reported as 1.
        say::unknownParam(opNames[op], paramIndex, pname);
    }
}

}  // namespace wln
