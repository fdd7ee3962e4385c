// The render server program on a tile of an X server of the test's own, fed by
// the scripted transport plug-in through a named pipe that stays open while the
// test reads the tile window back: closing the pipe ends the stream, and with
// it the server. Also the pieces of an application session that every such test
// writes: the window format, the format exchange, a context made current.
//
// The hard part is the pipe: the server opens it only once it has started, so
// the writer waits (bounded) for a reader before it writes, and a server that
// dies first must not leave the test blocked in open or write.
#pragma once

#include <chrono>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "child_process.h"
#include "recorded_stream.h"
#include "wlnStreamEncoder.h"

// Xlib's own spelling, without Xlib's macros.
typedef struct _XDisplay Display;

namespace glxsession {

// The application's display handle and name in every session.
constexpr uint64_t kDisplay = 0x11;
inline const std::string kDisplayName = ":0";

// A double-buffered RGBA window format with 8-bit channels and no alpha that
// the X server lists (outside matching mode the application uses the server's
// ids); 0 when there is none.
uint32_t windowFormat(Display* d);

// The application's display name, as the GLX commands carry it.
void displayName(wlntest::StreamEncoder& e);
// The visual-format exchange: a buffer of its own that expects answers.
wlntest::RecordedBuffer formatExchange();
// A context created, and one made current on an application window of w x h.
void createContext(wlntest::StreamEncoder& e, uint32_t format, uint64_t context);
void makeCurrent(wlntest::StreamEncoder& e, uint32_t format, uint64_t context, uint64_t drawable, int w, int h);
wlntest::RecordedBuffer toBuffer(wlntest::StreamEncoder& e, uint16_t flags);

struct Tile {
    int x = 0, y = 0, width = 0, height = 0;
    unsigned long window = 0;
};
// The server's tile window on the default screen of d: its only mapped
// override-redirect window.
std::optional<Tile> mappedTile(Display* d);
// The override-redirect windows the server made there, mapped or not.
int tileWindowCount(Display* d);

// Prepares `dir` for a server: wlnroot/libGL.so is Mesa, and the overload list
// "overloads" names `plugins` (full paths).
void prepareServerDir(const std::string& dir, const std::vector<std::string>& plugins = {});

// One render server program for the tile `index` of `wallFile`, started in
// `dir` with its settings (`env` on top), reading its stream from a pipe.
class PipedServer {
public:
    PipedServer(const std::string& dir, int index, const std::string& wallFile,
                const std::map<std::string, std::optional<std::string>>& env, std::chrono::milliseconds bound);
    ~PipedServer();
    PipedServer(const PipedServer&) = delete;
    PipedServer& operator=(const PipedServer&) = delete;

    // Writes the stream once the server reads the pipe; false when it never did.
    bool feed(const std::vector<wlntest::RecordedBuffer>& buffers);
    // Ends the stream and waits for the server.
    wlntest::ChildResult finish();
    // The scripted transport's log: buffers, answers, releases.
    std::string log() const;

private:
    std::string fifo_, log_;
    std::chrono::milliseconds bound_;
    wlntest::RunningChild child_;
    int fd_ = -1;
    bool finished_ = false;
};

}  // namespace glxsession
