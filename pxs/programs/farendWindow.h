// One window of a sender as the farend keeps it: the receiver's UDP accounting
// and the painter's X state in one record, shared by the receiver's threads and
// the painter. Requests hold it by shared pointer, so a window outlives every
// request queued for it even when its connection has ended.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

struct FarendShmImage;

// A window's image as the painter last sized it: bytesPerPixel 0 before its
// first image was built.
struct FarendImageSize {
    int width = 0, height = 0, bytesPerPixel = 0;
};

struct FarendWindow {
    explicit FarendWindow(std::uint32_t windowId);
    ~FarendWindow();

    FarendWindow(const FarendWindow&) = delete;
    FarendWindow& operator=(const FarendWindow&) = delete;

    // Process-wide identity: slots of the painter queue recognise a window by it.
    const std::uint64_t serial;
    const std::uint32_t id;  // as the sender gives it; 0 asks for a window of our own
    bool vnc = false;
    std::int32_t firstFrame = -1;

    // UDP accounting, written by the UDP reader only (the percentage also by the
    // TCP thread at an end of frame); the acknowledgement reads lost and percentage.
    std::int32_t udpFrame = -1;
    std::int32_t udpLastFinished = -2;
    int udpPackets = 0;
    std::uint16_t tileX = 0, tileY = 0, tileW = 0, tileH = 0;
    int frameX = 0, frameY = 0, frameW = 0, frameH = 0;
    int mcuW = 0, mcuH = 0, mcusAcross = 0, mcusDown = 0;
    int mcusNeeded = 0, mcusReceived = 0;
    std::atomic<int> lostMcus{0};
    std::atomic<int> receivedPercent{0};
    std::atomic<bool> udpInProgress{false};

    // Painter side; guarded by `lock` where the painter's requests change them.
    std::mutex lock;
    unsigned long xwindow = 0;
    bool ownXWindow = false;  // created by us (id 0) or the viewer's: we move and resize it
    void* gc = nullptr;
    void* visual = nullptr;
    int depth = 0;
    std::unique_ptr<FarendShmImage> images[2];
    bool imagesValid = false;
    int current = 1;  // the image painted into: 1 the first, 0 the second
    int x = 0, y = 0, width = 0, height = 0;
    int damageX = 0, damageY = 0, damageW = 0, damageH = 0;
    int bytesPerPixel = 0;  // of the images: 3 or 4
    std::int32_t frameCounter = -1;
    bool firstPut = true;
    int putsInFlight = 0;
    int expectedTiles = -1;
    int paintedTiles = 0;
    std::vector<std::uint8_t> damageList;
    // Width, height and bytes per pixel, read under `lock`.
    FarendImageSize imageSize();

    // Queue side; guarded by the painter queue's lock.
    int pendingEnds = 0;
    int skipState = 0;  // 0 normal, 1 skipping, 2 run ended
    int framesToSkip = 0;
};

typedef std::shared_ptr<FarendWindow> FarendWindowPtr;
