// Fixtures for the receiver pipeline tests: a codec directory with real and
// stand-in plug-ins, stand-in packets, band and frame builders, and a record
// of the host's frame-ready calls.
#pragma once

#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <map>
#include <mutex>
#include <random>
#include <string>
#include <vector>

#include "TCPMsg.h"
#include "UDPMsg.h"
#include "VYTWindow.h"
#include "kelCodec.h"
#include "kelCodecAdmin.h"
#include "pxsStreamRecords.h"
#include "temp_dir.h"

namespace rcvtest {

using Bytes = std::vector<unsigned char>;

// The plug-ins the tests copy into codec directories.
inline const char* rlePlugin() {
    return KEL_RLE_PLUGIN;
}
inline const char* tilesPlugin() {
    return KEL_TEST_TILES;
}
inline const char* badVersionPlugin() {
    return KEL_TEST_BADVERSION;
}
inline const char* noEntryPlugin() {
    return KEL_TEST_NOENTRY;
}

// <tmp>/codecs/<word-size folder>/ with the named files, and KEL_ROOT set to
// <tmp> for the fixture's life.
class CodecDir {
public:
    CodecDir() : _dir(_tmp.path() + "/codecs/" + kelCodecAdmin::defaultSubdir()) {
        std::filesystem::create_directories(_dir);
        const char* old = std::getenv("KEL_ROOT");
        if (old) _old = old, _hadOld = true;
        setenv("KEL_ROOT", _tmp.path().c_str(), 1);
    }
    ~CodecDir() {
        if (_hadOld)
            setenv("KEL_ROOT", _old.c_str(), 1);
        else
            unsetenv("KEL_ROOT");
    }
    void copy(const char* from, const std::string& name) { std::filesystem::copy_file(from, _dir + name); }
    void write(const std::string& name, const std::string& text) {
        FILE* f = std::fopen((_dir + name).c_str(), "w");
        std::fputs(text.c_str(), f);
        std::fclose(f);
    }
    const std::string& path() const { return _dir; }

private:
    wlntest::TempDir _tmp{"pxs_codecs_"};
    std::string _dir;
    std::string _old;
    bool _hadOld = false;
};

// A packet of the tiles stand-in: rows [firstRow, firstRow + rows) of a
// width x height region filled with `fill`. On the wire the identifier's
// halves are exchanged, as the sender sends it.
inline unsigned char* tilesPacket(unsigned window, unsigned frame, unsigned width, unsigned height, unsigned firstRow,
                                  unsigned rows, std::uint32_t fill, bool wire, int* length = nullptr) {
    std::uint32_t words[10] = {KEL_CODEC_TILES, window, frame, 0, 0, width, height, firstRow, rows, fill};
    if (wire) words[0] = pxsSwapCodecHalves(words[0]);
    auto* p = new unsigned char[sizeof words];
    std::memcpy(p, words, sizeof words);
    if (length) *length = sizeof words;
    return p;
}

inline Bytes randomImage(unsigned width, unsigned height, unsigned seed) {
    std::mt19937 rng(seed);
    Bytes img(std::size_t(width) * height * 4);
    for (std::size_t i = 0; i < img.size(); i += 4) {
        // Short runs of a few colours, so that run-length data stays small.
        std::uint32_t v = (rng() % 5 == 0) ? rng() : 0x00406080u + (i / 64 % 3);
        std::memcpy(&img[i], &v, 4);
    }
    return img;
}

// Run-length data of rows [row, row + rows) of a width-wide image of 4-byte
// pixels (malloc), as a sender sends one band.
inline unsigned char* rleBand(kelCodecMgr* rle, const Bytes& img, unsigned width, unsigned row, unsigned rows,
                              int* length) {
    struct Out {
        kelCodecMgr* mgr;
        unsigned char* data = nullptr;
        unsigned length = 0;
    } out{rle};
    rle->getCompressor()->compress(
        img.data() + std::size_t(row) * width * 4, 4, 0, 0, 0, 0, width, rows, 0, 0,
        [](unsigned char* data, unsigned length, void* user) {
            auto* o = static_cast<Out*>(user);
            o->data = static_cast<unsigned char*>(std::malloc(length ? length : 1));
            std::memcpy(o->data, data, length);
            o->length = length;
            o->mgr->free(data);
        },
        &out);
    *length = int(out.length);
    return out.data;
}

inline TCPMsgHeader header(unsigned window, std::uint32_t type, unsigned frame, int x, int y, int width, int height,
                           unsigned codec) {
    TCPMsgHeader h{};
    h.window = window;
    h.type = type;
    h.frame = frame;
    h.x = std::uint32_t(x);
    h.y = std::uint32_t(y);
    h.width = std::uint32_t(width);
    h.height = std::uint32_t(height);
    h.codecId = pxsSwapCodecHalves(codec);
    return h;
}

// What the host was told: frame-ready calls per window.
class FrameReadyLog {
public:
    static void install() {
        std::lock_guard<std::mutex> lock(mutex());
        counts().clear();
        frameReady = &FrameReadyLog::record;
    }
    static void uninstall() { frameReady = nullptr; }
    static int count(unsigned long window) {
        std::lock_guard<std::mutex> lock(mutex());
        return counts()[window];
    }

private:
    static void record(unsigned long window) {
        std::lock_guard<std::mutex> lock(mutex());
        ++counts()[window];
    }
    static std::mutex& mutex() {
        static std::mutex m;
        return m;
    }
    static std::map<unsigned long, int>& counts() {
        static std::map<unsigned long, int> c;
        return c;
    }
};

}  // namespace rcvtest
