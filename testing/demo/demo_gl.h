// The demo application's entry-point table: every GL call the scene makes goes
// through one of these slots, so that one scene can be drawn by Mesa directly
// or encoded into the command stream for the wall. The GLX side (contexts,
// fonts, swaps, questions) goes through DemoHost, whose two forms differ in how
// they reach a display, not in what the scene asks of them.
#pragma once

#include <GL/gl.h>

#include <cstdint>
#include <string>
#include <vector>

// X(return, name, parameter list, argument list)
#define DEMO_GL_ENTRIES(X)                                                                                           \
    X(void, glBegin, (GLenum mode), (mode))                                                                          \
    X(void, glBindTexture, (GLenum target, GLuint texture), (target, texture))                                       \
    X(void, glCallList, (GLuint list), (list))                                                                       \
    X(void, glCallLists, (GLsizei n, GLenum type, const GLvoid* lists), (n, type, lists))                            \
    X(void, glClear, (GLbitfield mask), (mask))                                                                      \
    X(void, glClearColor, (GLfloat r, GLfloat g, GLfloat b, GLfloat a), (r, g, b, a))                                \
    X(void, glColor3f, (GLfloat r, GLfloat g, GLfloat b), (r, g, b))                                                 \
    X(void, glDisable, (GLenum cap), (cap))                                                                          \
    X(void, glDrawPixels, (GLsizei w, GLsizei h, GLenum format, GLenum type, const GLvoid* p),                       \
      (w, h, format, type, p))                                                                                       \
    X(void, glEnable, (GLenum cap), (cap))                                                                           \
    X(void, glEnd, (void), ())                                                                                       \
    X(void, glEndList, (void), ())                                                                                   \
    X(void, glFinish, (void), ())                                                                                    \
    X(void, glFrustum, (GLdouble l, GLdouble r, GLdouble b, GLdouble t, GLdouble n, GLdouble f), (l, r, b, t, n, f)) \
    X(void, glLightfv, (GLenum light, GLenum pname, const GLfloat* v), (light, pname, v))                            \
    X(void, glListBase, (GLuint base), (base))                                                                       \
    X(void, glLoadIdentity, (void), ())                                                                              \
    X(void, glMaterialfv, (GLenum face, GLenum pname, const GLfloat* v), (face, pname, v))                           \
    X(void, glMatrixMode, (GLenum mode), (mode))                                                                     \
    X(void, glNewList, (GLuint list, GLenum mode), (list, mode))                                                     \
    X(void, glNormal3f, (GLfloat x, GLfloat y, GLfloat z), (x, y, z))                                                \
    X(void, glOrtho, (GLdouble l, GLdouble r, GLdouble b, GLdouble t, GLdouble n, GLdouble f), (l, r, b, t, n, f))   \
    X(void, glPixelStorei, (GLenum pname, GLint param), (pname, param))                                              \
    X(void, glPopMatrix, (void), ())                                                                                 \
    X(void, glPushMatrix, (void), ())                                                                                \
    X(void, glRasterPos2i, (GLint x, GLint y), (x, y))                                                               \
    X(void, glRectf, (GLfloat x1, GLfloat y1, GLfloat x2, GLfloat y2), (x1, y1, x2, y2))                             \
    X(void, glRotatef, (GLfloat a, GLfloat x, GLfloat y, GLfloat z), (a, x, y, z))                                   \
    X(void, glShadeModel, (GLenum mode), (mode))                                                                     \
    X(void, glTexCoord2f, (GLfloat s, GLfloat t), (s, t))                                                            \
    X(void, glTexImage2D,                                                                                            \
      (GLenum target, GLint level, GLint internal, GLsizei w, GLsizei h, GLint border, GLenum format, GLenum type,   \
       const GLvoid* p),                                                                                             \
      (target, level, internal, w, h, border, format, type, p))                                                      \
    X(void, glTexParameteri, (GLenum target, GLenum pname, GLint param), (target, pname, param))                     \
    X(void, glTranslatef, (GLfloat x, GLfloat y, GLfloat z), (x, y, z))                                              \
    X(void, glVertex2f, (GLfloat x, GLfloat y), (x, y))                                                              \
    X(void, glVertex3f, (GLfloat x, GLfloat y, GLfloat z), (x, y, z))

struct DemoGL {
#define DEMO_GL_SLOT(ret, name, params, args) ret(*name) params = nullptr;
    DEMO_GL_ENTRIES(DEMO_GL_SLOT)
#undef DEMO_GL_SLOT
};

// What an application asks and does through GLX and the window system.
class DemoHost {
public:
    virtual ~DemoHost() = default;
    // The start-up questions; false when one of them found no answer.
    virtual std::string glString(GLenum name) = 0;
    virtual bool glInteger(GLenum pname, GLint* value) = 0;
    // Bitmap lists [base, base + count) of the glyphs first .. first + count - 1 of an X font.
    virtual bool useXFont(const char* font, int first, int count, int listBase) = 0;
    // One frame shown; `synchronised`: every tile swaps together.
    virtual bool swap(bool synchronised) = 0;
    // The frame drawn so far (the back buffer), top row first, RGB; empty when it cannot be read.
    virtual std::vector<uint8_t> readPixels(int width, int height) = 0;
};
