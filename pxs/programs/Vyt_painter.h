// The farend's painter: one thread that takes the receivers' requests from the
// painter queue, decodes tiles, copies them into a pair of shared-memory X
// images per window, presents a frame once all its tiles are in, answers the
// sender's acknowledgement requests and reports a megapixel rate.
//
// Hardest part: one put in flight per window. Presenting a frame first waits for
// the completion event of the window's previous put; the wait counts the puts
// still in flight and gives up after a time-out, so a put that never completes
// (a window that went away, a server that dropped it) cannot hang the painter,
// and through it every receiver blocked on it.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "farendCodecs.h"
#include "farendPainterQueue.h"

typedef struct _XDisplay Display;

// Where an acknowledgement goes: the connection's descriptor while the
// connection lives. The receiver closes the channel before it gives the
// descriptor back, so an acknowledgement queued late never reaches a descriptor
// that has been reused meanwhile.
struct FarendAckChannel {
    std::mutex lock;
    int fd = -1;
    void close() {
        std::lock_guard<std::mutex> guard(lock);
        fd = -1;
    }
};

class Vyt_painter {
public:
    struct Options {
        FarendSkipSettings skip;
        int putTimeoutMs = 1000;         // longest wait for a put's completion
        unsigned long viewerWindow = 0;  // the viewer's window for VNC windows (0: found by title)
        std::string viewerTitle;         // the beginning of its name ("": the default)
        // Decodes the given part of a tile whose payload is not pixels yet into
        // part width x part height x pixel-size bytes (a UDP tile: its whole
        // region); false on a decoding failure.
        std::function<bool(const FarendRequest&, const FarendTilePart&, std::vector<std::uint8_t>&)> decode;
        // Ends the program on a decoding failure of the TCP stream (tests replace it).
        std::function<void()> fatal;
    };

    // The display is opened by its owner and used by the painter thread only.
    Vyt_painter(Display* display, const Options& options);
    ~Vyt_painter();

    Vyt_painter(const Vyt_painter&) = delete;
    Vyt_painter& operator=(const Vyt_painter&) = delete;

    void postAddWindow(const FarendWindowPtr& w);
    void postWindowSize(const FarendWindowPtr& w, std::int32_t frame, int width, int height);
    void postWindowGeometry(const FarendWindowPtr& w, std::int32_t frame, int x, int y, int width, int height);
    // Takes the request over; the window's frame counter starts at its first frame.
    bool postFrameRequest(FarendRequest* r);
    void postEndOfFrame(const FarendWindowPtr& w, std::int32_t frame, int cls, int x, int y, int width, int height,
                        int expectedTiles);
    void postStop();
    // The damage list message's payload; taken over (freed with `release`).
    void postDamageList(const FarendWindowPtr& w, std::int32_t frame, std::uint8_t* list, std::int64_t length,
                        void (*release)(void*));
    void postAck(const FarendWindowPtr& w, std::int32_t frame, const std::shared_ptr<FarendAckChannel>& channel,
                 std::uint32_t windowId);

    FarendPainterQueue& queue() { return m_queue; }
    int framesPresented() const { return m_presented.load(); }
    // Completed acknowledgement writes modulo 2^16: the next sequence number.
    std::uint16_t ackSequence() const { return m_ackSequence.load(); }
    // Express-packet tiles dropped because they could not be decoded or lay
    // outside their window's image.
    long droppedDatagrams() const { return m_droppedDatagrams.load(); }

    // Largest window side and image the painter builds.
    static constexpr int kMaxSide = kFarendMaxSide;

private:
    void run();
    void handle(FarendRequest* r);
    void addWindow(FarendWindow& w);
    void buildImages(FarendWindow& w);
    void releaseImages(FarendWindow& w);
    void paintTile(FarendRequest& r);
    void endOfFrame(FarendRequest& r);
    void present(FarendWindow& w);
    void waitForPuts(FarendWindow& w);
    void collectEvents();
    void writeAck(FarendRequest& r);
    void countPixels(long pixels);

    Display* m_display;
    Options m_options;
    FarendPainterQueue m_queue;
    std::thread m_thread;
    std::vector<FarendWindowPtr> m_windows;  // windows with X state, painter thread only
    int m_completionEvent = -1;              // -1: not asked yet; 0: no shared memory
    std::atomic<int> m_presented{0};
    std::atomic<std::uint16_t> m_ackSequence{0};
    std::atomic<long> m_droppedDatagrams{0};
    std::vector<std::uint8_t> m_decoded;  // decoded tile, reused; painter thread only
    std::shared_ptr<FarendAckChannel> m_noChannel;
    // Statistics, painter thread only.
    double m_clockStart = -1.0;
    std::uint64_t m_pixels = 0;
    long m_tiles = 0;
    long m_tileThreshold = 200;
};
