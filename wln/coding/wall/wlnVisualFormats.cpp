/*
 * Learns the tile display's framebuffer configurations, settles which of them stands for a format
 * the application names, and answers the application's format message. exchangeVisualFormatsAt
 * drives this: it parses the message, finds or creates the display, runs init before match because
 * matching looks up the records init made, and then sends the reply. In matching mode the
 * application's own formats are paired with configurations; otherwise the server's formats stand
 * for themselves and are sent back. One FormatState holds the lists and the match table, whose
 * values point into the server list, so both are cleared together.
 */
#include "wlnVisualFormats.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "wlnAllocation.h"
#include "wlnByteOrder.h"
#include "wlnDispatch.h"
#include "wlnListReplay.h"
#include "wlnLocalDisplay.h"
#include "wlnLocalRecords.h"
#include "wlnModeFlags.h"
#include "wlnSlots.h"
#include "wlnTransportBinding.h"

bool ServerVisualFormats::sInited = false;
bool ServerVisualFormats::sRevised = false;
// 0 means that none has been found yet. match falls back on these two ids when an application
// format gets no offer.
kelUINT32 ServerVisualFormats::firstSingleFormat = 0;
kelUINT32 ServerVisualFormats::firstDoubleFormat = 0;

namespace {

// Everything the class keeps; the records are freed with it at exit.
struct FormatState {
    kelList<ServerFormat*> server;
    // Kept byte for byte as the message brought them: fields wider than a byte stay in the
    // application's byte order and are swapped at each use.
    kelList<VisualFormat*> client;
    kelList<kelUINT32> unmatched;
    // Maps a format id to a record of the server list, or to null for an id that has no
    // configuration.
    FormatMatchTable match{32};
    kelMutex mutex;

    // The unmatched ids are derived from the client list, so the two are dropped together.
    void freeClient() {
        for (VisualFormat* f : client)
            free(f);
        client.clear();
        unmatched.clear();
    }
    void freeAll() {
        freeClient();
        for (ServerFormat* f : server) {
            // glXGetVisualFromFBConfig allocated the visual, so it goes back through XFree, while
            // the record came from calloc. A configuration without an X visual has null here.
            if (f->visualInfo != nullptr) XFree(f->visualInfo);
            free(f);
        }
        server.clear();
        // Starts again from begin after each erase, so that no iterator to an erased entry is ever
        // advanced.
        for (auto it = match.begin(); it != match.end(); it = match.begin())
            match.erase(it);
    }
    ~FormatState() { freeAll(); }
};

FormatState& state() {
    static FormatState s;
    return s;
}

// For the 32-bit fields of a format record; its one-byte sizes read the same in either order. With
// swap set, 0x21000000 becomes 0x21.
kelUINT32 field(kelUINT32 v, bool swap) {
    return swap ? __builtin_bswap32(v) : v;
}

const ServerFormat* serverFormatById(kelUINT32 id) {
    for (const ServerFormat* f : state().server) {
        if (f->format.fbconfigId == id) return f;
    }
    return nullptr;
}

// The entry of id gets value; a present entry is overwritten only when asked.
void setMatch(kelUINT32 id, const ServerFormat* value, bool overwrite) {
    FormatMatchTable& table = state().match;
    // An entry whose value is null counts as present, so it too is replaced only when overwrite is
    // set.
    auto it = table.find(id);
    if (it == table.end()) {
        if (table.insert(id, value) == table.end()) allocFailure(__FILE__, __LINE__);
    } else if (overwrite) {
        it->value = value;
    }
}

int fbAttrib(Display* display, GLXFBConfig config, int attribute) {
    // Stays 0 when the query fails, because the result code is not looked at.
    int value = 0;
    WLN_LIVE(glXGetFBConfigAttrib)(display, config, attribute, &value);
    return value;
}

// The configuration glXChooseFBConfig offers for an application format, as a
// server record; null when it offers none.
const ServerFormat* chooseServerFormat(Display* display, int screen, const VisualFormat& c, bool* matched) {
    int attributes[WLN_FORMAT_ATTRIBUTES_MAX];
    wlnFormatAttributes(c, needswap != 0, attributes);
    int n = 0;
    GLXFBConfig* configs = WLN_LIVE(glXChooseFBConfig)(display, screen, attributes, &n);
    *matched = configs != nullptr && n >= 1;
    const ServerFormat* chosen = nullptr;
    if (*matched) {
        int pick = 0;
        // GLX takes the sizes as minimums and may list larger configurations first, so the first
        // one with the exact alpha, depth and buffer size is preferred. For alpha 0, depth 24,
        // buffer 24 and offers of (8, 24, 32) and (0, 24, 24), pick becomes 1. Without an exact
        // one, or with a single offer, index 0 stands.
        for (int i = 0; n > 1 && i < n; ++i) {
            if (fbAttrib(display, configs[i], GLX_ALPHA_SIZE) == c.alphaSize &&
                fbAttrib(display, configs[i], GLX_DEPTH_SIZE) == c.depthSize &&
                fbAttrib(display, configs[i], GLX_BUFFER_SIZE) == c.bufferSize) {
                pick = i;
                break;
            }
        }
        // The offer is turned into its record by id, as the array is about to be freed. The result
        // is null when the server list has no such id, with *matched still true.
        chosen = serverFormatById(static_cast<kelUINT32>(fbAttrib(display, configs[pick], GLX_FBCONFIG_ID)));
    }
    if (configs != nullptr) XFree(configs);
    return chosen;
}

// Reads a stream word of N bytes, swapped under needswap.
template <int N>
kelUINT64 readWord(char*& p) {
    // Checks no bounds: the caller must have made sure that N bytes remain. p is a reference, so
    // successive calls read successive words.
    kelUINT64 v = wln::loadWord<N>(p, needswap != 0);
    p += N;
    return v;
}

}  // namespace

kelList<ServerFormat*>& ServerVisualFormats::serverFormatList() {
    return state().server;
}
kelList<VisualFormat*>& ServerVisualFormats::clientFormatList() {
    return state().client;
}
kelList<kelUINT32>& ServerVisualFormats::unmatchedFormatList() {
    return state().unmatched;
}
FormatMatchTable& ServerVisualFormats::formatMatchTable() {
    return state().match;
}
kelMutex& ServerVisualFormats::formatMutex() {
    return state().mutex;
}

// Returns to the state before the first init, so that the next init reads the configurations anew.
// Record pointers obtained earlier from the lists or from matchedServerFormat are dead after this.
void ServerVisualFormats::clear() {
    state().freeAll();
    sInited = false;
    sRevised = false;
    firstSingleFormat = 0;
    firstDoubleFormat = 0;
}

// The size check of the message, the matching and the layout of the reply all depend on this
// answer, so it must not change in the middle of an exchange.
bool wlnVisualMatchingMode() {
    return kel_wln_render_on_client || WLN_DMX_ENABLE_VAR;
}

void getFBConfigFormat(Display* display, GLXFBConfig config, int screen, VisualFormat* out) {
    // On a null argument *out is left as it was, not zeroed.
    if (display == nullptr || config == nullptr || out == nullptr) return;
    // The reserved fields are not set below, and the record is sent to the application as raw
    // bytes, so they must start as zero.
    std::memset(out, 0, sizeof *out);
    out->fromFBConfig = 1;
    out->screen = static_cast<kelUINT32>(screen);
    // Carries the pointer to an Xlib-allocated XVisualInfo as an integer. Whoever calls this owns
    // it; init passes it to the server record, which frees it.
    out->visualInfo = reinterpret_cast<uintptr_t>(WLN_LIVE(glXGetVisualFromFBConfig)(display, config));
    auto word = [&](int attribute) { return static_cast<kelUINT32>(fbAttrib(display, config, attribute)); };
    auto byte = [&](int attribute) { return static_cast<kelUINT8>(fbAttrib(display, config, attribute)); };
    out->fbconfigId = word(GLX_FBCONFIG_ID);
    out->bufferSize = byte(GLX_BUFFER_SIZE);
    out->level = byte(GLX_LEVEL);
    out->doubleBuffer = byte(GLX_DOUBLEBUFFER);
    out->stereo = byte(GLX_STEREO);
    out->auxBuffers = byte(GLX_AUX_BUFFERS);
    out->redSize = byte(GLX_RED_SIZE);
    out->greenSize = byte(GLX_GREEN_SIZE);
    out->blueSize = byte(GLX_BLUE_SIZE);
    out->alphaSize = byte(GLX_ALPHA_SIZE);
    out->depthSize = byte(GLX_DEPTH_SIZE);
    out->stencilSize = byte(GLX_STENCIL_SIZE);
    out->accumRedSize = byte(GLX_ACCUM_RED_SIZE);
    out->accumGreenSize = byte(GLX_ACCUM_GREEN_SIZE);
    out->accumBlueSize = byte(GLX_ACCUM_BLUE_SIZE);
    out->accumAlphaSize = byte(GLX_ACCUM_ALPHA_SIZE);
    out->sampleBuffers = static_cast<int8_t>(byte(GLX_SAMPLE_BUFFERS));
    out->samples = byte(GLX_SAMPLES);
    out->renderType = word(GLX_RENDER_TYPE);
    out->drawableType = word(GLX_DRAWABLE_TYPE);
    out->xRenderable = word(GLX_X_RENDERABLE);
    out->xVisualType = word(GLX_X_VISUAL_TYPE);
    out->configCaveat = word(GLX_CONFIG_CAVEAT);
    out->transparentType = word(GLX_TRANSPARENT_TYPE);
    out->transparentIndex = word(GLX_TRANSPARENT_INDEX_VALUE);
    out->transparentRed = byte(GLX_TRANSPARENT_RED_VALUE);
    out->transparentGreen = byte(GLX_TRANSPARENT_GREEN_VALUE);
    out->transparentBlue = byte(GLX_TRANSPARENT_BLUE_VALUE);
    out->transparentAlpha = byte(GLX_TRANSPARENT_ALPHA_VALUE);
    out->maxPbufferWidth = word(GLX_MAX_PBUFFER_WIDTH);
    out->maxPbufferHeight = word(GLX_MAX_PBUFFER_HEIGHT);
    out->maxPbufferPixels = word(GLX_MAX_PBUFFER_PIXELS);
    out->optimalPbufferWidth = word(GLX_OPTIMAL_PBUFFER_WIDTH_SGIX);
    out->optimalPbufferHeight = word(GLX_OPTIMAL_PBUFFER_HEIGHT_SGIX);
    out->visualId = word(GLX_VISUAL_ID);
    out->srgbCapable = word(GLX_FRAMEBUFFER_SRGB_CAPABLE_ARB);
}

// list is filled without a bound check. The longest case is an RGB-transparent format with
// samples, depth and a caveat: 27 pairs and the terminator, 55 ints, so the caller's array must
// hold at least that many.
int wlnFormatAttributes(const VisualFormat& f, bool swap, int* list) {
    int n = 0;
    auto put = [&](int attribute, int value) {
        list[n++] = attribute;
        list[n++] = value;
    };
    put(GLX_BUFFER_SIZE, f.bufferSize);
    put(GLX_LEVEL, f.level);
    put(GLX_DOUBLEBUFFER, f.doubleBuffer);
    put(GLX_STEREO, f.stereo);
    put(GLX_AUX_BUFFERS, f.auxBuffers);
    put(GLX_RED_SIZE, f.redSize);
    put(GLX_GREEN_SIZE, f.greenSize);
    put(GLX_BLUE_SIZE, f.blueSize);
    put(GLX_ALPHA_SIZE, f.alphaSize);
    if (f.depthSize != 0) put(GLX_DEPTH_SIZE, f.depthSize);
    put(GLX_STENCIL_SIZE, f.stencilSize);
    put(GLX_ACCUM_RED_SIZE, f.accumRedSize);
    put(GLX_ACCUM_GREEN_SIZE, f.accumGreenSize);
    put(GLX_ACCUM_BLUE_SIZE, f.accumBlueSize);
    put(GLX_ACCUM_ALPHA_SIZE, f.accumAlphaSize);
    if (f.sampleBuffers > 0) {
        put(GLX_SAMPLE_BUFFERS, f.sampleBuffers);
        put(GLX_SAMPLES, f.samples);
    }
    // Only a record taken from a GLXFBConfig has these fields filled in; for others the GLX
    // defaults apply.
    if (f.fromFBConfig == 1) {
        put(GLX_RENDER_TYPE, static_cast<int>(field(f.renderType, swap)));
        put(GLX_DRAWABLE_TYPE, static_cast<int>(field(f.drawableType, swap)));
        put(GLX_X_VISUAL_TYPE, static_cast<int>(field(f.xVisualType, swap)));
        put(GLX_X_RENDERABLE, static_cast<int>(field(f.xRenderable, swap)));
        const kelUINT32 caveat = field(f.configCaveat, swap);
        // Left out for GLX_NONE, which leaves the GLX default of "don't care": a format without a
        // caveat does not rule out configurations that have one.
        if (caveat != GLX_NONE) put(GLX_CONFIG_CAVEAT, static_cast<int>(caveat));
        const kelUINT32 transparent = field(f.transparentType, swap);
        // The colour values go in only with the transparency type they belong to; an opaque format
        // adds nothing, since GLX_NONE is the default type.
        if (transparent == GLX_TRANSPARENT_RGB) {
            put(GLX_TRANSPARENT_TYPE, static_cast<int>(transparent));
            put(GLX_TRANSPARENT_RED_VALUE, f.transparentRed);
            put(GLX_TRANSPARENT_GREEN_VALUE, f.transparentGreen);
            put(GLX_TRANSPARENT_BLUE_VALUE, f.transparentBlue);
            put(GLX_TRANSPARENT_ALPHA_VALUE, f.transparentAlpha);
        } else if (transparent == GLX_TRANSPARENT_INDEX) {
            put(GLX_TRANSPARENT_TYPE, static_cast<int>(transparent));
            put(GLX_TRANSPARENT_INDEX_VALUE, static_cast<int>(field(f.transparentIndex, swap)));
        }
    }
    // GLX reads the list up to this zero. The returned count includes it.
    list[n++] = 0;
    return n;
}

kelUINT32 wlnClientFormatId(const VisualFormat& f) {
    return field(f.fbconfigId, needswap != 0);
}

void ServerVisualFormats::init(Display* display, int screen) {
    if (display == nullptr) return;
    // The configurations are read once. Later calls keep that list, even for another display or
    // screen, and only note in sRevised that they came.
    if (sInited) {
        formatMutex().lock();
        sRevised = true;
        formatMutex().unlock();
        return;
    }
    formatMutex().lock();
    int n = 0;
    GLXFBConfig* configs = WLN_LIVE(glXGetFBConfigs)(display, screen, &n);
    for (int i = 0; configs != nullptr && i < n; ++i) {
        auto* f = static_cast<ServerFormat*>(calloc(1, sizeof(ServerFormat)));
        if (f == nullptr) allocFailure(__FILE__, __LINE__);
        getFBConfigFormat(display, configs[i], screen, &f->format);
        f->config = configs[i];
        // Takes back the pointer that getFBConfigFormat stored as an integer; from here on freeAll
        // releases it through this field.
        f->visualInfo = reinterpret_cast<XVisualInfo*>(static_cast<uintptr_t>(f->format.visualInfo));
        // The first configuration of each kind in GLX's own order is kept, which is why 0 has to
        // mean "not set".
        if (firstSingleFormat == 0 && f->format.doubleBuffer == 0) firstSingleFormat = f->format.fbconfigId;
        if (firstDoubleFormat == 0 && f->format.doubleBuffer != 0) firstDoubleFormat = f->format.fbconfigId;
        if (state().server.append(f) == nullptr) allocFailure(__FILE__, __LINE__);
    }
    // The handles stay valid for the display's lifetime; only the array goes.
    if (configs != nullptr) XFree(configs);
    sInited = true;
    formatMutex().unlock();
}

void ServerVisualFormats::match(Display* display, int screen) {
    formatMutex().lock();
    if (!wlnVisualMatchingMode()) {
        // Each server format stands for itself: id 0x21 leads to the record of configuration 0x21.
        // Entries already there stay, so repeated calls change nothing.
        for (const ServerFormat* f : state().server)
            setMatch(f->format.fbconfigId, f, false);
    } else {
        for (const VisualFormat* c : state().client) {
            const kelUINT32 id = wlnClientFormatId(*c);
            bool matched = false;
            const ServerFormat* chosen = chooseServerFormat(display, screen, *c, &matched);
            if (!matched) {
                if (state().unmatched.append(id) == nullptr) allocFailure(__FILE__, __LINE__);
                setMatch(id, serverFormatById(c->doubleBuffer ? firstDoubleFormat : firstSingleFormat), false);
            } else {
                // A real offer replaces what is there, including a fallback from an earlier
                // exchange.
                setMatch(id, chosen, true);
            }
        }
    }
    formatMutex().unlock();
}

const ServerFormat* matchedServerFormat(kelUINT32 id) {
    FormatMatchTable& table = state().match;
    auto it = table.find(id);
    return it == table.end() ? nullptr : it->value;
}

GLXFBConfig serverConfigOfFormat(kelUINT32 id) {
    // An id not seen before gets a null entry, so asking for a configuration makes the id known.
    // getServerVisualInfo then builds a record with a null visual for it instead of returning
    // null.
    setMatch(id, nullptr, false);
    const ServerFormat* f = matchedServerFormat(id);
    return f != nullptr ? f->config : nullptr;
}

XVisualInfo* serverVisualOfFormat(kelUINT32 id) {
    const ServerFormat* f = matchedServerFormat(id);
    return f != nullptr ? f->visualInfo : nullptr;
}

ServerVisualInfo* getServerVisualInfo(Display*, kelUINT32 id) {
    auto& table = LocalVisualTable();
    auto it = table.find(id);
    if (it != table.end()) return it->value;
    // An id that was never matched gives null and leaves nothing in the table, so a call made
    // after a later match can still succeed. Otherwise the new record is stored in
    // LocalVisualTable, and later calls return that same record.
    FormatMatchTable& match = state().match;
    if (match.find(id) == match.end()) return nullptr;
    auto* info = static_cast<ServerVisualInfo*>(malloc(sizeof(ServerVisualInfo)));
    if (info == nullptr) allocFailure(__FILE__, __LINE__);
    info->formatId = id;
    info->visualInfo = serverVisualOfFormat(id);
    if (table.insert(id, info) == table.end()) allocFailure(__FILE__, __LINE__);
    return info;
}

// Swaps in place the fields wider than one byte. Applying it twice restores the record, so it must
// run exactly once on the way out.
void wlnSwapVisualFormat(VisualFormat* f) {
    auto swap4 = [](kelUINT32& v) { v = __builtin_bswap32(v); };
    for (kelUINT32* v : {&f->fbconfigId, &f->visualId, &f->reserved28, &f->renderType, &f->drawableType,
                         &f->xRenderable, &f->transparentType, &f->transparentIndex, &f->xVisualType, &f->configCaveat,
                         &f->maxPbufferWidth, &f->maxPbufferHeight, &f->maxPbufferPixels, &f->optimalPbufferWidth,
                         &f->optimalPbufferHeight, &f->srgbCapable, &f->screen}) {
        swap4(*v);
    }
    f->visualInfo = __builtin_bswap64(f->visualInfo);
    f->reserved38 = __builtin_bswap16(f->reserved38);
}

void* wlnVisualFormatReply(int* length) {
    const bool matching = wlnVisualMatchingMode();
    const bool swap = needswap != 0;
    const kelUINT32 count = static_cast<kelUINT32>(matching ? state().unmatched.length() : state().server.length());
    // The reply is a 4-byte count followed by 4-byte ids in matching mode or by whole records
    // otherwise: three unmatched ids take 4 + 3 * 4 = 16 bytes.
    const size_t size = 4 + static_cast<size_t>(count) * (matching ? 4 : sizeof(VisualFormat));
    auto* reply = static_cast<char*>(malloc(size));
    if (reply == nullptr) allocFailure(__FILE__, __LINE__);
    const kelUINT32 countWord = swap ? __builtin_bswap32(count) : count;
    std::memcpy(reply, &countWord, 4);
    char* out = reply + 4;
    if (matching) {
        for (kelUINT32 id : state().unmatched) {
            if (swap) id = __builtin_bswap32(id);
            std::memcpy(out, &id, 4);
            out += 4;
        }
    } else {
        for (const ServerFormat* f : state().server) {
            // Swapping is done on a copy, because the list must stay in this server's byte order
            // for the id lookups and for the next reply.
            VisualFormat record = f->format;
            if (swap) wlnSwapVisualFormat(&record);
            std::memcpy(out, &record, sizeof(VisualFormat));
            out += sizeof(VisualFormat);
        }
    }
    *length = static_cast<int>(size);
    return reply;
}

// PointerWidth is the width of the display identifier at the head of the message, 4 or 8 bytes,
// which makes the header 12 or 16 bytes. Both size checks come before any list is touched, so a
// message that is too short changes no format state.
template <int PointerWidth>
char* exchangeVisualFormatsAt(char* p, char* end) {
    const kelINT64 header = PointerWidth + 8;
    if (end - p < header) return wlnCommandOverrun(wlnOp_QVCommand, header, end - p);
    const XID displayId = static_cast<XID>(readWord<PointerWidth>(p));
    const kelUINT32 count = static_cast<kelUINT32>(readWord<4>(p));
    const kelUINT32 nameLength = static_cast<kelUINT32>(readWord<4>(p));
    const bool matching = wlnVisualMatchingMode();
    // 64-bit sizes: a count from the stream must not wrap the check.
    const kelINT64 payload = static_cast<kelINT64>(nameLength) + (matching ? static_cast<kelINT64>(count) * 120 : 0);
    // A count of 0x20000000 asks for 64424509440 bytes here and is refused, while the same product
    // in 32 bits would be 0 and pass. The 120 has to equal sizeof(VisualFormat), by which the copy
    // loop advances.
    if (end - p < payload) return wlnCommandOverrun(wlnOp_QVCommand, payload, end - p);
    const char* nameStart = p;
    // The name ends at its first NUL, or at nameLength when it has none, but p skips all
    // nameLength bytes to reach the formats.
    const size_t nameSize = strnlen(nameStart, nameLength);
    p += nameLength;

    if (matching) {
        // Once init has run, a new message replaces the formats and unmatched ids of the one
        // before, so that match and the reply deal with the new list. Entries in the match table
        // stay.
        if (ServerVisualFormats::sInited) state().freeClient();
        for (kelUINT32 i = 0; i < count; ++i, p += sizeof(VisualFormat)) {
            auto* f = static_cast<VisualFormat*>(malloc(sizeof(VisualFormat)));
            if (f == nullptr) allocFailure(__FILE__, __LINE__);
            std::memcpy(f, p, sizeof(VisualFormat));
            if (state().client.append(f) == nullptr) allocFailure(__FILE__, __LINE__);
        }
    }

    // The display is created on the first message that names it; later messages find it by the
    // same identifier and ignore the name.
    LocalDisplay* ld = FindLocalDisplay(displayId);
    if (ld == nullptr) {
        // The name travels NUL-terminated within its bytes; never past them.
        char* name = wlnCopyString(nameStart, nameSize);
        ld = CreateLocalDisplay(displayId, name);
        free(name);
    }
    if (ld != nullptr) {
        ServerVisualFormats::init(ld->display, ld->screen);
        ServerVisualFormats::match(ld->display, ld->screen);
    } else if (matching) {
        // Without a tile display nothing can be matched: say so in the reply.
        fprintf(stderr, "WLN Error: no tile display for the visual formats of display 0x%lx\n",
                static_cast<unsigned long>(displayId));
        // Here the match table is left alone: the ids only go into the reply, each in this
        // server's byte order until wlnVisualFormatReply swaps it.
        for (const VisualFormat* c : state().client) {
            if (state().unmatched.append(wlnClientFormatId(*c)) == nullptr) allocFailure(__FILE__, __LINE__);
        }
    }

    // During the replay of a display list the formats take effect, but no reply is sent and the
    // transport is not released here.
    if (gCallingDisplayList) return p;
    if (transport != nullptr) {
        // The release below happens whether or not a reply was asked for, and after the reply has
        // been handed over.
        if (transport->replyMember) {
            int length = 0;
            void* reply = wlnVisualFormatReply(&length);
            transport->server_send_variable(length, reply);
        }
        transport->server_release();
    }
    return p;
}

// The template is defined in this source file, so both widths are instantiated here for callers
// elsewhere to link against.
template char* exchangeVisualFormatsAt<4>(char* p, char* end);
template char* exchangeVisualFormatsAt<8>(char* p, char* end);

// Assumes that the stream's pointers are as wide as this process's own: 8 bytes in a 64-bit build.
char* exchangeVisualFormats(char* p, char* end) {
    return exchangeVisualFormatsAt<static_cast<int>(sizeof(void*))>(p, end);
}
