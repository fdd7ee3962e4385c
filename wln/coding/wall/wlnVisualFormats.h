// Visual formats: the application chooses visuals and frame-buffer
// configurations on its own X server; the render servers must create windows
// and contexts with configurations of their tile displays. The two sides
// exchange 120-byte descriptions (VisualFormat) through the private command
// that carries request 2, and the server matches each application format to a
// configuration of its own.
//
// Each application format id maps to the server's own record of the chosen
// configuration (ServerFormat): from it come the configuration id, the GLX
// configuration handle for context and pbuffer creation, and the X visual for
// windows. Application formats the server cannot match fall back to its first
// double- or single-buffered configuration and are reported back.
//
// Byte order: the application's records are kept as received (the writer's
// order); their multi-byte fields are read through the stream's swap flag.
// The reply is in the application's order, like every other answer.
//
// Main thread only; formatMutex is held while the lists are built and matched.
#pragma once

#include <GL/glx.h>

#include <cstddef>
#include <cstdint>

#include "kelList.h"
#include "kelMap.h"
#include "kelMutex.h"
#include "kelTypes.h"

// One configuration as it travels: multi-byte fields in the writer's order,
// sizes truncated to one byte where the field is one byte wide.
struct VisualFormat {
    kelUINT32 fbconfigId;   // GLX_FBCONFIG_ID; the record's identifier
    kelUINT32 visualId;     // GLX_VISUAL_ID
    kelUINT64 visualInfo;   // the writer's XVisualInfo pointer; meaningless here
    kelUINT8 fromFBConfig;  // 1: offsets 40 to 71 are valid
    kelUINT8 bufferSize;
    kelUINT8 level;
    kelUINT8 doubleBuffer;
    kelUINT8 stereo;
    kelUINT8 depthSize;
    kelUINT8 stencilSize;
    kelUINT8 auxBuffers;
    kelUINT8 redSize, greenSize, blueSize, alphaSize;
    kelUINT32 reserved28;
    kelUINT8 accumRedSize, accumGreenSize, accumBlueSize, accumAlphaSize;
    int8_t sampleBuffers;
    kelUINT8 samples;
    uint16_t reserved38;
    kelUINT32 renderType;
    kelUINT32 drawableType;
    kelUINT32 xRenderable;
    kelUINT32 transparentType;
    kelUINT8 transparentRed, transparentGreen, transparentBlue, transparentAlpha;
    kelUINT32 transparentIndex;
    kelUINT32 xVisualType;
    kelUINT32 configCaveat;
    kelUINT32 maxPbufferWidth, maxPbufferHeight, maxPbufferPixels;
    kelUINT32 optimalPbufferWidth, optimalPbufferHeight;
    kelUINT8 reserved92[20];
    kelUINT32 srgbCapable;
    kelUINT32 screen;
};
static_assert(sizeof(VisualFormat) == 120, "VisualFormat is a 120-byte wire record");
static_assert(offsetof(VisualFormat, visualInfo) == 8 && offsetof(VisualFormat, fromFBConfig) == 16 &&
                  offsetof(VisualFormat, reserved28) == 28 && offsetof(VisualFormat, accumRedSize) == 32 &&
                  offsetof(VisualFormat, sampleBuffers) == 36 && offsetof(VisualFormat, renderType) == 40 &&
                  offsetof(VisualFormat, transparentRed) == 56 && offsetof(VisualFormat, transparentIndex) == 60 &&
                  offsetof(VisualFormat, maxPbufferWidth) == 72 && offsetof(VisualFormat, optimalPbufferHeight) == 88 &&
                  offsetof(VisualFormat, srgbCapable) == 112 && offsetof(VisualFormat, screen) == 116,
              "VisualFormat field offsets are part of the wire format");

// One of the server's configurations: its wire record, the configuration
// handle and its X visual (null for configurations without one; owned).
struct ServerFormat {
    VisualFormat format;
    GLXFBConfig config;
    XVisualInfo* visualInfo;
};

// The server's choice for one application format id; kept in LocalVisualTable.
struct ServerVisualInfo {
    kelUINT32 formatId;       // the application's id
    XVisualInfo* visualInfo;  // the server configuration's X visual, or null
};

using FormatMatchTable = kelMapBase<kelUINT32, const ServerFormat*>;

class ServerVisualFormats {
public:
    static bool sInited;                 // the server list has been built
    static bool sRevised;                // init was called again after that
    static kelUINT32 firstSingleFormat;  // id of the first single-buffered server format
    static kelUINT32 firstDoubleFormat;  // id of the first double-buffered server format

    // The server's formats in glXGetFBConfigs order.
    static kelList<ServerFormat*>& serverFormatList();
    // The application's formats as last received (owned).
    static kelList<VisualFormat*>& clientFormatList();
    // Ids of application formats the server found no configuration for.
    static kelList<kelUINT32>& unmatchedFormatList();
    // Application format id -> the server format chosen for it (null: none).
    static FormatMatchTable& formatMatchTable();
    static kelMutex& formatMutex();

    // Builds the server list once, for the first display and screen.
    static void init(Display* display, int screen);
    // Fills formatMatchTable for the application's formats.
    static void match(Display* display, int screen);
    // Frees every list and table and starts over (tests).
    static void clear();
};

// True when the application's formats are matched to the server's; otherwise
// the server's formats are sent to the application side.
bool wlnVisualMatchingMode();

// Fills a record from a configuration through the live table; does nothing
// when an argument is null.
void getFBConfigFormat(Display* display, GLXFBConfig config, int screen, VisualFormat* out);

// The GLX attribute list (pairs ending with 0) that asks for a configuration
// like the record; multi-byte fields are read swapped when swap is set.
// Returns the number of ints written, the final 0 included; list holds 64.
enum { WLN_FORMAT_ATTRIBUTES_MAX = 64 };
int wlnFormatAttributes(const VisualFormat& format, bool swap, int* list);

// The id of an application record, in this server's byte order.
kelUINT32 wlnClientFormatId(const VisualFormat& format);

// The server format chosen for an application format id; null when none. The
// configuration handle lookup inserts a null entry for an id it does not know.
const ServerFormat* matchedServerFormat(kelUINT32 appFormatId);
GLXFBConfig serverConfigOfFormat(kelUINT32 appFormatId);
XVisualInfo* serverVisualOfFormat(kelUINT32 appFormatId);

// The server visual for an application format, created at first request and
// kept in LocalVisualTable; null when the id has no match table entry.
ServerVisualInfo* getServerVisualInfo(Display* display, kelUINT32 appFormatId);

// The reply of the exchange as a malloc'd buffer: in matching mode the count
// and ids of the unmatched application formats, else the count and records
// of the server's formats; all in the application's byte order (needswap).
void* wlnVisualFormatReply(int* length);

// Reverses every multi-byte field of a record.
void wlnSwapVisualFormat(VisualFormat* format);

// The exchange request: the payload after the command's two words, with a
// display id of PointerWidth bytes. Returns the position after the payload, or
// null (after a message) when the payload does not fit in the buffer.
template <int PointerWidth>
char* exchangeVisualFormatsAt(char* p, char* end);
char* exchangeVisualFormats(char* p, char* end);
