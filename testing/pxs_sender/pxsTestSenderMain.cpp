// pxs_test_sender: the tests' stand-in pixel sender as a program, so that a
// farend can be seen painting by hand. It joins a conference at the
// coordinator as its sender and, for each farend the coordinator nominates,
// sends one picture (eight colour bars, 320 x 240, in a window of the farend's
// own) as run-length frame messages, waits for the farend's acknowledgement,
// shows the picture for a while and then ends the stream.
//
//   pxs_test_sender [-seconds N] <coordinator host> <conferenceID> <conferenceKey>
//
// The coordinator's port comes from PXS_COORDINATOR_PORT, as for the farend.
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "Caller.h"
#include "ReceiverProtocol.h"
#include "pxsTestSender.h"

namespace {

constexpr unsigned kWidth = 320, kHeight = 240, kBars = 8;
// Red, green, blue of each bar, left to right.
constexpr std::uint8_t kColours[kBars][3] = {{255, 255, 255}, {255, 255, 0}, {0, 255, 255}, {0, 255, 0},
                                             {255, 0, 255},   {255, 0, 0},   {0, 0, 255},   {0, 0, 0}};

int g_holdSeconds = 10;
std::atomic<int> g_sessions{0};
std::atomic<bool> g_done{false};

void usage() {
    std::fprintf(stderr, "usage: pxs_test_sender [-seconds N] <coordinator host> <conferenceID> <conferenceKey>\n");
}

// The runs of one row: the bars, each a run of its colour (pixel bytes in the
// X image's order: blue, green, red), the count less one in the fourth byte.
std::vector<std::uint8_t> barRuns() {
    std::vector<std::uint8_t> runs;
    for (unsigned row = 0; row < kHeight; ++row)
        for (const auto& c : kColours)
            runs.insert(runs.end(), {c[2], c[1], c[0], kWidth / kBars - 1});
    return runs;
}

// One farend's session on its data connection.
int bridge(int fd) {
    const int n = ++g_sessions;
    bool ok = false;
    {
        pxssend::StreamSender stream(::dup(fd));
        pxssend::Hello hello;
        hello.farendProgram = true;
        hello.ct = 0;
        std::string why;
        const std::vector<std::uint8_t> runs = barRuns();
        pxssend::Message m;
        m.window = 0;  // a window of the farend's own
        m.type = pxssend::TYPE_DATA;
        m.length = static_cast<std::int32_t>(runs.size());
        m.width = kWidth;
        m.height = kHeight;
        m.frame = 1;
        m.codec = 0x20000;  // run-length
        pxssend::Message end = m;
        end.type = pxssend::TYPE_END;
        end.length = 0;
        pxssend::Ack ack;
        if (!stream.open(hello, {}, &why)) {
            std::fprintf(stderr, "pxs_test_sender: farend %d: the stream did not open: %s\n", n, why.c_str());
        } else if (!stream.send(m, runs.data(), runs.size()) || !stream.send(end) || !stream.requestAck(0, 1) ||
                   !stream.readAck(&ack, 20000)) {
            std::fprintf(stderr, "pxs_test_sender: farend %d: the frame was not acknowledged\n", n);
        } else {
            std::printf("pxs_test_sender: farend %d: frame 1 painted (%u%% received); ending the stream in %d s\n", n,
                        ack.percent, g_holdSeconds);
            std::fflush(stdout);
            ok = true;
            // The picture stays until the time is up or the farend goes.
            const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(g_holdSeconds);
            while (std::chrono::steady_clock::now() < until) {
                pollfd p{stream.fd(), POLLIN, 0};
                if (::poll(&p, 1, 100) <= 0) continue;
                char buffer[4096];
                const ssize_t n = ::recv(stream.fd(), buffer, sizeof buffer, MSG_DONTWAIT);
                if (n == 0 || (n < 0 && errno != EAGAIN && errno != EINTR)) break;
            }
        }
    }
    ::shutdown(fd, SHUT_RDWR);
    if (ok) g_done = true;
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    std::vector<const char*> args;
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "-h") == 0 || std::strcmp(argv[i], "--help") == 0) {
            usage();
            return 0;
        }
        if (std::strcmp(argv[i], "-seconds") == 0 && i + 1 < argc) {
            char* end = nullptr;
            const long v = std::strtol(argv[++i], &end, 10);
            if (end == argv[i] || *end != '\0' || v < 0 || v > 3600) {
                usage();
                return 2;
            }
            g_holdSeconds = static_cast<int>(v);
            continue;
        }
        args.push_back(argv[i]);
    }
    if (args.size() != 3) {
        usage();
        return 2;
    }
    set_bridge_callback(&bridge);
    Caller caller;
    if (!caller.connect(Caller::coord_port(), args[0], Caller::TYPE_SENDER, nullptr, args[1], args[2])) {
        std::fprintf(stderr, "pxs_test_sender: cannot reach the coordinator at %s port %d\n", args[0],
                     Caller::coord_port());
        return 1;
    }
    std::printf("pxs_test_sender: sender of conference %s, waiting for a farend\n", args[1]);
    std::fflush(stdout);
    std::atomic<int> result{1};
    std::thread conversation([&] {
        caller.startreadthread();
        if (!caller.negotiate(1, 2, 0)) {
            result = -1;
            return;
        }
        int r;
        do {
            r = caller.process();
        } while (r > 0 && !g_done.load());
        result = r;
    });
    // Until one farend was served, or the conversation ended.
    while (!g_done.load() && result.load() == 1)
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    caller.shutdown();
    conversation.join();
    if (!g_done.load()) {
        std::fprintf(stderr, "pxs_test_sender: the coordinator ended the conversation\n");
        return 1;
    }
    return 0;
}
