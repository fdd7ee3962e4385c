// Fixtures of the receiver library's stream tests: a host viewer (its
// callback queues window ids, its own thread copies each ready frame out with
// PXS_RenderFrame), and a fixture that sets the library up over a codec
// directory, runs test senders behind mini-coordinators and shuts everything
// down in order, checking that nothing is left.
#pragma once

#include <gtest/gtest.h>

#include <condition_variable>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "TCPMsg.h"
#include "UDPMsg.h"
#include "eventually.h"
#include "farendRcvr.h"
#include "kelCodecAdmin.h"
#include "pxsReceiverInterface.h"
#include "pxsTestSender.h"
#include "receiver_test_support.h"

namespace rcvtest {

// Window ids come in through the static callback, and the viewer's own thread turns each one into
// a call of PXS_RenderFrame and a stored picture. Tests call watch() for a window, then poll
// waitFrames() and read picture(). _lock guards the queue, the pictures and the stop flag.
class HostViewer {
public:
    // The thread may enter run() before this body executes, which works because _thread is
    // declared last: the lock, queue and map it uses are already constructed.
    HostViewer() : _thread([this] { run(); }) { current() = this; }
    ~HostViewer() {
        stop();
        current() = nullptr;
    }
    // The frame-ready callback given to PXS_Startup.
    static void frameReadyCallback(unsigned long window) {
        if (HostViewer* v = current()) {
            std::lock_guard<std::mutex> guard(v->_lock);
            v->_queue.push_back(window);
            v->_wake.notify_one();
        }
    }
    // Size of the window's buffer; frames of other windows are copied nowhere.
    void watch(unsigned long window, unsigned width, unsigned height) {
        // Watching a window again blanks its pixels but keeps its copy count. The cast widens the
        // product before it is multiplied out: 8 x 2 pixels take 64 bytes.
        std::lock_guard<std::mutex> guard(_lock);
        Picture& p = _pictures[window];
        p.width = width;
        p.height = height;
        p.pixels.assign(std::size_t(width) * height * 4, 0);
    }
    int frames(unsigned long window) {
        std::lock_guard<std::mutex> guard(_lock);
        // The count() test keeps a mere question from adding an entry, since an entry is what
        // makes run() copy that window.
        return _pictures.count(window) ? _pictures[window].copies : 0;
    }
    // n is the total since the window got its entry, not the number of further frames. Each poll
    // takes the lock anew, so the viewer's thread can store a frame in between.
    bool waitFrames(unsigned long window, int n, int ms = 10000) {
        return wlntest::eventually([&] { return frames(window) >= n; }, std::chrono::milliseconds(ms));
    }
    Bytes picture(unsigned long window) {
        std::lock_guard<std::mutex> guard(_lock);
        return _pictures[window].pixels;
    }
    void stop() {
        {
            std::lock_guard<std::mutex> guard(_lock);
            _stop = true;
            _wake.notify_one();
        }
        // Joined after the lock is released, because run() must retake it to leave its wait. The
        // joinable() test lets the destructor call stop() again after TearDown has.
        if (_thread.joinable()) _thread.join();
    }

private:
    struct Picture {
        unsigned width = 0, height = 0;
        Bytes pixels;
        int copies = 0;
    };
    static HostViewer*& current() {
        static HostViewer* v = nullptr;
        return v;
    }
    void run() {
        std::unique_lock<std::mutex> lock(_lock);
        for (;;) {
            // The predicate covers an id queued before the wait began as well as a spurious
            // wake-up. A stop wins over queued ids, which are then left uncopied.
            _wake.wait(lock, [this] { return _stop || !_queue.empty(); });
            if (_stop) return;
            const unsigned long window = _queue.front();
            _queue.pop_front();
            auto it = _pictures.find(window);
            if (it == _pictures.end()) continue;
            // Rendering works on a copy with the lock released, so frameReadyCallback can queue
            // further ids meanwhile. The copy starts from the previous pixels, so whatever the
            // call leaves untouched carries over.
            Picture copy = it->second;
            lock.unlock();
            PXS_Rect r{0, 0, std::int16_t(copy.width), std::int16_t(copy.height)};
            PXS_Region region{1, &r};
            PXS_RenderFrame(window, copy.pixels.data(), int(copy.width), &region);
            lock.lock();
            Picture& p = _pictures[window];
            p.pixels = std::move(copy.pixels);
            // Counted under the same lock that stores the pixels: once frames() reports n,
            // picture() returns the nth copy or a later one.
            ++p.copies;
        }
    }

    std::mutex _lock;
    std::condition_variable _wake;
    std::deque<unsigned long> _queue;
    std::map<unsigned long, Picture> _pictures;
    bool _stop = false;
    std::thread _thread;
};

// Whether the host buffer shows the image (the host holds it upside down);
// colour bytes only.
inline bool showsImage(const Bytes& host, const Bytes& img, unsigned W, unsigned H) {
    // Only the host's size is checked, so img itself must hold W * H * 4 bytes. With W = 2 and H =
    // 3, image row 0 is compared with host row 2, which starts at byte 16.
    if (host.size() < img.size()) return false;
    for (unsigned row = 0; row < H; ++row)
        for (unsigned x = 0; x < W; ++x)
            if (std::memcmp(&host[(std::size_t(H - 1 - row) * W + x) * 4], &img[(std::size_t(row) * W + x) * 4], 3) !=
                0)
                return false;
    return true;
}

// Confid "42", key "k" and port 7000 give "SingleSignOn42:k%7000"; port 0 leaves out the percent
// sign and the number.
inline std::string ssoPayload(const std::string& confid, const std::string& key, int port) {
    std::string p = "SingleSignOn" + confid + ":" + key;
    if (port) p += "%" + std::to_string(port);
    return p;
}

class ReceiverLibrary : public ::testing::Test {
protected:
    static constexpr const char* KEY = "vyq407";

    void SetUp() override {
        dir.copy(rlePlugin(), "libkel_rle.so");
        dir.copy(tilesPlugin(), "libkel_tiles.so");
        if (jpegPlugin()[0]) dir.copy(jpegPlugin(), "libkel_jcl.so");
        senderCodecs = std::make_unique<kelCodecAdmin>();
        senderCodecs->loadCodecs();
        rle = senderCodecs->getCodec(KEL_CODEC_RLE);
    }
    void TearDown() override {
        // Senders stop first, then the library, and the viewer last, so a callback made during the
        // shutdown still finds a viewer. The live counts are read only after all three. The codecs
        // go after the mini-coordinators, whose sessions may encode with them.
        for (auto& m : minis)
            m->stop();
        kel_receiver_lib_fini();
        viewer.stop();
        farendRcvr::setCoordinatorPort(0);
        EXPECT_EQ(farendRcvr::liveCount(), 0);
        EXPECT_EQ(TCPMsg::liveCount(), 0);
        EXPECT_EQ(UDPMsg::liveCount(), 0);
        minis.clear();
        senderCodecs.reset();
    }
    static const char* jpegPlugin() {
#ifdef KEL_JCL_PLUGIN
        return KEL_JCL_PLUGIN;
#else
        return "";
#endif
    }

    // A mini-coordinator for the conference, running `session` for each receiver.
    pxssend::MiniCoordinator& mini(const std::string& confid, pxssend::MiniCoordinator::Session s) {
        // Held by pointer so that the returned reference stays valid when a later call makes the
        // vector grow.
        minis.push_back(std::make_unique<pxssend::MiniCoordinator>(confid, KEY, std::move(s)));
        return *minis.back();
    }
    int startup(unsigned long window, const std::string& payload) {
        return PXS_Startup(window, "127.0.0.1", const_cast<char*>(payload.c_str()), int(payload.size()),
                           &HostViewer::frameReadyCallback);
    }
    std::vector<pxssend::CodecOffer> rleOffer() const {
        return {{KEL_CODEC_RLE, {{"attr1", "val1"}, {"attr2", "val2"}}}};
    }

    // Declared first and so destroyed last, after the codecs, the viewer and the
    // mini-coordinators.
    CodecDir dir;
    std::unique_ptr<kelCodecAdmin> senderCodecs;
    kelCodecMgr* rle = nullptr;
    HostViewer viewer;
    std::vector<std::unique_ptr<pxssend::MiniCoordinator>> minis;
};

}  // namespace rcvtest
