#include "wlnLocalRecords.h"

#include <cstdio>
#include <cstdlib>

#include "wlnDisplayListHooks.h"
#include "wlnLocalDisplay.h"
#include "wlnModeFlags.h"
#include "wlnVisualFormats.h"

LocalDisplay* currLocalDisplay = nullptr;
LocalDrawableInfo* currDrawableInfo = nullptr;
LocalContextInfo* currContextInfo = nullptr;
int currAppWidth = 0;
int currAppHeight = 0;
bool curBuffer = false;
GLuint currArrayBuffer = 0;
GLuint currElementArrayBuffer = 0;
GLuint currPixelPackBuffer = 0;
GLuint currPixelUnpackBuffer = 0;
GLuint currGenericBuffer = 0;

GLuint* boundBufferOf(GLenum target) {
  switch (target) {
    case 0x8892: return &currArrayBuffer;          // GL_ARRAY_BUFFER
    case 0x8893: return &currElementArrayBuffer;   // GL_ELEMENT_ARRAY_BUFFER
    case 0x88EB: return &currPixelPackBuffer;      // GL_PIXEL_PACK_BUFFER
    case 0x88EC: return &currPixelUnpackBuffer;    // GL_PIXEL_UNPACK_BUFFER
    default: return &currGenericBuffer;
  }
}

void updateCurBuffer() {
  curBuffer = currArrayBuffer != 0 || currElementArrayBuffer != 0 || currPixelPackBuffer != 0 ||
              currPixelUnpackBuffer != 0 || currGenericBuffer != 0;
}

void forgetBoundBuffer(GLuint serverName) {
  if (serverName == 0) return;
  for (GLuint* bound : {&currArrayBuffer, &currElementArrayBuffer, &currPixelPackBuffer,
                        &currPixelUnpackBuffer, &currGenericBuffer}) {
    if (*bound == serverName) *bound = 0;
  }
  updateCurBuffer();
}

LocalBufferRecord* findBufferRecord(GLuint serverName) {
  if (serverName == 0) return nullptr;
  auto& table = LocalBufferTable();
  // Records sit under the application's name, which is the server's name
  // for every buffer the decoders made; look further only when it is not.
  auto it = table.find(serverName);
  if (it != table.end() && it->value != nullptr && it->value->name == serverName) return it->value;
  for (auto jt = table.begin(); jt != table.end();) {
    if (jt->value != nullptr && jt->value->name == serverName) return jt->value;
    if (jt.forward_i() != 1) break;
  }
  return nullptr;
}

LocalBufferRecord* boundBufferRecord(GLenum target) {
  if (!curBuffer) return nullptr;
  return findBufferRecord(*boundBufferOf(target));
}

void resetBufferConversion(BufferConversionState* state) {
  state->unpack = {-1, -1, 0, 0, -1};
  state->indices = {-1, 0, -1};
  for (auto& a : state->arrays) a = {-1, -1, -1, -1, -1, -1};
}

// Never destroyed: the records stay reachable through them until the process
// ends, whatever static destructors run first.
#define WLN_LOCAL_TABLE(name, V)                              \
  LocalTable<V>& name() {                                     \
    static LocalTable<V>* const table = new LocalTable<V>(32); \
    return *table;                                            \
  }

WLN_LOCAL_TABLE(LocalDrawableTable2, LocalDrawableInfo*)
WLN_LOCAL_TABLE(LocalContextTable, LocalContextInfo*)
WLN_LOCAL_TABLE(LocalFBConfigTable, LocalFBConfigRecord*)
WLN_LOCAL_TABLE(LocalVisualTable, ServerVisualInfo*)
WLN_LOCAL_TABLE(LocalPixmapTable, LocalPixmapRecord*)
WLN_LOCAL_TABLE(LocalPbufferTable2, LocalPbufferRecord*)
WLN_LOCAL_TABLE(LocalXPixmapTable, LocalXPixmapRecord*)
WLN_LOCAL_TABLE(LocalQueryTargetTable, GLenum)
WLN_LOCAL_TABLE(LocalBufferTable, LocalBufferRecord*)

#undef WLN_LOCAL_TABLE

kelList<Window>& mappedWindowsList() {
  static kelList<Window> list;
  return list;
}

namespace {

// The value of the key's entry, or V() when there is none.
template <class V>
V lookup(LocalTable<V>& table, unsigned long key) {
  auto it = table.find(key);
  return it == table.end() ? V() : it->value;
}

// A raster position changed: a list being compiled must replay it.
void storePosition(double* pos, double x, double y, double z, double w) {
  pos[0] = x;
  pos[1] = y;
  pos[2] = z;
  pos[3] = w;
  markOpenDisplayList();
}

}  // namespace

LocalDisplay* getCurrLocalDisplay() { return currLocalDisplay; }
LocalDrawableInfo* getCurrDrawableInfo() { return currDrawableInfo; }
LocalContextInfo* getCurrContextInfo() { return currContextInfo; }

LocalDrawableInfo* findLocalDrawableInfo(XID drawable) {
  return lookup(LocalDrawableTable2(), drawable);
}

LocalContextInfo* findLocalContextInfo(XID context) {
  return lookup(LocalContextTable(), context);
}

GLXFBConfig findLocalFBConfig(XID config) {
  LocalFBConfigRecord* r = lookup(LocalFBConfigTable(), config);
  return r ? r->config : nullptr;
}

GLXPixmap findLocalPixmap(XID pixmap) {
  LocalPixmapRecord* r = lookup(LocalPixmapTable(), pixmap);
  return r ? r->glxPixmap : 0;
}

GLXPbuffer findLocalPbuffer(XID drawable) {
  LocalPbufferRecord* r = lookup(LocalPbufferTable2(), drawable);
  return r ? r->pbuffer : 0;
}

LocalDrawableInfo* getLocalDrawableInfo(XID drawable) {
  LocalDrawableInfo* info = findLocalDrawableInfo(drawable);
  if (info == nullptr) {
    info = static_cast<LocalDrawableInfo*>(calloc(1, sizeof(LocalDrawableInfo)));
    if (info == nullptr) allocFailure(__FILE__, __LINE__);
    info->scaleX = info->scaleY = -1.0f;
    info->projScaleX = info->projScaleY = -1.0f;
    info->projTransX = info->projTransY = -1.0f;
    info->drawableId = drawable;
    if (LocalDrawableTable2().insert(drawable, info) == LocalDrawableTable2().end()) {
      allocFailure(__FILE__, __LINE__);
    }
  }
  if (info->serverVisual == nullptr && currLocalDisplay != nullptr) {
    info->serverVisual = getServerVisualInfo(currLocalDisplay->display, info->visualId);
  }
  return info;
}

void removeLocalDrawableInfo(XID drawable) {
  auto& table = LocalDrawableTable2();
  auto it = table.find(drawable);
  if (it == table.end()) return;
  if (it->value == currDrawableInfo) currDrawableInfo = nullptr;
  table.erase(it);
}

LocalDrawableInfo* _getLocalRoot(LocalDrawableInfo* info) {
  if (currLocalDisplay == nullptr) {
    fprintf(stderr, "Error: %s %d: _getLocalRoot local display error\n", __FILE__, __LINE__);
    return nullptr;
  }
  // A chain longer than the table has entries must revisit one of them.
  const kelUINT32 bound = LocalDrawableTable2().size();
  LocalDrawableInfo* root = nullptr;
  kelUINT32 steps = 0;
  for (LocalDrawableInfo* cur = info; cur != nullptr && cur->parentId != 0;) {
    LocalDrawableInfo* parent = findLocalDrawableInfo(cur->parentId);
    if (parent == nullptr) break;
    if (++steps > bound) {
      fprintf(stderr, "WLN Error: the parent drawables of drawable 0x%lx form a cycle\n",
              static_cast<unsigned long>(info->drawableId));
      return nullptr;
    }
    root = parent;
    cur = parent;
  }
  return root;
}

AttribStackEntry* newAttribStack(LocalContextInfo* context) {
  auto* entry = static_cast<AttribStackEntry*>(calloc(1, sizeof(AttribStackEntry)));
  if (entry == nullptr) allocFailure(__FILE__, __LINE__);
  entry->matrixMode = GL_MODELVIEW;
  context->attrStack = entry;
  return entry;
}

void setAttribRasterPos(LocalContextInfo* context, double x, double y, double z, double w) {
  storePosition(context->attrStack->rasterPos, x, y, z, w);
}

void storeWindowPos(double x, double y, double z, double w) {
  if (currDrawableInfo == nullptr || currDrawableInfo->contextInfo == nullptr) return;
  storePosition(currDrawableInfo->contextInfo->windowPos, x, y, z, w);
}

void markOpenDisplayList() {
  if (currContextInfo != nullptr && display_list_mode(currContextInfo->glxContext) != 0) {
    mark_display_list_replay(currContextInfo->glxContext);
  }
}
