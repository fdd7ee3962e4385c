// The render server's records of the application's GLX objects, the tables
// that find them by the application's identifiers, and the current GLX state.
//
// Application identifiers mean nothing on a tile display: every drawable,
// context, pixmap and pbuffer the application names is looked up here to find
// the local object that stands for it. The tables map an identifier (an XID,
// as wide as the server's unsigned long) to a record they do not own; the
// records are plain C structures allocated with malloc and zeroed, because
// plug-ins and the tiling overloads read their fields directly.
//
// Hardest part: the parent chain of drawables comes from the stream, so a
// cycle is possible; _getLocalRoot walks it with a bound and reports a cycle
// instead of following it for ever.
//
// Main (decode) thread only; nothing here locks.
#pragma once

#include <GL/glx.h>

#include "kelList.h"
#include "kelMap.h"
#include "kelTypes.h"
#include "wlnBoundBuffers.h"
#include "wlnCurrentGlx.h"

struct LocalDisplay;      // wlnLocalDisplay.h
struct ServerVisualInfo;  // wlnVisualFormats.h
struct LocalContextInfo;

// One application drawable (window, pixmap or pbuffer) as this tile sees it.
struct LocalDrawableInfo {
    float localRect[4];    // tile window x, y, width, height in tile coordinates
    float appWindow[4];    // application window x, y, width, height
    float appViewport[4];  // the viewport the application last asked for
    float scaleX, scaleY;  // wall pixels per application pixel
    float projScaleX, projScaleY;
    float projTransX, projTransY;
    kelUINT32 appValue;  // carried by the make-current calls; not used here
    XID drawableId;      // the table key
    int visualId;        // the application's visual; selects serverVisual
    int created;
    XID parentId;  // 0: none
    int newDrawable;
    LocalDrawableInfo* rootInfo;  // the top-level drawable this one lies in
    Window window;                // the local tile window, 0 until created
    LocalContextInfo* contextInfo;
    ServerVisualInfo* serverVisual;
    LocalDisplay* localDisplay;
};

// The server's shadow of the part of the attribute stack that tiling changes.
struct AttribStackEntry {
    int depth;  // 0 for the bottom entry
    GLbitfield mask;
    int viewport[4];      // application window coordinates
    double rasterPos[4];  // object coordinates
    GLenum matrixMode;
    AttribStackEntry* previous;  // null for the bottom entry
};

// One application GLX context.
struct LocalContextInfo {
    int firstMakeCurrent;
    XID contextId;  // the table key
    GLXContext glxContext;
    AttribStackEntry* attrStack;  // never null once newAttribStack has run
    double windowPos[4];          // raster position in tile window coordinates
    double appProjection[16];     // column-major
    int selectBufferSize;
    void* selectBuffer;
    GLenum renderMode;
    GLuint listBase;
    // The buffers bound in this context while another one is current: array,
    // element array, pixel pack, pixel unpack, generic (see currArrayBuffer).
    GLuint boundBuffers[5];
};

// Records of the off-screen drawables; their creators fill them.
struct LocalFBConfigRecord {
    unsigned long reserved;
    GLXFBConfig config;
};
struct LocalPixmapRecord {
    XID appXPixmap;
    Pixmap xPixmap;
    GLXPixmap glxPixmap;
};
struct LocalPbufferRecord {
    unsigned long reserved;
    GLXPbuffer pbuffer;
};
struct LocalXPixmapRecord {
    Pixmap pixmap;
    int width, height, depth;
};

// Generic vertex attributes whose conversion a buffer record keeps; one of a
// higher index is converted at every draw.
constexpr int kWlnKeptAttribs = 16;

// What of a buffer object has been rewritten in this server's byte order from
// the application-order copy (streams of the other byte order only), so that
// an unchanged range is not converted twice. -1 (0 for types) stands for
// nothing converted; any change of the contents resets it.
struct BufferConversionState {
    // The pixels converted last for GL to unpack: the figures of their layout
    // under the unpack store (wlnPixelRows), their type and offset.
    struct Unpack {
        kelINT64 first, runBytes, rowStride, height, rowsPerImage, depth;
        GLenum type;
        kelINT64 offset;
        bool operator==(const Unpack&) const = default;
    } unpack;
    struct Indices {
        kelINT32 count;
        GLenum type;
        kelINT64 offset;
    } indices;
    // One per vertex array kind (wlnArrayKind in the conversion code); fields an
    // array does not have stay -1.
    struct Array {
        kelINT32 size, type, stride;
        kelINT64 offset;
        kelINT32 first, count;
    } arrays[8];
    // The same per generic vertex attribute index.
    Array attribs[kWlnKeptAttribs];
};

// A buffer object as the buffer-object decoders keep it, under the
// application's name: the name used with the host GL, its size, a malloc'd
// copy of its contents in the application's byte order (null until data is
// given; the bitmap overloads read it for a bound unpack buffer and the
// conversion rewrites the GL buffer from it), usage and access, and what has
// been converted. Allocated with malloc; the delete overload frees both.
struct LocalBufferRecord {
    GLuint name;
    kelINT64 size;
    void* data;
    GLenum usage;
    GLenum access;
    unsigned char reserved;
    unsigned char needsConversion;  // a swapped stream changed the contents
    BufferConversionState conversion;
};
using BufferRecord = LocalBufferRecord;

// Sets the conversion state to "nothing converted".
void resetBufferConversion(BufferConversionState* state);

// The stream changed a buffer's contents: on a swapped stream all of it must
// be converted again before GL reads it.
void markBufferChanged(LocalBufferRecord* r);

// glBufferData (and glUnmapBuffer, which carries the new contents): GL gets
// the call, and the record of the buffer bound to target takes size, usage
// and a copy of data (zeros for null) only when GL took it, so that the copy
// and GL's buffer never differ in size. `call` names it in messages.
void wlnSpecifyBuffer(GLenum target, kelINT64 size, const void* data, GLenum usage, const char* call);
// The largest buffer whose copy is kept. Tests set a small one to reach, with
// small streams, what the server does for a buffer it holds no copy of.
constexpr kelINT64 kWlnBufferCopyLimit = kelINT64{1} << 30;
void wlnSetBufferCopyLimit(kelINT64 bytes);

// Whether [offset, offset + size) lies in the buffer's recorded size (for a
// null record: is a range at all, its end not overflowing); a range that does
// not is reported for `call`.
bool wlnRangeInBuffer(const LocalBufferRecord* r, kelINT64 offset, kelINT64 size, const char* call);

// The tables, keyed by the application's identifier; created at first use and
// kept for the run. They own their entries, not the records.
template <class V>
using LocalTable = kelMapBase<unsigned long, V>;

LocalTable<LocalDrawableInfo*>& LocalDrawableTable2();
LocalTable<LocalContextInfo*>& LocalContextTable();
LocalTable<LocalFBConfigRecord*>& LocalFBConfigTable();
LocalTable<ServerVisualInfo*>& LocalVisualTable();
LocalTable<LocalPixmapRecord*>& LocalPixmapTable();
LocalTable<LocalPbufferRecord*>& LocalPbufferTable2();
LocalTable<LocalXPixmapRecord*>& LocalXPixmapTable();
LocalTable<GLenum>& LocalQueryTargetTable();
LocalTable<LocalBufferRecord*>& LocalBufferTable();

// Every tile window this server mapped itself, ascending, without duplicates.
kelList<Window>& mappedWindowsList();

// Makes c the current context record (null: none), keeping the buffer
// bindings of the context left in its record and taking c's.
void setCurrContextInfo(LocalContextInfo* c);
// The name GL asks for the buffer bound to target; 0 for a target it does not
// have here.
GLenum bufferBindingName(GLenum target);
// The buffer GL has bound to target in its current context (0: none, no
// context or an unknown target).
GLuint hostBoundBuffer(GLenum target);
// Whether this server's variable of target holds a buffer and GL has that
// same buffer bound: only then is a stream word an offset GL may get. A
// variable that GL does not share is reported.
bool bufferBoundOnHost(GLenum target);
// The record of a buffer by the server name GL knows it by; null when none.
LocalBufferRecord* findBufferRecord(GLuint serverName);
// The record of the buffer bound to a target; null when none is bound or the
// bound name has no record.
LocalBufferRecord* boundBufferRecord(GLenum target);

// Lookups; null (or 0) when the table has no entry. They never insert.
LocalDrawableInfo* findLocalDrawableInfo(XID drawable);
LocalContextInfo* findLocalContextInfo(XID context);
GLXFBConfig findLocalFBConfig(XID config);
GLXPixmap findLocalPixmap(XID pixmap);
GLXPbuffer findLocalPbuffer(XID drawable);

// Finds or creates the drawable's record (scales -1.0); never null. While the
// record has no server visual and a display is current, it looks one up.
LocalDrawableInfo* getLocalDrawableInfo(XID drawable);

// Drops the drawable's entry (the record stays allocated); clears
// currDrawableInfo when it is that record. Unknown identifiers are ignored.
void removeLocalDrawableInfo(XID drawable);

// The outermost known ancestor of the drawable; null when its parent is 0 or
// unknown, when no display is current, or when the chain has a cycle (after a
// message).
LocalDrawableInfo* _getLocalRoot(LocalDrawableInfo* info);

// Creates the bottom attribute-stack entry of the context and stores it.
AttribStackEntry* newAttribStack(LocalContextInfo* context);

// Stores the application's raster position in the context's top entry.
void setAttribRasterPos(LocalContextInfo* context, double x, double y, double z, double w);

// Stores the raster position in tile window coordinates in the current
// drawable's context; nothing without a current drawable or context.
void storeWindowPos(double x, double y, double z, double w);

// After state that a list being compiled must see again on replay has
// changed: marks that list so that its replay goes through the decoders.
void markOpenDisplayList();
