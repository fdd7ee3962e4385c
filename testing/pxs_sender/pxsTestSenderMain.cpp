// pxs_test_sender: the tests' stand-in pixel sender as a program, so that a
// farend can be seen painting by hand. It joins a conference at the
// coordinator as its sender and, for each farend the coordinator nominates,
// sends one picture (eight colour bars, 320 x 240, in a window of the farend's
// own) as run-length frame messages, waits for the farend's acknowledgement,
// shows the picture and then ends the stream; it ends once a farend was served.
//
//   pxs_test_sender [-seconds N] <coordinator host> <conferenceID> <conferenceKey>
//
// It runs N seconds (10) from its start at most: the stream ends then, and a
// sender that no farend reached, or whose picture was not acknowledged by then,
// says so and ends with status 1. The coordinator's port comes from
// PXS_COORDINATOR_PORT, as for the farend.
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "Caller.h"
#include "Portmanager.h"
#include "ReceiverProtocol.h"
#include "pxsTestSender.h"

namespace {

constexpr unsigned kWidth = 320, kHeight = 240, kBars = 8;
// Red, green, blue of each bar, left to right.
constexpr std::uint8_t kColours[kBars][3] = {{255, 255, 255}, {255, 255, 0}, {0, 255, 255}, {0, 255, 0},
                                             {255, 0, 255},   {255, 0, 0},   {0, 0, 255},   {0, 0, 0}};

using Clock = std::chrono::steady_clock;

int g_seconds = 10;
Clock::time_point g_deadline;  // the end of the run, set before the conversation starts
std::atomic<int> g_sessions{0};
std::atomic<int> g_running{0};  // sessions under way
std::atomic<bool> g_done{false};

// What is left of the run, in milliseconds (at least 1, so that a read still looks once).
int leftMs() {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(g_deadline - Clock::now()).count();
    return static_cast<int>(std::max<long long>(left, 1));
}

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
    ++g_running;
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
                   !stream.readAck(&ack, std::min(leftMs(), 20000))) {
            std::fprintf(stderr, "pxs_test_sender: farend %d: the frame was not acknowledged\n", n);
        } else {
            std::printf("pxs_test_sender: farend %d: frame 1 painted (%u%% received); ending the stream in %d s\n", n,
                        ack.percent, (leftMs() + 500) / 1000);
            std::fflush(stdout);
            ok = true;
            // The picture stays until the time is up or the farend goes.
            while (Clock::now() < g_deadline) {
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
    --g_running;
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
            g_seconds = static_cast<int>(v);
            continue;
        }
        args.push_back(argv[i]);
    }
    if (args.size() != 3) {
        usage();
        return 2;
    }
    if (!Portmanager::check_settings()) return 2;
    g_deadline = Clock::now() + std::chrono::seconds(g_seconds);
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
    // Until one farend was served, the conversation ended or the time is up (a
    // stream that runs then ends by itself).
    while (!g_done.load() && result.load() == 1 && (Clock::now() < g_deadline || g_running.load() > 0))
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    const bool conversationEnded = result.load() != 1;
    caller.shutdown();
    conversation.join();
    if (g_done.load()) return 0;
    if (conversationEnded)
        std::fprintf(stderr, "pxs_test_sender: the coordinator ended the conversation\n");
    else if (g_sessions.load() == 0)
        std::fprintf(stderr, "pxs_test_sender: no farend took the stream within %d s\n", g_seconds);
    return 1;
}
