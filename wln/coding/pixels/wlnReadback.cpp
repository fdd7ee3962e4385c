// Serves pixel read-back and pixel copy on one tile of a wall. A read cuts the requested rectangle
// to the tile, reads it tightly packed, resamples it to application pixels and contributes a
// 16-byte header plus pixels; the call's other modes fill a pixel-pack buffer from the stream or
// let GL pack into it. A copy wraps the tile's part of the source in a similar piece, exchanges
// pieces through the transport and draws those that land here. Guard objects move pixel buffers,
// pixel-store values and transfer state out of the way around the GL calls and put them back in
// their destructors.
#define GL_GLEXT_PROTOTYPES 1
#include "wlnReadback.h"

#include <GL/gl.h>
#include <GL/glext.h>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "ServerTransport.h"
#include "wlnAnswer.h"
#include "wlnBufferObjects.h"
#include "wlnByteOrder.h"
#include "wlnDataConversion.h"
#include "wlnListReplay.h"
#include "wlnLocalDisplay.h"
#include "wlnLocalRecords.h"
#include "wlnModeFlags.h"
#include "wlnOpTables.h"
#include "wlnSizes.h"
#include "wlnSlots.h"
#include "wlnTileTransform.h"
#include "wlnTransportBinding.h"

namespace {

using wln::ArgReader;

// -1: not read yet.
int gDoReadback = -1;
// Negative means no limit on the width and height a piece reports.
int gClampSize = -1;
bool gSwitchesRead = false;

// A switch's text, or null when unset, empty or 260 characters or more.
const char* switchText(const char* name) {
    // strnlen stops at 260, so an overlong value is turned down without being scanned to its end.
    const char* v = getenv(name);
    if (v == nullptr || *v == 0 || strnlen(v, 260) >= 260) return nullptr;
    return v;
}

// Reads the environment once, until wlnResetReadbackSwitches clears the flag. Unset switches give
// 1 (read back) and -1 (no limit). Text that is not a number becomes 0 through atoi, which turns
// reading off or clamps the size to nothing.
void readSwitches() {
    if (gSwitchesRead) return;
    gSwitchesRead = true;
    const char* read = switchText("WLN_TEST_DO_READBACK");
    gDoReadback = read == nullptr ? 1 : atoi(read);
    const char* clamp = switchText("WLN_TEST_CLAMP_RECT_SIZE");
    gClampSize = clamp == nullptr ? -1 : atoi(clamp);
}

// Converts toward zero without the undefined behaviour of casting an out-of-range float: NaN gives
// 0 and values beyond int stick at its ends. The upper test uses >= because 2147483647.0f rounds
// to 2147483648, which is already too large for an int. Callers rely on this for infinities and
// NaN from divisions by a zero scale.
int trunc(float v) {
    if (!(v == v)) return 0;
    if (v >= 2147483647.0f) return 2147483647;
    if (v <= -2147483648.0f) return -2147483647 - 1;
    return static_cast<int>(v);
}

// The tracked buffer name alone is not enough: it counts only while curBuffer is set. The unpack
// test follows the same rule.
bool packBound() {
    return curBuffer && currPixelPackBuffer != 0;
}
bool unpackBound() {
    return curBuffer && currPixelUnpackBuffer != 0;
}

// While the server reads into or draws from its own memory, the application's
// pixel buffers must not be bound: GL would take the pointer for an offset.
class NoPixelBuffers {
public:
    // What was bound is noted once here, so the destructor rebinds exactly the targets that were
    // cleared.
    NoPixelBuffers() : pack_(packBound()), unpack_(unpackBound()) {
        if (pack_) WLN_SYSTEM(glBindBuffer)(GL_PIXEL_PACK_BUFFER, 0);
        if (unpack_) WLN_SYSTEM(glBindBuffer)(GL_PIXEL_UNPACK_BUFFER, 0);
    }
    // The names are read from the tracked state again at this point, so that state must not change
    // while the object lives.
    ~NoPixelBuffers() {
        if (pack_) WLN_SYSTEM(glBindBuffer)(GL_PIXEL_PACK_BUFFER, currPixelPackBuffer);
        if (unpack_) WLN_SYSTEM(glBindBuffer)(GL_PIXEL_UNPACK_BUFFER, currPixelUnpackBuffer);
    }
    NoPixelBuffers(const NoPixelBuffers&) = delete;
    NoPixelBuffers& operator=(const NoPixelBuffers&) = delete;

private:
    bool pack_;
    bool unpack_;
};

// Integer pixel-store values saved, set and restored in one order.
class SavedStore {
public:
    // Keeps the caller's names array by pointer, so the array must outlive the object, and n may
    // be at most 4, the size of saved_. Each value is fetched before it is overwritten.
    SavedStore(const GLenum* names, const GLint* values, int n) : names_(names), n_(n) {
        for (int i = 0; i < n_; ++i) {
            WLN_LIVE(glGetIntegerv)(names_[i], &saved_[i]);
            WLN_LIVE(glPixelStorei)(names_[i], values[i]);
        }
    }
    ~SavedStore() {
        for (int i = 0; i < n_; ++i)
            WLN_LIVE(glPixelStorei)(names_[i], saved_[i]);
    }
    SavedStore(const SavedStore&) = delete;
    SavedStore& operator=(const SavedStore&) = delete;

private:
    const GLenum* names_;
    int n_;
    GLint saved_[4] = {0, 0, 0, 0};
};

constexpr GLenum kPackNames[4] = {GL_PACK_SKIP_ROWS, GL_PACK_SKIP_PIXELS, GL_PACK_ROW_LENGTH, GL_PACK_ALIGNMENT};
// Alignment 1 keeps GL from padding rows. The answer is sized as width x height x pixel size: a
// row of 5 pixels of 3 bytes takes 15 bytes, while alignment 4 would make GL write 16.
constexpr GLint kPackTight[4] = {0, 0, 0, 1};

// The 16-byte header of the empty read-back piece.
char* emptyPiece() {
    // Four words of -1 have every bit set, so they read the same in either byte order and need no
    // swapping.
    auto* piece = static_cast<kelINT32*>(wln::answerAlloc(16));
    for (int i = 0; i < 4; ++i)
        piece[i] = -1;
    return reinterpret_cast<char*>(piece);
}

// Ends a read-back: sends the piece, or frees it when there is no transport, then releases the
// reply. The caller must not touch the piece afterwards. Each path through readIntoPiece must come
// here exactly once.
void contribute(char* piece, kelINT64 length) {
    if (transport != nullptr) {
        transport->server_gather_variable(static_cast<int>(length), piece);
    } else {
        std::free(piece);
    }
    wln::releaseReply();
}

// Mode 0: this tile's part of the rectangle, in application-window pixels.
void readIntoPiece(kelINT32 x, kelINT32 y, kelINT32 width, kelINT32 height, GLenum format, GLenum type) {
    // Example for x: scale 2, a tile starting at 1920 and 1920 wide, and a request for x 900,
    // width 200. Scaled, that is X 1800 and W 400. The tile cuts it to X 1920 and W 280, which is
    // ax 960 and aw 140 in application pixels, so the header's first value is 960 - 900 = 60.
    readSwitches();
    LocalDrawableInfo* d = currDrawableInfo;
    LocalDisplay* l = currLocalDisplay;
    if (d == nullptr || l == nullptr) {
        fprintf(stderr, "WLN Error: No Current Drawable in glReadPixels call\n");
        contribute(emptyPiece(), 16);
        return;
    }
    const float sx = d->scaleX;
    const float sy = d->scaleY;
    float X = sx * static_cast<float>(x);
    float Y = sy * static_cast<float>(y);
    float W = sx * static_cast<float>(width);
    float H = sy * static_cast<float>(height);
    const float tx = l->tile_x, ty = l->tile_y, tw = l->tile_width, th = l->tile_height;
    // Only a drawable that is not found among the pbuffers is cut to the tile. W has to shrink
    // before X moves, since the cut is their old distance. A rectangle entirely off the tile ends
    // with a negative size: X 0 and W 100 against a tile at 1920 give W -1820, which the size test
    // below turns into an empty piece.
    if (findLocalPbuffer(d->drawableId) == 0) {
        if (tx > X) {
            W -= tx - X;
            X = tx;
        }
        if (X + W > tx + tw) W = tx + tw - X;
        if (ty > Y) {
            H -= ty - Y;
            Y = ty;
        }
        if (Y + H > ty + th) H = ty + th - Y;
    }
    // Adding a half before truncating rounds positive values to the nearest application pixel.
    const int ax = trunc(X / sx + 0.5f);
    const int ay = trunc(Y / sy + 0.5f);
    const int aw = trunc(W / sx + 0.5f);
    const int ah = trunc(H / sy + 0.5f);
    // The scales are tested after the divisions, which is possible because trunc accepts the
    // infinities and NaN a zero scale produces. The negated comparison also catches a scale that
    // is NaN.
    if (aw <= 0 || ah <= 0 || !(sx > 0) || !(sy > 0)) {
        contribute(emptyPiece(), 16);
        return;
    }
    const kelINT64 ps = kelWlnPixelSize(format, type);
    const kelINT64 pixels = static_cast<kelINT64>(aw) * ah;
    // The product is taken in 64 bits, and the limit of 256 MiB also keeps the length within the
    // int that contribute hands to the transport.
    if (pixels * ps > kelINT64{1} << 28) {
        fprintf(stderr, "Attention WLN: glReadPixels of %d x %d pixels is more than an answer holds\n", aw, ah);
        contribute(emptyPiece(), 16);
        return;
    }
    char* answer = static_cast<char*>(wln::answerAlloc(static_cast<size_t>(16 + pixels * ps)));
    // Where the part starts inside the requested rectangle, then its size, all in application
    // pixels.
    kelINT32 header[4] = {ax - x, ay - y, aw, ah};

    // Tile pixels covered.
    const int x0 = trunc(std::ceil(X));
    const float ex = X + W;
    // The start was rounded up and the end is rounded down, so X 1.5 and W 6 give x0 2 and an edge
    // of 7.5, hence 7 - 2 = 5 tile pixels.
    int nx = trunc(std::floor(ex)) - x0;
    if (trunc(ex) != trunc(std::floor(ex))) ++nx;
    const int y0 = trunc(std::ceil(Y));
    const float ey = Y + H;
    int ny = trunc(std::floor(ey)) - y0;
    if (trunc(ey) != trunc(std::floor(ey))) ++ny;

    // At scale 1 GL writes straight into the answer behind the header. Otherwise it writes into a
    // temporary area of nx x ny pixels that is resampled afterwards.
    const bool direct = sx == 1.0f && sy == 1.0f;
    if (gDoReadback != 0) {
        char* area = answer + 16;
        char* temp = nullptr;
        if (!direct) {
            const kelINT64 tempBytes = nx > 0 && ny > 0 ? static_cast<kelINT64>(nx) * ny * ps : 0;
            temp = static_cast<char*>(wln::answerAlloc(static_cast<size_t>(tempBytes)));
            area = temp;
        }
        if (direct || (nx > 0 && ny > 0)) {
            // These guards live only in this block, so the application's bindings and pack values
            // are back before the resampling starts.
            NoPixelBuffers unbound;
            SavedStore store(kPackNames, kPackTight, 4);
            // Unscaled, the tile part is exactly aw x ah pixels.
            WLN_LIVE(glReadPixels)
            (trunc(static_cast<float>(x0) - tx), trunc(static_cast<float>(y0) - ty), direct ? aw : nx, direct ? ah : ny,
             format, type, area);
        }
        if (!direct) {
            // Nearest pixel; a position that float addition carries to the edge
            // (or an empty tile part) is held inside the area.
            char* out = answer + 16;
            const float kx = static_cast<float>(nx) / static_cast<float>(aw);
            const float ky = static_cast<float>(ny) / static_cast<float>(ah);
            // Starting half a step in samples the middle of each application pixel. With nx 5 and
            // aw 4 the step is 1.25, fx runs 0.625, 1.875, 3.125, 4.375, and columns 0, 1, 3 and 4
            // are taken.
            float fy = ky / 2;
            for (int r = 0; r < ah; ++r, fy += ky) {
                float fx = kx / 2;
                for (int c = 0; c < aw; ++c, fx += kx, out += ps) {
                    if (nx <= 0 || ny <= 0) continue;
                    int row = trunc(fy);
                    int col = trunc(fx);
                    row = row < 0 ? 0 : (row >= ny ? ny - 1 : row);
                    col = col < 0 ? 0 : (col >= nx ? nx - 1 : col);
                    std::memcpy(out, temp + (static_cast<kelINT64>(row) * nx + col) * ps, static_cast<size_t>(ps));
                }
            }
            std::free(temp);
        }
    }
    // Shrinking the header before length is computed also shortens what is sent.
    if (gClampSize >= 0) {
        if (header[2] > gClampSize) header[2] = gClampSize;
        if (header[3] > gClampSize) header[3] = gClampSize;
    }
    const kelINT64 length = 16 + static_cast<kelINT64>(header[2]) * header[3] * ps;
    // The pixels are converted before the header is reversed, because the pixel count comes from
    // header[2] and header[3], which must still be in this machine's order.
    if (needswap) {
        char* q = answer + 16;
        _DecodeGLVoidInPlace(q, answer + length, header[2] * header[3], format, type,
                             static_cast<kelINT32>(length - 16));
        wln::reverseElements(reinterpret_cast<char*>(header), 4, 4);
    }
    // The header goes in last, after the clamp and the swap have changed it.
    std::memcpy(answer, header, 16);
    contribute(answer, length);
}

}  // namespace

// Clearing the flag is what makes the next read-back consult the environment again.
void wlnResetReadbackSwitches() {
    gSwitchesRead = false;
    gDoReadback = -1;
    gClampSize = -1;
}

// Decodes seven common arguments, then whatever the mode adds: nothing for mode 0, offset, size
// and data for mode 1, an offset for mode 2. Arguments that cannot be read give nullptr; other
// outcomes, an unknown mode included, return the position after the call so that decoding goes on.
char* _glReadPixels(char* p, char* end) {
    ArgReader r(wlnOp_glReadPixels, p, end);
    const kelINT32 x = r.int32();
    const kelINT32 y = r.int32();
    const kelINT32 width = r.int32();
    const kelINT32 height = r.int32();
    const kelUINT32 format = r.word();
    const kelUINT32 type = r.word();
    const kelINT32 mode = r.int32();
    if (!r.ok()) return nullptr;
    switch (mode) {
    case 0:
        if (!gCallingDisplayList) readIntoPiece(x, y, width, height, format, type);
        return r.next();
    case 1: {
        // Mode 1 carries finished pixels in the stream, and they are stored into the pack buffer
        // at the given offset.
        const kelUINT32 offset = r.word();
        const kelUINT32 size = r.word();
        if (!r.ok()) return nullptr;
        char* data = r.bytes(size);
        if (!r.ok()) return nullptr;
        const bool bound = packBound() && bufferBoundOnHost(GL_PIXEL_PACK_BUFFER);
        // The buffer's copy keeps the application's bytes; GL gets ours.
        LocalBufferRecord* record = bound ? boundBufferRecord(GL_PIXEL_PACK_BUFFER) : nullptr;
        // The offset is tested first so that the subtraction cannot go below zero. Adding offset
        // and size instead could wrap: 4294967295 + 2 is 1 in 32 bits and would pass.
        if (record != nullptr && record->data != nullptr && offset <= record->size && size <= record->size - offset) {
            // This copy must come before _DecodeGLVoidInPlace, which rewrites the same bytes.
            std::memcpy(static_cast<char*>(record->data) + offset, data, size);
            if (needswap) {
                record->needsConversion = 1;
                resetBufferConversion(&record->conversion);
            }
        }
        const kelINT64 ps = kelWlnPixelSize(format, type);
        char* q = data;
        _DecodeGLVoidInPlace(q, r.next(), static_cast<kelINT32>(size / ps), format, type, static_cast<kelINT32>(size));
        if (bound) {
            WLN_LIVE(glBufferSubData)
            (GL_PIXEL_PACK_BUFFER, static_cast<GLintptr>(offset), static_cast<GLsizeiptr>(size),
             size == 0 ? nullptr : data);
        }
        return r.next();
    }
    case 2: {
        const kelUINT32 offset = r.word();
        if (!r.ok()) return nullptr;
        // GL takes the offset for an address unless a pack buffer is bound.
        if (!packBound()) {
            fprintf(stderr, "Attention WLN: glReadPixels into a pack buffer at offset %u, but none is bound; dropped\n",
                    offset);
            return r.next();
        }
        if (!bufferBoundOnHost(GL_PIXEL_PACK_BUFFER)) return r.next();
        // With a pack buffer bound, GL takes the pointer argument as a byte offset into that
        // buffer, hence the cast from an integer.
        WLN_LIVE(glReadPixels)
        (x, y, width, height, format, type, reinterpret_cast<void*>(static_cast<uintptr_t>(offset)));
        // The copy follows what GL packed under the pack store.
        if (needswap && findBufferRecord(currPixelPackBuffer) != nullptr) {
            readPixelBuffer(currPixelPackBuffer, wlnPixelLayout(width, height, 1, format, type, wlnPackStore()), type,
                            offset);
        }
        return r.next();
    }
    default:
        return r.next();
    }
}

namespace {

// Four 4-byte floats stand before the pixels of a copy piece.
constexpr int kPieceHeader = 16;

// The pixel-transfer state that would change copied pixels on their way in:
// saved, set to identity, restored in the same order.
class NeutralTransfer {
public:
    // The read in readCopyPiece runs outside this guard, under the transfer state in force.
    // Drawing the pieces under that state too would apply scales and biases a second time.
    NeutralTransfer() {
        for (int i = 0; i < 4; ++i) {
            WLN_LIVE(glGetIntegerv)(kInts[i], &ints_[i]);
        }
        for (int i = 0; i < 8; ++i)
            WLN_LIVE(glGetFloatv)(kFloats[i], &floats_[i]);
        for (GLenum name : kInts)
            WLN_LIVE(glPixelTransferi)(name, 0);
        // Even entries of kFloats are biases and get 0, odd ones are scales and get 1, so the
        // order of that table matters.
        for (int i = 0; i < 8; ++i)
            WLN_LIVE(glPixelTransferf)(kFloats[i], i % 2 == 0 ? 0.0f : 1.0f);
    }
    ~NeutralTransfer() {
        for (int i = 0; i < 4; ++i)
            WLN_LIVE(glPixelTransferi)(kInts[i], ints_[i]);
        for (int i = 0; i < 8; ++i)
            WLN_LIVE(glPixelTransferf)(kFloats[i], floats_[i]);
    }
    NeutralTransfer(const NeutralTransfer&) = delete;
    NeutralTransfer& operator=(const NeutralTransfer&) = delete;

private:
    static constexpr GLenum kInts[4] = {GL_MAP_COLOR, GL_MAP_STENCIL, GL_INDEX_SHIFT, GL_INDEX_OFFSET};
    // Bias, then scale, per channel.
    static constexpr GLenum kFloats[8] = {GL_RED_BIAS,  GL_RED_SCALE,  GL_GREEN_BIAS, GL_GREEN_SCALE,
                                          GL_BLUE_BIAS, GL_BLUE_SCALE, GL_DEPTH_BIAS, GL_DEPTH_SCALE};
    GLint ints_[4] = {0, 0, 0, 0};
    GLfloat floats_[8] = {0, 1, 0, 1, 0, 1, 0, 1};
};

constexpr GLenum kUnpackNames[3] = {GL_UNPACK_SKIP_PIXELS, GL_UNPACK_SKIP_ROWS, GL_UNPACK_ROW_LENGTH};
constexpr GLint kUnpackTight[3] = {0, 0, 0};
constexpr GLenum kCopyPackNames[3] = {GL_PACK_SKIP_ROWS, GL_PACK_SKIP_PIXELS, GL_PACK_ROW_LENGTH};
constexpr GLint kCopyPackTight[3] = {0, 0, 0};

// This tile's part of the scaled source rectangle as a piece: the header
// [part x - source x, part y - source y, width, height] (floats, wall pixels)
// and the part's pixels, 4 bytes each. Without a current drawable and tile
// the header alone, of an empty part.
char* readCopyPiece(kelINT32 x, kelINT32 y, kelINT32 width, kelINT32 height, GLenum format, GLenum type,
                    kelINT64* length) {
    // A becomes the scaled source rectangle and B its part on this tile. B starts as the empty
    // rectangle, so without a drawable or tile no pixels are read.
    float A[4] = {static_cast<float>(x), static_cast<float>(y), static_cast<float>(width), static_cast<float>(height)};
    float B[4] = {kEmptyRect[0], kEmptyRect[1], kEmptyRect[2], kEmptyRect[3]};
    LocalDrawableInfo* d = currDrawableInfo;
    LocalDisplay* l = currLocalDisplay;
    if (d != nullptr && l != nullptr) {
        scaleAndClipRect(A[0], A[1], A[2], A[3], A, nullptr);
        clipRectToTile(A[0], A[1], A[2], A[3], d->localRect[0] + l->tile_x, d->localRect[1] + l->tile_y,
                       d->localRect[2], d->localRect[3], B);
    }
    kelINT64 n = 0;
    if (!isEmptyRect(B) && !(B[0] + B[2] <= 0 && B[1] + B[3] <= 0)) {
        n = 4 * static_cast<kelINT64>(B[2]) * static_cast<kelINT64>(B[3]);
    }
    // An oversized part is sent without pixels while its header keeps the size. drawPieces then
    // drops it, because the piece is shorter than the header claims.
    if (n < 0 || n > (kelINT64{1} << 28)) n = 0;
    char* piece = static_cast<char*>(wln::answerAlloc(static_cast<size_t>(kPieceHeader + n)));
    // Offsets are relative to the source, so the receiver only adds its window position: A[0] 1800
    // and B[0] 1920 give 120, and a window position of 50 draws the piece at 170.
    const float header[4] = {B[0] - A[0], B[1] - A[1], B[2], B[3]};
    std::memcpy(piece, header, sizeof header);
    if (n > 0) {
        float C[4];
        rectToTileOrigin(B[0], B[1], B[2], B[3], C);
        NoPixelBuffers unbound;
        SavedStore store(kCopyPackNames, kCopyPackTight, 3);
        WLN_LIVE(glReadPixels)(trunc(C[0]), trunc(C[1]), trunc(C[2]), trunc(C[3]), format, type, piece + kPieceHeader);
    }
    *length = kPieceHeader + n;
    return piece;
}

// Draws the pieces whose destination lies on this tile, each at the window
// position plus its offset. count pieces lie back to back in results, piece i
// lengths[i] bytes long; a piece that is cut, negative or claims more pixels
// than it carries is skipped.
void drawPieces(const char* results, const int* lengths, int count, GLenum format, GLenum type) {
    LocalDrawableInfo* d = currDrawableInfo;
    LocalDisplay* l = currLocalDisplay;
    if (d == nullptr || l == nullptr || d->contextInfo == nullptr || results == nullptr || lengths == nullptr) return;
    const double* pos = d->contextInfo->windowPos;
    // The window position is cut to whole pixels before the piece offsets are added.
    const float wx = static_cast<float>(trunc(static_cast<float>(pos[0])));
    const float wy = static_cast<float>(trunc(static_cast<float>(pos[1])));
    NoPixelBuffers unbound;
    SavedStore store(kUnpackNames, kUnpackTight, 3);
    NeutralTransfer transfer;
    kelINT64 at = 0;
    for (int i = 0; i < count; ++i) {
        const kelINT64 length = lengths[i];
        // After a negative length the start of later pieces is unknown, so the walk ends here
        // instead of skipping one piece.
        if (length < 0) break;
        const char* piece = results + at;
        // The position advances before the other checks, so a skipped piece does not shift those
        // behind it.
        at += length;
        if (length < kPieceHeader) continue;
        float h[4];
        // Pieces have arbitrary lengths, so one may start at an address not aligned for floats;
        // hence the copy.
        std::memcpy(h, piece, sizeof h);
        const float px = wx + h[0];
        const float py = wy + h[1];
        const float pw = h[2];
        const float ph = h[3];
        // Written as a negation so that NaN sizes fail too. The bound of 65536 keeps the
        // conversions to int in range.
        if (!(pw >= 1 && ph >= 1 && pw < 65536 && ph < 65536)) continue;
        if (px + pw < 0 || px > l->tile_width || py + ph < 0 || py > l->tile_height) continue;
        // A piece of 10 x 5 pixels must hold at least 16 + 4 x 50 = 216 bytes. The product is
        // 64-bit, as the largest sizes let through exceed 32 bits.
        if (length < kPieceHeader + 4 * static_cast<kelINT64>(trunc(pw)) * trunc(ph)) continue;
        // The window position places the piece whatever the viewport and the
        // matrices are.
        WLN_SYSTEM(glWindowPos2f)(px, py);
        WLN_SYSTEM(glDrawPixels)(trunc(pw), trunc(ph), format, type, piece + kPieceHeader);
    }
    // GL's own copy leaves the raster position where it was.
    if (pos[3] != 0) WLN_SYSTEM(glWindowPos3d)(pos[0], pos[1], pos[2]);
}

}  // namespace

// Reads this tile's part first and draws second, so pieces drawn here cannot disturb what this
// tile contributes. The exchange sits between the two and needs every server to reach it.
char* _glCopyPixels(char* p, char* end) {
    ArgReader r(wlnOp_glCopyPixels, p, end);
    const kelINT32 x = r.int32();
    const kelINT32 y = r.int32();
    const kelINT32 width = r.int32();
    const kelINT32 height = r.int32();
    const kelUINT32 kind = r.word();
    if (!r.ok()) return nullptr;
    GLenum format = 0;
    GLenum type = 0;
    // Both kinds use 4 bytes a pixel, the size that readCopyPiece and drawPieces calculate with.
    // Another format must keep that size or change both.
    if (kind == GL_COLOR) {
        format = GL_RGBA;
        type = GL_UNSIGNED_BYTE;
    } else if (kind == GL_DEPTH) {
        format = GL_DEPTH_COMPONENT;
        type = GL_FLOAT;
    } else {
        return r.next();  // stencil copies are not carried across tiles
    }
    kelINT64 length = 0;
    char* piece = readCopyPiece(x, y, width, height, format, type, &length);
    if (gCallingDisplayList || transport == nullptr) {
        // No exchange while a list replays: this tile's own part only.
        const int own = static_cast<int>(length);
        // The tile's own piece goes through the same drawing as received ones, as a list of one.
        drawPieces(piece, &own, 1, format, type);
        std::free(piece);
        return r.next();
    }
    int* lengths = nullptr;
    void* results = nullptr;
    // A count of 0 makes drawPieces draw nothing if the exchange leaves it unset.
    int count = 0;
    transport->server_gather_all_variable(static_cast<int>(length), piece, &lengths, &results, count);
    drawPieces(static_cast<const char*>(results), lengths, count, format, type);
    wln::releaseReply();
    // The gathered arrays belong to this function and are freed only after drawPieces has read
    // from them.
    std::free(lengths);
    std::free(results);
    return r.next();
}
