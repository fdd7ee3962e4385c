/* A host GL library for tests of frame lock: no machine here offers the
 * swap-group extension, so this library, loaded as the host GL library, offers
 * it on top of Mesa's GL (everything else comes from Mesa, on which it
 * depends) and records the calls of the four swap-group entry points.
 *
 * The test sets what the queries answer with wlnSwapShimSet and reads the
 * calls made since then with wlnSwapShimCalls, one word each:
 * "max", "query", "join(g)", "bind(g,b)". */
#define _GNU_SOURCE
#include <GL/glx.h>
#include <dlfcn.h>
#include <stdio.h>
#include <string.h>

static int offered = 1;
static unsigned int group, barrier, maxGroups = 1, maxBarriers = 1;
static Bool answer = True;
static char calls[4096];

static void note(const char* format, unsigned int a, unsigned int b) {
    size_t used = strlen(calls);
    if (used + 1 < sizeof calls) {
        snprintf(calls + used, sizeof calls - used, format, a, b);
    }
}

/* offer: the extension appears in the extension string; result: what every
 * entry point returns (1: success). */
void wlnSwapShimSet(int offer, unsigned int g, unsigned int b, unsigned int maxG, unsigned int maxB, int result) {
    offered = offer;
    group = g;
    barrier = b;
    maxGroups = maxG;
    maxBarriers = maxB;
    answer = result;
    calls[0] = '\0';
}

const char* wlnSwapShimCalls(void) {
    return calls;
}

const char* glXQueryExtensionsString(Display* display, int screen) {
    static char text[16384];
    const char* (*host)(Display*, int) = (const char* (*)(Display*, int))dlsym(RTLD_NEXT, "glXQueryExtensionsString");
    const char* s = host != NULL ? host(display, screen) : NULL;
    if (!offered) return s;
    snprintf(text, sizeof text, "%s%sGLX_NV_swap_group", s != NULL ? s : "", s != NULL && *s ? " " : "");
    return text;
}

Bool glXQueryMaxSwapGroupsNV(Display* display, int screen, GLuint* g, GLuint* b) {
    (void)display;
    (void)screen;
    note("max ", 0, 0);
    *g = maxGroups;
    *b = maxBarriers;
    return answer;
}

Bool glXQuerySwapGroupNV(Display* display, GLXDrawable drawable, GLuint* g, GLuint* b) {
    (void)display;
    (void)drawable;
    note("query ", 0, 0);
    *g = group;
    *b = barrier;
    return answer;
}

Bool glXJoinSwapGroupNV(Display* display, GLXDrawable drawable, GLuint g) {
    (void)display;
    (void)drawable;
    note("join(%u) ", g, 0);
    group = g;
    return answer;
}

Bool glXBindSwapBarrierNV(Display* display, GLuint g, GLuint b) {
    (void)display;
    note("bind(%u,%u) ", g, b);
    if (g == group) barrier = b;
    return answer;
}
