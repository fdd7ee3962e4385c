// The demo application on the wall: its GL calls are encoded into the command
// stream and its GLX calls and questions handed to a client transport, as the
// capture library on the application host would. One session at a time (the
// table's slots are plain functions, as the application's GL entry points are).
#pragma once

#include <cstdint>
#include <string>

#include "ClientTransport.h"
#include "demo_gl.h"
#include "demo_scene.h"
#include "wlnStreamEncoder.h"

struct WallTimes {
    double transport = 0;  // seconds waiting for the transport (flushes, answers, swaps)
    long buffers = 0;
    long bytes = 0;
};

class WallHost : public DemoHost {
public:
    // `format`: the render servers' frame-buffer configuration id for the window;
    // 0: the first suitable one of the list the servers offer.
    // `reversed`: the stream in the other byte order than this host's, as an
    // application host of the other order writes it.
    WallHost(ClientTransport* client, uint32_t format, int width, int height, bool reversed = false);
    ~WallHost() override;
    WallHost(const WallHost&) = delete;
    WallHost& operator=(const WallHost&) = delete;

    // The application's display, context and window made current on the wall.
    bool start();
    // The table whose slots encode into this session.
    const DemoGL& gl() const;

    std::string glString(GLenum name) override;
    bool glInteger(GLenum pname, GLint* value) override;
    bool useXFont(const char* font, int first, int count, int listBase) override;
    bool swap(bool synchronised) override;
    std::vector<uint8_t> readPixels(int width, int height) override;
    // What is still buffered goes out.
    void flush();
    // The application's context released and destroyed, as an application ends.
    // Returns once the wall has acknowledged the last synchronised swap: every
    // tile then shows its frame.
    void close();

    // Set when a call could not be encoded or the transport stopped.
    const std::string& error() const { return _error; }
    bool lost() const;
    const WallTimes& times() const { return _times; }

    // Used by the encoding slots.
    wlntest::StreamEncoder& command(int opcode);
    void fail(const std::string& why);
    void pixelStore(GLenum pname, GLint value);
    int unpackAlignment() const { return _unpackAlignment; }
    // Bytes of an image that GL reads under the unpack state; -1 for a form the
    // session does not encode.
    long unpackedBytes(int width, int height, GLenum format, GLenum type) const;

private:
    DataBuffer* take();
    // Records the loss of the wall once the transport has stopped.
    void checkLost();
    void name(const std::string& s);

    ClientTransport* _client;
    uint32_t _format;
    int _width, _height;
    wlntest::StreamEncoder _enc;
    std::string _error;
    WallTimes _times;
    int _unpackAlignment = 4;
};
