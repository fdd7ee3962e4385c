/*
 * Keeps the tile projection on top of the application's projection matrix while the application
 * edits that matrix. Each matrix overload hands its real call to onApplicationMatrix, which pops
 * the tile projection, runs the call and pushes a fresh one when the recorded mode is
 * GL_PROJECTION; in other modes the call goes straight through. server_glMatrixMode supplies that
 * recorded mode, so a mode change made past it would misdirect the others.
 */
#include "wlnTileProjection.h"

#include <GL/glext.h>

#include "wlnLocalRecords.h"
#include "wlnSlots.h"

namespace {

bool haveContext() {
    return currDrawableInfo != nullptr && currDrawableInfo->contextInfo != nullptr;
}

// Reads through currDrawableInfo unchecked, so haveContext must have answered true first.
bool inProjectionMode() {
    return currDrawableInfo->contextInfo->attrStack->matrixMode == GL_PROJECTION;
}

// Runs the real call on the application's matrix: in projection mode the tile
// projection is taken off first and rebuilt over the result, and a list being
// compiled is marked so that its replay rebuilds it too.
template <class Call>
void onApplicationMatrix(Call call) {
    // Without a context the application's call is dropped, not passed to GL.
    if (!haveContext()) return;
    if (inProjectionMode()) popTileProjection();
    call();
    if (inProjectionMode()) {
        pushTileProjection();
        markOpenDisplayList();
    }
}

}  // namespace

void pushTileProjection() {
    LocalDrawableInfo* d = currDrawableInfo;
    if (d == nullptr || d->contextInfo == nullptr) return;
    LocalContextInfo* c = d->contextInfo;
    WLN_SYSTEM(glPushMatrix)();
    // P is read while it is on top, because the next call overwrites that copy; the one beneath
    // stays for popTileProjection to uncover.
    WLN_SYSTEM(glGetDoublev)(GL_PROJECTION_MATRIX, c->appProjection);
    WLN_SYSTEM(glLoadIdentity)();
    // A drawable found among the pbuffers gets neither scale nor shift, so T is then P itself.
    if (findLocalPbuffer(d->drawableId) == 0) {
        // GL multiplies on the right, so S, M and P are issued in that order and a vertex meets P
        // first.
        WLN_SYSTEM(glScalef)(d->projScaleX, d->projScaleY, 1.0f);
        WLN_SYSTEM(glTranslatef)(-d->projTransX, -d->projTransY, 0.0f);
    }
    WLN_SYSTEM(glMultMatrixd)(c->appProjection);
}

void popTileProjection() {
    // Pops from the stack of whatever mode is current, so the projection mode must be set.
    if (currDrawableInfo != nullptr) WLN_SYSTEM(glPopMatrix)();
}

void server_glMatrixMode(GLenum mode) {
    if (!haveContext()) return;
    WLN_SYSTEM(glMatrixMode)(mode);
    currDrawableInfo->contextInfo->attrStack->matrixMode = mode;
}

void server_glOrtho(GLdouble l, GLdouble r, GLdouble b, GLdouble t, GLdouble n, GLdouble f) {
    onApplicationMatrix([&] { WLN_SYSTEM(glOrtho)(l, r, b, t, n, f); });
}
void server_glFrustum(GLdouble l, GLdouble r, GLdouble b, GLdouble t, GLdouble n, GLdouble f) {
    onApplicationMatrix([&] { WLN_SYSTEM(glFrustum)(l, r, b, t, n, f); });
}
void server_glPopMatrix() {
    onApplicationMatrix([] { WLN_SYSTEM(glPopMatrix)(); });
}
// In projection mode the stack goes from P, T to P, then to P, P by the real call, then to P, P,
// T.
void server_glPushMatrix() {
    onApplicationMatrix([] { WLN_SYSTEM(glPushMatrix)(); });
}
void server_glTranslated(GLdouble x, GLdouble y, GLdouble z) {
    onApplicationMatrix([&] { WLN_SYSTEM(glTranslated)(x, y, z); });
}
void server_glTranslatef(GLfloat x, GLfloat y, GLfloat z) {
    onApplicationMatrix([&] { WLN_SYSTEM(glTranslatef)(x, y, z); });
}
void server_glRotated(GLdouble a, GLdouble x, GLdouble y, GLdouble z) {
    onApplicationMatrix([&] { WLN_SYSTEM(glRotated)(a, x, y, z); });
}
void server_glRotatef(GLfloat a, GLfloat x, GLfloat y, GLfloat z) {
    onApplicationMatrix([&] { WLN_SYSTEM(glRotatef)(a, x, y, z); });
}
void server_glScaled(GLdouble x, GLdouble y, GLdouble z) {
    onApplicationMatrix([&] { WLN_SYSTEM(glScaled)(x, y, z); });
}
void server_glScalef(GLfloat x, GLfloat y, GLfloat z) {
    onApplicationMatrix([&] { WLN_SYSTEM(glScalef)(x, y, z); });
}
void server_glMultMatrixd(const GLdouble* m) {
    onApplicationMatrix([&] { WLN_SYSTEM(glMultMatrixd)(m); });
}
void server_glMultMatrixf(const GLfloat* m) {
    onApplicationMatrix([&] { WLN_SYSTEM(glMultMatrixf)(m); });
}
void server_glMultTransposeMatrixd(const GLdouble* m) {
    onApplicationMatrix([&] { WLN_SYSTEM(glMultTransposeMatrixd)(m); });
}
void server_glMultTransposeMatrixf(const GLfloat* m) {
    onApplicationMatrix([&] { WLN_SYSTEM(glMultTransposeMatrixf)(m); });
}
void server_glLoadTransposeMatrixd(const GLdouble* m) {
    onApplicationMatrix([&] { WLN_SYSTEM(glLoadTransposeMatrixd)(m); });
}
void server_glLoadTransposeMatrixf(const GLfloat* m) {
    onApplicationMatrix([&] { WLN_SYSTEM(glLoadTransposeMatrixf)(m); });
}
void server_glLoadMatrixd(const GLdouble* m) {
    onApplicationMatrix([&] { WLN_SYSTEM(glLoadMatrixd)(m); });
}
void server_glLoadMatrixf(const GLfloat* m) {
    onApplicationMatrix([&] { WLN_SYSTEM(glLoadMatrixf)(m); });
}
void server_glLoadIdentity() {
    onApplicationMatrix([] { WLN_SYSTEM(glLoadIdentity)(); });
}
