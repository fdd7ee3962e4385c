#include "wlnServerOverloads.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "wlnAllocation.h"
#include "wlnArrayRecord.h"
#include "wlnByteOrder.h"
#include "wlnClientArrays.h"
#include "wlnDisplayListHooks.h"
#include "wlnIntRange.h"
#include "wlnLocalDisplay.h"
#include "wlnLocalRecords.h"
#include "wlnObjectNames.h"
#include "wlnQVEntryPoints.h"
#include "wlnSlots.h"
#include "wlnTileOverloads.h"
#include "wlnTileWindows.h"

namespace {

// Texture names: client name -> server name, 10 buckets by client name.
struct TextureNode {
    TextureNode* previous;
    TextureNode* next;
    GLuint client;
    GLuint server;
};
TextureNode** textureIdTable = nullptr;
constexpr GLuint kTextureBuckets = 10;

TextureNode* findTexture(GLuint client) {
    if (textureIdTable == nullptr) return nullptr;
    for (TextureNode* n = textureIdTable[client % kTextureBuckets]; n != nullptr; n = n->next) {
        if (n->client == client) return n;
    }
    return nullptr;
}

// Wall mode came back at the first tile display: its overloads go into the
// default table, and into the live table where no plug-in has wrapped the
// slot (a wrapping plug-in keeps calling what it wrapped).
void restoreWallMode() {
    wlnProc before[NUM_GL_FUNCTIONS];
    std::memcpy(before, defaultOpTable, sizeof before);
    wlnInstallTileOverloads(defaultOpTable);
    for (int i = 0; i < NUM_GL_FUNCTIONS; ++i) {
        if (defaultOpTable[i] != before[i] && glOpTable[i] == before[i]) glOpTable[i] = defaultOpTable[i];
    }
}

// An element of a glCallLists array as a list name offset; false for types
// that name no lists.
bool listElement(GLenum type, const unsigned char* base, GLsizei i, GLuint* out) {
    switch (type) {
    case GL_BYTE:
        *out = static_cast<GLuint>(static_cast<GLint>(reinterpret_cast<const GLbyte*>(base)[i]));
        return true;
    case GL_UNSIGNED_BYTE:
        *out = base[i];
        return true;
    case GL_SHORT: {
        GLshort v;
        std::memcpy(&v, base + 2 * i, 2);
        *out = static_cast<GLuint>(static_cast<GLint>(v));
        return true;
    }
    case GL_UNSIGNED_SHORT:
    case 0x140B: {
        GLushort v;
        std::memcpy(&v, base + 2 * i, 2);
        *out = v;
        return true;
    }
    case GL_INT:
    case GL_UNSIGNED_INT: {
        GLuint v;
        std::memcpy(&v, base + 4 * i, 4);
        *out = v;
        return true;
    }
    case GL_FLOAT: {
        GLfloat v;
        std::memcpy(&v, base + 4 * i, 4);
        *out = static_cast<GLuint>(wlnTruncatedInt(v));
        return true;
    }
    case GL_2_BYTES: {
        const unsigned char* b = base + 2 * i;
        *out = (GLuint{b[0]} << 8) | b[1];
        return true;
    }
    case GL_3_BYTES: {
        const unsigned char* b = base + 3 * i;
        *out = (GLuint{b[0]} << 16) | (GLuint{b[1]} << 8) | b[2];
        return true;
    }
    case GL_4_BYTES: {
        const unsigned char* b = base + 4 * i;
        *out = (GLuint{b[0]} << 24) | (GLuint{b[1]} << 16) | (GLuint{b[2]} << 8) | b[3];
        return true;
    }
    default:
        return false;
    }
}

// Steps over a fixed number of argument bytes.
template <int Op, int Bytes>
char* skip(char* p, char* end) {
    if (end - p < Bytes) return wlnCommandOverrun(Op, Bytes, end - p);
    return p + Bytes;
}

}  // namespace

void server_glGenTextures(GLsizei n, GLuint* textures) {
    if (textureIdTable == nullptr) {
        textureIdTable = static_cast<TextureNode**>(calloc(kTextureBuckets, sizeof(TextureNode*)));
        if (textureIdTable == nullptr) allocFailure(__FILE__, __LINE__);
    }
    for (GLsizei i = 0; textures != nullptr && i < n; ++i) {
        GLuint server = 0;
        WLN_SYSTEM(glGenTextures)(1, &server);
        GLuint client;  // the names lie unaligned in the stream
        std::memcpy(&client, textures + i, sizeof client);
        if (findTexture(client) != nullptr) {
            fprintf(stderr, "WLN: Texture ID conflict.\n");
            fprintf(stderr, "WLN: Could not store texture IDs.\n");
            continue;
        }
        auto* node = static_cast<TextureNode*>(malloc(sizeof(TextureNode)));
        if (node == nullptr) allocFailure(__FILE__, __LINE__);
        TextureNode*& head = textureIdTable[client % kTextureBuckets];
        *node = TextureNode{nullptr, head, client, server};
        if (head != nullptr) head->previous = node;
        head = node;
    }
}

GLuint wlnServerTextureName(GLuint client) {
    TextureNode* n = findTexture(client);
    return n != nullptr ? n->server : 0;
}

void server_glDeleteTextures(GLsizei n, const GLuint* textures) {
    WLN_SYSTEM(glDeleteTextures)(n, textures);
}

void server_glBindTexture(GLenum target, GLuint texture) {
    WLN_SYSTEM(glBindTexture)(target, texture);
}

void server_glCallList(GLuint list) {
    if (currContextInfo != nullptr) call_display_list(currContextInfo->glxContext, list);
}

void server_glCallLists(GLsizei n, GLenum type, const GLvoid* lists) {
    // A list array the application sent as null names no lists.
    if (currContextInfo == nullptr || lists == nullptr) return;
    const GLuint base = currContextInfo->listBase;
    const auto* bytes = static_cast<const unsigned char*>(lists);
    for (GLsizei i = 0; i < n; ++i) {
        GLuint name = 0;
        if (!listElement(type, bytes, i, &name)) return;
        // A list replayed may have left no current context: nothing to call then.
        if (currContextInfo == nullptr) return;
        // A dropped call (lists nesting too deep) drops the rest of the array.
        if (!call_display_list(currContextInfo->glxContext, name + base)) return;
    }
}

GLuint server_glGenLists(GLsizei range) {
    if (range > kMaxListRange) {
        fprintf(stderr, "Attention WLN: glGenLists of %d lists refused (at most %d)\n", range, kMaxListRange);
        return 0;
    }
    const GLuint first = WLN_SYSTEM(glGenLists)(range);
    if (first != 0) note_display_list_names(first, range);
    return first;
}

void server_glDeleteLists(GLuint list, GLsizei range) {
    // Inside glBegin/glEnd GL keeps the lists, and so must the record of what they do.
    if (!wln::arrays::mayChange("glDeleteLists")) return;
    if (range > 0) {
        // GL visits every name of the range; past the highest name that ever
        // named a list there is nothing to delete.
        const GLuint highest = highest_display_list_name();
        if (highest == 0 || list > highest) return;
        const kelINT64 reach = kelINT64{highest} - list + 1;
        if (reach < range) range = static_cast<GLsizei>(reach);
        if (range > kMaxListRange) {
            fprintf(stderr, "Attention WLN: glDeleteLists of %d lists from %u refused (at most %d)\n", range, list,
                    kMaxListRange);
            return;
        }
    }
    delete_display_lists(list, range);
    WLN_SYSTEM(glDeleteLists)(list, range);
    wln::arrays::listsDeleted(list, range);
}

void server_glListBase(GLuint base) {
    if (currContextInfo != nullptr) currContextInfo->listBase = base;
}

void server_glDeleteBuffers(GLsizei n, const GLuint* buffers) {
    // Inside glBegin/glEnd GL keeps the buffers, and so must the records.
    if (!wln::arrays::mayChange("glDeleteBuffers")) return;
    auto& table = LocalBufferTable();
    std::vector<GLuint> deleted;
    for (GLsizei i = 0; buffers != nullptr && i < n; ++i) {
        GLuint name;  // the names lie unaligned in the stream
        std::memcpy(&name, buffers + i, sizeof name);
        auto it = table.find(name);
        if (it == table.end()) continue;
        LocalBufferRecord* r = it->value;
        if (r != nullptr) {
            WLN_SYSTEM(glDeleteBuffers)(1, &r->name);
            deleted.push_back(r->name);
            // A later pointer call must not be taken for an offset into it.
            forgetBoundBuffer(r->name);
            free(r->data);
            free(r);
        }
        table.erase(it);
    }
    wlnBuffersDeleted(deleted);
}

template <int W>
char* _wglCreateBufferRegionARB(char* p, char* end) {
    return skip<wlnOp_wglCreateBufferRegionARB, 24>(p, end);
}
template <int W>
char* _wglDeleteBufferRegionARB(char* p, char* end) {
    return skip<wlnOp_wglDeleteBufferRegionARB, 8>(p, end);
}
template <int W>
char* _wglSaveBufferRegionARB(char* p, char* end) {
    return skip<wlnOp_wglSaveBufferRegionARB, 24>(p, end);
}
template <int W>
char* _wglRestoreBufferRegionARB(char* p, char* end) {
    return skip<wlnOp_wglRestoreBufferRegionARB, 32>(p, end);
}
template <int W>
char* _wglBindTexImageARB(char* p, char* end) {
    return skip<wlnOp_wglBindTexImageARB, W + 4>(p, end);
}
template <int W>
char* _wglReleaseTexImageARB(char* p, char* end) {
    return skip<wlnOp_wglReleaseTexImageARB, W + 4>(p, end);
}
// A handle, a word and a block whose length L is the word at offset W. A
// negative L would move the stream backwards and loop for ever; an L beyond
// the buffer would step past it: both drop the rest of the buffer.
template <int W>
char* _wglSetPbufferAttribARB(char* p, char* end) {
    constexpr int kFixed = W + 4;
    if (end - p < kFixed) return wlnCommandOverrun(wlnOp_wglSetPbufferAttribARB, kFixed, end - p);
    const auto length = static_cast<kelINT32>(wln::loadWord<4>(p + W, needswap != 0));
    if (length < 0 || end - p - kFixed < length) {
        fprintf(stderr, "Attention WLN: wglSetPbufferAttribARB with a length of %d bytes\n", length);
        return wlnCommandOverrun(wlnOp_wglSetPbufferAttribARB, kelINT64{kFixed} + length, end - p);
    }
    return p + kFixed + length;
}

#define WLN_WGL_WIDTHS(fn)                    \
    template char* fn<4>(char* p, char* end); \
    template char* fn<8>(char* p, char* end);
WLN_WGL_WIDTHS(_wglCreateBufferRegionARB)
WLN_WGL_WIDTHS(_wglDeleteBufferRegionARB)
WLN_WGL_WIDTHS(_wglSaveBufferRegionARB)
WLN_WGL_WIDTHS(_wglRestoreBufferRegionARB)
WLN_WGL_WIDTHS(_wglBindTexImageARB)
WLN_WGL_WIDTHS(_wglReleaseTexImageARB)
WLN_WGL_WIDTHS(_wglSetPbufferAttribARB)

void installServerOverloads(wlnProc* t) {
    wlnInstallTileOverloads(t);
    WLN_OVERLOAD(t, glGenTextures, server_glGenTextures);
    WLN_OVERLOAD(t, glDeleteTextures, server_glDeleteTextures);
    WLN_OVERLOAD(t, glBindTexture, server_glBindTexture);
    WLN_OVERLOAD(t, glCallList, server_glCallList);
    WLN_OVERLOAD(t, glCallLists, server_glCallLists);
    WLN_OVERLOAD(t, glGenLists, server_glGenLists);
    WLN_OVERLOAD(t, glDeleteLists, server_glDeleteLists);
    WLN_OVERLOAD(t, glListBase, server_glListBase);
    WLN_OVERLOAD(t, glDeleteBuffers, server_glDeleteBuffers);
    WLN_OVERLOAD(t, glDeleteBuffersARB, server_glDeleteBuffers);
    wlnInstallObjectOverloads(t);
    wlnInstallClientArrayOverloads(t);
    wlnInstallGlxOverloads(t);
    wlnInstallQVEntryPoints(t);

    constexpr int W = static_cast<int>(sizeof(void*));
    glWrappers[wlnOp_wglCreateBufferRegionARB] = &_wglCreateBufferRegionARB<W>;
    glWrappers[wlnOp_wglDeleteBufferRegionARB] = &_wglDeleteBufferRegionARB<W>;
    glWrappers[wlnOp_wglSaveBufferRegionARB] = &_wglSaveBufferRegionARB<W>;
    glWrappers[wlnOp_wglRestoreBufferRegionARB] = &_wglRestoreBufferRegionARB<W>;
    glWrappers[wlnOp_wglBindTexImageARB] = &_wglBindTexImageARB<W>;
    glWrappers[wlnOp_wglReleaseTexImageARB] = &_wglReleaseTexImageARB<W>;
    glWrappers[wlnOp_wglSetPbufferAttribARB] = &_wglSetPbufferAttribARB<W>;

    wlnWallModeRestored = &restoreWallMode;
}
