#include "farendWindow.h"

#include "farendShm.h"

namespace {
std::atomic<std::uint64_t> g_nextSerial{1};
}

FarendWindow::FarendWindow(std::uint32_t windowId) : serial(g_nextSerial.fetch_add(1)), id(windowId) {}

// The painter releases the X side of the images before a window goes.
FarendWindow::~FarendWindow() = default;

FarendImageSize FarendWindow::imageSize() {
    std::lock_guard<std::mutex> guard(lock);
    return FarendImageSize{width, height, bytesPerPixel};
}
