// Decoders of glNewList, glEndList and glCallLists.
//
// The host GL always compiles in GL_COMPILE mode: a list compiled to be
// executed too is executed at glEndList by the recorder, through its replay
// when the list needs one. glNewList and glEndList recorded inside a list are
// application errors that GL never compiles; replayed, they do nothing.
#include <GL/gl.h>

#include "wlnByteOrder.h"
#include "wlnClaims.h"
#include "wlnDisplayLists.h"
#include "wlnLocalRecords.h"
#include "wlnSlots.h"

namespace {

GLXContext currentLocalContext() {
    return currContextInfo != nullptr ? currContextInfo->glxContext : nullptr;
}

char* _glNewList(char* p, char* end) {
    kelUINT32 id = 0, mode = 0;
    char* q = p;
    if (!wln_read_uint32(q, end, &id) || !wln_read_uint32(q, end, &mode)) {
        return wlnCommandOverrun(wlnOp_glNewList, 8, end - p);
    }
    if (gCallingDisplayList) return q;
    GLXContext ctx = currentLocalContext();
    const bool compiles = mode == GL_COMPILE || mode == GL_COMPILE_AND_EXECUTE;
    // GL refuses list 0, an unknown mode and a list inside a list (with its own
    // error); the recorder starts nothing for them either.
    const bool records = compiles && id != 0 && ctx != nullptr && display_list_mode(ctx) == 0;
    WLN_LIVE(glNewList)(id, compiles ? GL_COMPILE : mode);
    if (compiles) note_display_list_names(id, 1);
    // Nor does it record a list GL did not start (inside glBegin/glEnd).
    if (records && wlnHostCompilesList(id)) begin_display_list(ctx, id, static_cast<int>(mode), q, end);
    return q;
}

char* _glEndList(char* p, char*) {
    if (gCallingDisplayList) return p;
    WLN_LIVE(glEndList)();
    if (GLXContext ctx = currentLocalContext()) end_display_list(ctx, p - 2);
    return p;
}

char* _glCallLists(char* p, char* end) {
    kelUINT32 n = 0, type = 0, null = 0;
    char* q = p;
    if (!wln_read_uint32(q, end, &n) || !wln_read_uint32(q, end, &type) || !wln_read_uint32(q, end, &null)) {
        return wlnCommandOverrun(wlnOp_glCallLists, 12, end - p);
    }
    const auto count = static_cast<GLsizei>(n);
    char* lists = nullptr;
    if (null == 0) {
        lists = q;
        if (!__DecodeGLTypeInPlace(q, end, count, type)) {
            return wlnCommandOverrun(wlnOp_glCallLists, 12 + kelINT64{count} * wlnGLTypeInfo(type).size, end - p);
        }
    }
    WLN_LIVE(glCallLists)(count, type, lists);
    return q;
}

const wlnClaim kListClaims[] = {
    WLN_CLAIM(glCallLists, &_glCallLists),
    WLN_CLAIM(glEndList, &_glEndList),
    WLN_CLAIM(glNewList, &_glNewList),
};

}  // namespace

WLN_CLAIM_TABLE(wlnListClaims, "lists", kListClaims);
