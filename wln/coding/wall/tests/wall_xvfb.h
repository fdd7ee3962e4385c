// One X server for a whole test suite of the wall tests.
#pragma once

#include "xvfb.h"

namespace walltest {

inline wlntest::Xvfb* startXvfb(int screens, int width, int height) {
  wlntest::Xvfb::Options o;
  o.screens = screens;
  o.width = width;
  o.height = height;
  return new wlntest::Xvfb(o);
}

}  // namespace walltest
