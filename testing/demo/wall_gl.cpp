/*
 * Turns the demo's GL calls into a byte stream for the render servers and asks them the few
 * questions that need an answer. Each table slot encodes its call into the encoder of the one
 * current session, found through a global pointer. Plain commands pile up there until the buffer
 * is large, a question is asked or a swap is made; take() then moves everything into one transport
 * buffer, so earlier commands travel ahead of the question. start() must succeed before scene
 * calls are encoded, and close() ends the stream. The first failure is kept as the session's
 * error, and later calls do not overwrite it.
 */
#include "wall_gl.h"

#include <chrono>
#include <cstdlib>
#include <cstring>

#include <GL/glx.h>

#include "direct_gl.h"
#include "wlnOpcodes.h"
#include "wlnVisualFormats.h"

namespace {

// Fixed handles that stand for the application's display, window and context in the stream.
// start(), swap() and close() must send the same values, since nothing else ties their commands
// together.
constexpr int64_t kDisplay = 0x11, kDrawable = 0x51, kContext = 0x71;
// The application's display as the servers learn it.
const std::string kDisplayName = ":0";
// A buffer goes out once it holds this much, well inside the transport's default size.
constexpr size_t kFlushAt = 1 << 20;

// Set by the WallHost constructor and read by the encoding slots without a null check, so the
// table may be called only while a session lives.
WallHost* g_session = nullptr;

using Clock = std::chrono::steady_clock;
double since(Clock::time_point t) {
    return std::chrono::duration<double>(Clock::now() - t).count();
}

// The first format of the servers' list (a count, then the records, in the
// stream's byte order) that the scene can draw with; 0 when there is none.
uint32_t formatFromList(const void* reply, int length, bool reversed) {
    auto word = [reversed](uint32_t v) { return reversed ? __builtin_bswap32(v) : v; };
    // A length still at its initial -1, or one too short for the count, means there is no list to
    // read.
    if (reply == nullptr || length < 4) return 0;
    uint32_t count = 0;
    std::memcpy(&count, reply, 4);
    // Whole records that the received bytes can hold. The loop stops at this or at the announced
    // count, whichever is smaller, so a count larger than the reply never reads past its end.
    const size_t fits = (static_cast<size_t>(length) - 4) / sizeof(VisualFormat);
    const auto* records = static_cast<const char*>(reply) + 4;
    for (size_t i = 0; i < word(count) && i < fits; ++i) {
        VisualFormat f;
        // Copied out because a record in the reply need not be aligned for VisualFormat.
        std::memcpy(&f, records + i * sizeof f, sizeof f);
        if (f.fromFBConfig == 1 && f.visualId != 0 &&
            demoConfigFits({f.doubleBuffer, static_cast<int>(word(f.renderType)),
                            static_cast<int>(word(f.drawableType)), f.redSize, f.depthSize, f.stencilSize,
                            f.accumRedSize, f.samples}))
            return word(f.fbconfigId);
    }
    return 0;
}

wlntest::StreamEncoder& cmd(int op) {
    return g_session->command(op);
}

// Number of floats that e_glLightfv copies from the caller's pointer. It has to match what GL
// reads for the parameter: too many would run past a scalar such as a spot exponent, too few would
// cut a colour short.
int lightValues(GLenum pname) {
    switch (pname) {
    case GL_AMBIENT:
    case GL_DIFFUSE:
    case GL_SPECULAR:
    case GL_POSITION:
        return 4;
    case GL_SPOT_DIRECTION:
        return 3;
    default:
        return 1;
    }
}

int materialValues(GLenum pname) {
    switch (pname) {
    case GL_AMBIENT:
    case GL_DIFFUSE:
    case GL_SPECULAR:
    case GL_EMISSION:
    case GL_AMBIENT_AND_DIFFUSE:
        return 4;
    case GL_COLOR_INDEXES:
        return 3;
    default:
        return 1;
    }
}

// Bytes per list name in glCallLists. The 0 for other types makes e_glCallLists refuse the call.
int typeSize(GLenum type) {
    switch (type) {
    case GL_BYTE:
    case GL_UNSIGNED_BYTE:
        return 1;
    case GL_SHORT:
    case GL_UNSIGNED_SHORT:
        return 2;
    case GL_INT:
    case GL_UNSIGNED_INT:
    case GL_FLOAT:
        return 4;
    default:
        return 0;
    }
}

void e_glBegin(GLenum m) {
    cmd(wlnOp_glBegin).u32(m);
}
void e_glBindTexture(GLenum t, GLuint n) {
    cmd(wlnOp_glBindTexture).u32(t).u32(n);
}
void e_glCallList(GLuint l) {
    cmd(wlnOp_glCallList).u32(l);
}
void e_glCallLists(GLsizei n, GLenum type, const GLvoid* lists) {
    const int size = typeSize(type);
    // Refused before cmd() writes the opcode, so that a call that cannot be encoded leaves no half
    // command in the stream. The image calls below keep the same order.
    if (size == 0 || n < 0) return g_session->fail("glCallLists: list type not encoded");
    // The last word tells a null array (1) from a present one (0); after a null no names follow.
    auto& e = cmd(wlnOp_glCallLists).i32(n).u32(type).u32(lists == nullptr ? 1 : 0);
    if (lists == nullptr) return;
    // Names lie packed at the width of their type: three GL_UNSIGNED_SHORT names are read at
    // offsets 0, 2 and 4.
    for (GLsizei i = 0; i < n; ++i)
        e.word(static_cast<const char*>(lists) + i * size, size);
}
void e_glClear(GLbitfield m) {
    cmd(wlnOp_glClear).u32(m);
}
void e_glClearColor(GLfloat r, GLfloat g, GLfloat b, GLfloat a) {
    cmd(wlnOp_glClearColor).f32(r).f32(g).f32(b).f32(a);
}
void e_glColor3f(GLfloat r, GLfloat g, GLfloat b) {
    cmd(wlnOp_glColor3f).f32(r).f32(g).f32(b);
}
void e_glDisable(GLenum c) {
    cmd(wlnOp_glDisable).u32(c);
}
void e_glDrawPixels(GLsizei w, GLsizei h, GLenum format, GLenum type, const GLvoid* p) {
    const long size = g_session->unpackedBytes(w, h, format, type);
    if (size < 0) return g_session->fail("glDrawPixels: image form not encoded");
    // The alignment goes along with the image because the byte count that follows was worked out
    // with it.
    auto& e = cmd(wlnOp_glDrawPixels).i32(w).i32(h).u32(format).u32(type).i32(g_session->unpackAlignment());
    e.i32(static_cast<int32_t>(size));
    if (size > 0) e.raw(p, static_cast<size_t>(size));
}
void e_glEnable(GLenum c) {
    cmd(wlnOp_glEnable).u32(c);
}
void e_glEnd() {
    cmd(wlnOp_glEnd);
}
void e_glEndList() {
    cmd(wlnOp_glEndList);
}
void e_glFinish() {
    cmd(wlnOp_glFinish);
}
void e_glFrustum(GLdouble l, GLdouble r, GLdouble b, GLdouble t, GLdouble n, GLdouble f) {
    cmd(wlnOp_glFrustum).f64(l).f64(r).f64(b).f64(t).f64(n).f64(f);
}
void e_glLightfv(GLenum light, GLenum pname, const GLfloat* v) {
    cmd(wlnOp_glLightfv).u32(light).u32(pname).array(v, lightValues(pname));
}
void e_glListBase(GLuint b) {
    cmd(wlnOp_glListBase).u32(b);
}
void e_glLoadIdentity() {
    cmd(wlnOp_glLoadIdentity);
}
void e_glMaterialfv(GLenum face, GLenum pname, const GLfloat* v) {
    cmd(wlnOp_glMaterialfv).u32(face).u32(pname).array(v, materialValues(pname));
}
void e_glMatrixMode(GLenum m) {
    cmd(wlnOp_glMatrixMode).u32(m);
}
void e_glNewList(GLuint l, GLenum m) {
    cmd(wlnOp_glNewList).u32(l).u32(m);
}
void e_glNormal3f(GLfloat x, GLfloat y, GLfloat z) {
    cmd(wlnOp_glNormal3f).f32(x).f32(y).f32(z);
}
void e_glOrtho(GLdouble l, GLdouble r, GLdouble b, GLdouble t, GLdouble n, GLdouble f) {
    cmd(wlnOp_glOrtho).f64(l).f64(r).f64(b).f64(t).f64(n).f64(f);
}
void e_glPixelStorei(GLenum p, GLint v) {
    // The session notes the alignment as well as sending it, because unpackedBytes() needs it to
    // know how much of a later image to copy.
    g_session->pixelStore(p, v);
    cmd(wlnOp_glPixelStorei).u32(p).i32(v);
}
void e_glPopMatrix() {
    cmd(wlnOp_glPopMatrix);
}
void e_glPushMatrix() {
    cmd(wlnOp_glPushMatrix);
}
void e_glRasterPos2i(GLint x, GLint y) {
    cmd(wlnOp_glRasterPos2i).i32(x).i32(y);
}
void e_glRectf(GLfloat a, GLfloat b, GLfloat c, GLfloat d) {
    cmd(wlnOp_glRectf).f32(a).f32(b).f32(c).f32(d);
}
void e_glRotatef(GLfloat a, GLfloat x, GLfloat y, GLfloat z) {
    cmd(wlnOp_glRotatef).f32(a).f32(x).f32(y).f32(z);
}
void e_glShadeModel(GLenum m) {
    cmd(wlnOp_glShadeModel).u32(m);
}
void e_glTexCoord2f(GLfloat s, GLfloat t) {
    cmd(wlnOp_glTexCoord2f).f32(s).f32(t);
}
void e_glTexImage2D(GLenum target, GLint level, GLint internal, GLsizei w, GLsizei h, GLint border, GLenum format,
                    GLenum type, const GLvoid* p) {
    const long size = g_session->unpackedBytes(w, h, format, type);
    if (size < 0) return g_session->fail("glTexImage2D: image form not encoded");
    auto& e = cmd(wlnOp_glTexImage2D).u32(target).i32(level).i32(internal).i32(w).i32(h).i32(border);
    // A null image is legal and only reserves the texture, so it goes out as length 0 with the
    // flag 1 and no pixels behind it.
    e.u32(format).u32(type).i32(static_cast<int32_t>(p == nullptr ? 0 : size)).u32(p == nullptr ? 1 : 0);
    if (p != nullptr) e.raw(p, static_cast<size_t>(size));
}
void e_glTexParameteri(GLenum t, GLenum p, GLint v) {
    cmd(wlnOp_glTexParameteri).u32(t).u32(p).i32(v);
}
void e_glTranslatef(GLfloat x, GLfloat y, GLfloat z) {
    cmd(wlnOp_glTranslatef).f32(x).f32(y).f32(z);
}
void e_glVertex2f(GLfloat x, GLfloat y) {
    cmd(wlnOp_glVertex2f).f32(x).f32(y);
}
void e_glVertex3f(GLfloat x, GLfloat y, GLfloat z) {
    cmd(wlnOp_glVertex3f).f32(x).f32(y).f32(z);
}

// Built once by expanding the entry list: every entry X needs a function e_X above with the slot's
// signature, or this does not compile. Adding an entry therefore means adding its encoder.
const DemoGL kEncodingTable = [] {
    DemoGL t;
#define DEMO_GL_ENCODER(ret, name, params, args) t.name = &e_##name;
    DEMO_GL_ENTRIES(DEMO_GL_ENCODER)
#undef DEMO_GL_ENCODER
    return t;
}();

}  // namespace

WallHost::WallHost(ClientTransport* client, uint32_t format, int width, int height, bool reversed)
    : _client(client), _format(format), _width(width), _height(height), _enc(reversed) {
    // The newest session takes over the slots, whatever table reference a caller already holds.
    g_session = this;
}

WallHost::~WallHost() {
    // Only the session still in charge clears the pointer, so destroying an older one does not cut
    // off a newer one.
    if (g_session == this) g_session = nullptr;
}

const DemoGL& WallHost::gl() const {
    return kEncodingTable;
}

bool WallHost::lost() const {
    return _client->stopped();
}

void WallHost::checkLost() {
    if (lost()) fail("the wall stopped: a render server or its connection was lost");
}

void WallHost::fail(const std::string& why) {
    // The first cause wins; errors that follow from it are dropped.
    if (_error.empty()) _error = why;
}

wlntest::StreamEncoder& WallHost::command(int opcode) {
    // Checked before the opcode is written, so a buffer is cut only between commands. The
    // arguments come after the check, so one large image can take a buffer well past kFlushAt.
    if (_enc.buffer().size() >= kFlushAt) flush();
    return _enc.op(opcode);
}

void WallHost::name(const std::string& s) {
    // The length counts the terminating NUL: ":0" goes out as 3, then its two characters and the
    // NUL.
    _enc.u32(static_cast<uint32_t>(s.size() + 1));
    _enc.raw(s.c_str(), s.size() + 1);
}

// Moves all encoded bytes into a buffer from the transport and empties the encoder. Each caller
// hands the result straight to one transport call; dropping it would lose the commands in it.
DataBuffer* WallHost::take() {
    const auto t = Clock::now();
    DataBuffer* b = _client->allocDataBuffer(static_cast<int>(_enc.buffer().size()));
    std::memcpy(b->cursor, _enc.data(), _enc.buffer().size());
    // The cursor is left behind the last byte written, which marks how much of the buffer is
    // filled.
    b->cursor += _enc.buffer().size();
    _times.bytes += static_cast<long>(_enc.buffer().size());
    ++_times.buffers;
    _enc.clear();
    _times.transport += since(t);
    return b;
}

void WallHost::flush() {
    if (_enc.buffer().empty()) return;
    DataBuffer* b = take();
    // Started after take(), which has already added its own time to the total.
    const auto t = Clock::now();
    _client->wln_flush(b);
    _times.transport += since(t);
    checkLost();
}

bool WallHost::start() {
    // The servers learn the application's display from its first question.
    _enc.op(wlnOp_glXQueryExtension).ptr(kDisplay);
    name(kDisplayName);
    // Starts as "no GLX", so an exchange that fills in nothing fails the test below.
    int32_t glx[3] = {0, -1, -1};
    _client->get_one_fixed(take(), 0, sizeof glx, glx);
    // Comes before the GLX test so that a lost connection is reported as such and not as a wall
    // without GLX.
    checkLost();
    if (glx[0] != 1) {
        fail("the wall has no GLX");
        return false;
    }
    // Without the visual exchange the application names the servers' own
    // configuration, which the configuration form of the call takes as it is.
    // The visual exchange: the servers list their configurations and take the
    // application's choice from them.
    _enc.op(wlnOp_QVCommand).u32(2).u32(0).ptr(kDisplay).u32(0);
    name(kDisplayName);
    int length = -1;
    void* formats = nullptr;
    _client->get_one_variable(take(), 0, &length, &formats);
    // An application that names no configuration of the tiles takes one of the list.
    if (_format == 0) _format = formatFromList(formats, length, _enc.reversed());
    // The reply belongs to this side and is freed only after the format has been picked from it.
    std::free(formats);
    checkLost();
    // The list is required even when the caller named a format.
    if (length <= 0) {
        fail("the wall offered no visual formats");
        return false;
    }
    if (_format == 0) {
        fail("the wall offered no double-buffered RGBA format with a depth buffer");
        return false;
    }
    // The context and make-current commands are only buffered here and leave with the next flush,
    // question or swap. A true result thus means that the questions were answered, not that the
    // context exists yet.
    _enc.op(wlnOp_glXCreateNewContext).ptr(kDisplay).u32(_format).i32(GLX_RGBA_TYPE).ptr(0).ptr(kContext).u32(1);
    name(kDisplayName);
    _enc.op(wlnOp_glXMakeCurrent).ptr(kDisplay).u32(_format).ptr(kDrawable).ptr(kContext);
    _enc.i32(_width).i32(_height).u32(0).i32(0).i32(0).ptr(0).ptr(0);
    name(kDisplayName);
    return true;
}

void WallHost::close() {
    // Zero drawable and context release the current context, which must precede its destruction
    // below.
    _enc.op(wlnOp_glXMakeCurrent).ptr(kDisplay).u32(_format).ptr(0).ptr(0);
    _enc.i32(_width).i32(_height).u32(0).i32(0).i32(0).ptr(0).ptr(0);
    name(kDisplayName);
    _enc.op(wlnOp_glXDestroyContext).ptr(kDisplay).ptr(kContext);
    // A sync goes out only after the transport has taken the acknowledgement
    // of the swap before it (over sockets the swap's caller goes on as soon as
    // the swap is sent).
    const auto t = Clock::now();
    _client->wln_sync(take());
    _times.transport += since(t);
    checkLost();
}

std::string WallHost::glString(GLenum which) {
    // The question is the last command in its buffer, so the servers meet the earlier commands
    // first.
    command(wlnOp_glGetString).u32(which);
    int length = -1;
    void* text = nullptr;
    const auto t = Clock::now();
    _client->get_one_variable(take(), 0, &length, &text);
    _times.transport += since(t);
    checkLost();
    std::string s;
    // strnlen keeps within the received length, so the text may come with or without a terminating
    // NUL.
    if (text != nullptr && length > 0) s.assign(static_cast<char*>(text), strnlen(static_cast<char*>(text), length));
    std::free(text);
    return s;
}

bool WallHost::glInteger(GLenum pname, GLint* value) {
    command(wlnOp_glGetIntegerv).u32(pname);
    // The -1 stands for "no answer": if it is still there afterwards the result is false, and so
    // it is for a parameter whose real value is -1.
    GLint answer[4] = {-1, -1, -1, -1};
    const auto t = Clock::now();
    _client->get_one_fixed(take(), 0, sizeof(GLint), answer);
    _times.transport += since(t);
    checkLost();
    *value = answer[0];
    return !lost() && answer[0] != -1;
}

bool WallHost::useXFont(const char* font, int first, int count, int listBase) {
    command(wlnOp_glXUseXFont).i32(first).i32(count).i32(listBase);
    name(font);
    // No answer is asked for, so true says only that the request was queued.
    return true;
}

bool WallHost::swap(bool synchronised) {
    // The same mode goes into the command and to the transport's swap call; the two must agree.
    const int mode = synchronised ? 3 : 0;
    command(wlnOp_glXSwapBuffers).ptr(kDisplay).ptr(kDrawable).u32(static_cast<uint32_t>(mode)).u32(0);
    DataBuffer* b = take();
    const auto t = Clock::now();
    _client->wln_swap(b, mode);
    _times.transport += since(t);
    checkLost();
    // False also when an earlier call of the session could not be encoded, since the error is
    // never cleared.
    return _error.empty();
}

// Every server sends its tile's part of the rectangle: a header of four words
// (its place in the rectangle and its size) and its pixels, bottom row first.
// The parts are outside input and are placed only within the picture.
std::vector<uint8_t> WallHost::readPixels(int width, int height) {
    // Reads the back buffer, so the picture has to be fetched before the swap, after which its
    // contents are undefined.
    command(wlnOp_glReadBuffer).u32(GL_BACK);
    command(wlnOp_glReadPixels).i32(0).i32(0).i32(width).i32(height).u32(GL_RGB).u32(GL_UNSIGNED_BYTE).i32(0);
    int* lengths = nullptr;
    void* results = nullptr;
    int count = 0;
    const auto t = Clock::now();
    _client->gather_variable(take(), &lengths, nullptr, 0, &results, &count);
    _times.transport += since(t);
    checkLost();
    std::vector<uint8_t> picture;
    if (lengths != nullptr && results != nullptr) {
        picture.assign(static_cast<size_t>(width) * height * 3, 0);
        const char* part = static_cast<const char*>(results);
        int covered = 0;
        // The parts lie one behind another, so the step to the next uses this part's length even
        // when the part is skipped; a negative length moves nothing.
        for (int i = 0; i<count; part += lengths[i]> 0 ? lengths[i] : 0, ++i) {
            if (lengths[i] < 16) continue;
            int32_t h[4];
            std::memcpy(h, part, sizeof h);
            const int64_t pixels = static_cast<int64_t>(h[2]) * h[3];
            // The place is compared with width - h[2] instead of adding the two, which could
            // overflow on arbitrary input. In a 640 wide window a 320 wide part may start at 320
            // at most. The last test makes sure the pixels announced were really received.
            if (h[2] <= 0 || h[3] <= 0 || h[0] < 0 || h[1] < 0 || h[0] > width - h[2] || h[1] > height - h[3] ||
                16 + pixels * 3 > lengths[i]) {
                continue;
            }
            for (int r = 0; r < h[3]; ++r) {
                // Turns GL's bottom-up rows into a top-down picture: at height 480, row 0 of a
                // part placed at 0 lands in row 479.
                const int row = height - 1 - (h[1] + r);
                std::memcpy(&picture[(static_cast<size_t>(row) * width + h[0]) * 3],
                            part + 16 + static_cast<int64_t>(r) * h[2] * 3, static_cast<size_t>(h[2]) * 3);
            }
            covered += static_cast<int>(pixels);
        }
        // The areas of the accepted parts are added up: four of 320x240 give the 307200 pixels of
        // a 640x480 window, while three give 230400 and the picture is discarded.
        if (covered < width * height) picture.clear();
    }
    std::free(results);
    std::free(lengths);
    // If the transport was lost, checkLost() has already set the error and this message is
    // dropped.
    if (picture.empty()) fail("the read-back did not cover the window");
    return picture;
}

void WallHost::pixelStore(GLenum pname, GLint value) {
    // Other parameters go only into the stream; unpackedBytes() takes no account of them.
    if (pname == GL_UNPACK_ALIGNMENT) _unpackAlignment = value;
}

long WallHost::unpackedBytes(int width, int height, GLenum format, GLenum type) const {
    int components = 0;
    switch (format) {
    case GL_RGB:
        components = 3;
        break;
    case GL_RGBA:
        components = 4;
        break;
    case GL_LUMINANCE:
    case GL_ALPHA:
    case GL_RED:
        components = 1;
        break;
    case GL_LUMINANCE_ALPHA:
        components = 2;
        break;
    default:
        return -1;
    }
    const int a = _unpackAlignment;
    // Also keeps an alignment of 0 away from the division below.
    if (type != GL_UNSIGNED_BYTE || width < 0 || height < 0 || (a != 1 && a != 2 && a != 4 && a != 8)) return -1;
    // Rounds a row up to the alignment: 5 RGB pixels are 15 bytes and take 16 at alignment 4, so
    // two rows make 32.
    const long row = (static_cast<long>(width) * components + a - 1) / a * a;
    return row * height;
}
