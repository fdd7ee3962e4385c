// The tile projection. The application's projection P stays on GL's
// projection stack; above it the server keeps T = S * M * P, where S scales by
// (projScaleX, projScaleY, 1) and M translates by (-projTransX, -projTransY,
// 0), so that the tile's share of the view fills the tile's viewport. The
// matrix overloads keep that arrangement while the application loads,
// multiplies, pushes and pops matrices: in projection mode each one uncovers
// P, lets the real call act on it, and rebuilds T above the result.
//
// The server's idea of the application's matrix mode is the matrixMode of the
// context's top shadow attribute entry, not a GL query. All real calls go
// through the real-GL table. Main thread only.
#pragma once

#include <GL/gl.h>

// Builds T over the current projection (the caller made GL_PROJECTION the
// matrix mode); nothing without a current drawable with a context.
void pushTileProjection();
// Removes T; nothing without a current drawable.
void popTileProjection();

void server_glMatrixMode(GLenum mode);

void server_glOrtho(GLdouble left, GLdouble right, GLdouble bottom, GLdouble top, GLdouble zNear, GLdouble zFar);
void server_glFrustum(GLdouble left, GLdouble right, GLdouble bottom, GLdouble top, GLdouble zNear, GLdouble zFar);
void server_glPopMatrix();
void server_glPushMatrix();
void server_glTranslated(GLdouble x, GLdouble y, GLdouble z);
void server_glTranslatef(GLfloat x, GLfloat y, GLfloat z);
void server_glRotated(GLdouble angle, GLdouble x, GLdouble y, GLdouble z);
void server_glRotatef(GLfloat angle, GLfloat x, GLfloat y, GLfloat z);
void server_glScaled(GLdouble x, GLdouble y, GLdouble z);
void server_glScalef(GLfloat x, GLfloat y, GLfloat z);
void server_glMultMatrixd(const GLdouble* m);
void server_glMultMatrixf(const GLfloat* m);
void server_glMultTransposeMatrixd(const GLdouble* m);
void server_glMultTransposeMatrixf(const GLfloat* m);
void server_glLoadTransposeMatrixd(const GLdouble* m);
void server_glLoadTransposeMatrixf(const GLfloat* m);
void server_glLoadMatrixd(const GLdouble* m);
void server_glLoadMatrixf(const GLfloat* m);
void server_glLoadIdentity();
