/* Stand-in pixel-sender library for tests: a few pxs_ entry points that report
   their calls on standard error, and pxs_init. */
#include <stdio.h>

static void* loader;

void pxs_init(void* systemLibraryLoader) {
    loader = systemLibraryLoader;
}

void pxs_glClear(unsigned int mask) {
    fprintf(stderr, "pxs_glClear 0x%x %s\n", mask, loader != NULL ? "initialised" : "uninitialised");
}

void pxs_glFlush(void) {
    fprintf(stderr, "pxs_glFlush\n");
}
