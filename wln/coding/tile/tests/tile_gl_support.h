// A tile of a wall in the test's own process: the tile display of one
// wall-file entry, a window and a GL context on it, and the records that the
// make-current overloads leave behind, so that the tiling overloads can be
// driven through the live table.
#pragma once

#include <GL/glx.h>

#include <string>

#include "wlnLocalDisplay.h"
#include "wlnLocalRecords.h"

namespace tiletest {

class GLTile {
 public:
  GLTile() = default;
  ~GLTile();
  GLTile(const GLTile&) = delete;
  GLTile& operator=(const GLTile&) = delete;

  // Opens the tile display of wall entry `index` (as the render server of
  // that transport index), a double-buffered window of w x h and a context.
  // The wall file is the one WLN_DISPLAY names. False on any failure.
  bool open(int index, XID drawableId, int w, int h);

  // Makes the tile current for an application window of appW x appH, as the
  // make-current overloads do; the first time the tile projection and the
  // viewport are set up too.
  void makeCurrent(int appW, int appH);

  Display* display = nullptr;
  Window window = 0;
  GLXContext glx = nullptr;
  LocalDisplay* local = nullptr;
  LocalDrawableInfo* drawable = nullptr;
  LocalContextInfo context{};

 private:
  bool first_ = true;
};

// Binds the tables to Mesa's GL library once per process.
void bindMesaOnce();

// Writes a wall file of one line per entry and points WLN_DISPLAY at it.
void writeWallFile(const std::string& path, const std::string& lines);

}  // namespace tiletest
