// Points the GL entries of a table at the server's own versions, so that calls made through the
// table take the tile transform into account. The entries depend on one another: the matrix
// overloads look at the matrix mode that server_glMatrixMode records, and the raster-position,
// image and scaled bitmap overloads share the window position kept in the context. The mode flags
// are read while the table is filled, so changing them later leaves the chosen entries as they
// are.
#define GL_GLEXT_PROTOTYPES 1
#include "wlnTileOverloads.h"

#include <GL/gl.h>
#include <GL/glext.h>

#include "wlnModeFlags.h"
#include "wlnSlots.h"
#include "wlnTileProjection.h"
#include "wlnTileRaster.h"
#include "wlnTileViewport.h"

void wlnInstallTileOverloads(wlnProc* t) {
    WLN_OVERLOAD(t, glViewport, _updateTileScaling);
    WLN_OVERLOAD(t, glScissor, server_glScissor);
    WLN_OVERLOAD(t, glPushAttrib, server_glPushAttrib);
    WLN_OVERLOAD(t, glPopAttrib, server_glPopAttrib);
    WLN_OVERLOAD(t, glGetDoublev, server_glGetDoublev);
    WLN_OVERLOAD(t, glGetFloatv, server_glGetFloatv);
    WLN_OVERLOAD(t, glGetIntegerv, server_glGetIntegerv);
    WLN_OVERLOAD(t, glGetBooleanv, server_glGetBooleanv);
    WLN_OVERLOAD(t, glMatrixMode, server_glMatrixMode);
    WLN_OVERLOAD(t, glDrawPixels, server_glDrawPixels);
    WLN_OVERLOAD(t, glPointSize, server_glPointSize);
    // The scaled version enlarges the bits by the drawable's scale; the other passes them on at
    // their own size.
    if (WLN_WLN_ENABLE_VAR && !WLN_UNSCALED_BITMAPS_VAR) {
        WLN_OVERLOAD(t, glBitmap, server_glBitmapScaled);
    } else {
        WLN_OVERLOAD(t, glBitmap, server_glBitmap);
    }
    // The matrix overloads below take the tile projection off the stack before they act, so they
    // fit only where one has been pushed.
    if (!WLN_WLN_ENABLE_VAR) return;

    WLN_OVERLOAD(t, glOrtho, server_glOrtho);
    WLN_OVERLOAD(t, glFrustum, server_glFrustum);
    WLN_OVERLOAD(t, glPopMatrix, server_glPopMatrix);
    WLN_OVERLOAD(t, glPushMatrix, server_glPushMatrix);
    WLN_OVERLOAD(t, glTranslated, server_glTranslated);
    WLN_OVERLOAD(t, glTranslatef, server_glTranslatef);
    WLN_OVERLOAD(t, glRotated, server_glRotated);
    WLN_OVERLOAD(t, glRotatef, server_glRotatef);
    WLN_OVERLOAD(t, glScaled, server_glScaled);
    WLN_OVERLOAD(t, glScalef, server_glScalef);
    WLN_OVERLOAD(t, glMultMatrixd, server_glMultMatrixd);
    WLN_OVERLOAD(t, glMultMatrixf, server_glMultMatrixf);
    WLN_OVERLOAD(t, glMultTransposeMatrixd, server_glMultTransposeMatrixd);
    // The ARB names take the same arguments as the core ones and share their functions.
    WLN_OVERLOAD(t, glMultTransposeMatrixdARB, server_glMultTransposeMatrixd);
    WLN_OVERLOAD(t, glMultTransposeMatrixf, server_glMultTransposeMatrixf);
    WLN_OVERLOAD(t, glMultTransposeMatrixfARB, server_glMultTransposeMatrixf);
    WLN_OVERLOAD(t, glLoadTransposeMatrixd, server_glLoadTransposeMatrixd);
    WLN_OVERLOAD(t, glLoadTransposeMatrixdARB, server_glLoadTransposeMatrixd);
    WLN_OVERLOAD(t, glLoadTransposeMatrixf, server_glLoadTransposeMatrixf);
    WLN_OVERLOAD(t, glLoadTransposeMatrixfARB, server_glLoadTransposeMatrixf);
    WLN_OVERLOAD(t, glLoadMatrixd, server_glLoadMatrixd);
    WLN_OVERLOAD(t, glLoadMatrixf, server_glLoadMatrixf);
    WLN_OVERLOAD(t, glLoadIdentity, server_glLoadIdentity);

// Fills the 2-, 3- and 4-coordinate entries of one suffix; the body ends in its own semicolon, so
// the uses need none.
#define WLN_RASTER_POS(t_)                                      \
    WLN_OVERLOAD(t, glRasterPos2##t_, server_glRasterPos2##t_); \
    WLN_OVERLOAD(t, glRasterPos3##t_, server_glRasterPos3##t_); \
    WLN_OVERLOAD(t, glRasterPos4##t_, server_glRasterPos4##t_);
    WLN_RASTER_POS(d)
    WLN_RASTER_POS(f)
    WLN_RASTER_POS(i)
    WLN_RASTER_POS(s)
    WLN_RASTER_POS(dv)
    WLN_RASTER_POS(fv)
    WLN_RASTER_POS(iv)
    WLN_RASTER_POS(sv)
#undef WLN_RASTER_POS
}
