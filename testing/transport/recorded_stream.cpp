#include "recorded_stream.h"

#include <cstdio>
#include <fstream>

#include "StreamRecords.h"

namespace wlntest {

bool writeRecordedStream(const std::string& path, const RecordedStream& s) {
    FILE* f = std::fopen(path.c_str(), "wb");
    if (!f) return false;
    const bool swap = s.bigEndian != wlnstream::hostIsBigEndian();
    uint8_t start[wlnstream::START_HEADER_SIZE];
    wlnstream::StartHeader sh;
    sh.param = s.param;
    sh.bigEndian = s.bigEndian ? 1 : 0;
    wlnstream::encodeStartHeader(sh, start);
    bool ok = std::fwrite(start, 1, sizeof start, f) == sizeof start;
    for (const RecordedBuffer& b : s.buffers) {
        uint8_t hdr[wlnstream::DATA_HEADER_SIZE];
        wlnstream::encodeDataHeader({static_cast<int32_t>(b.data.size()), b.flags}, swap, hdr);
        ok = ok && std::fwrite(hdr, 1, sizeof hdr, f) == sizeof hdr;
        ok = ok && (b.data.empty() || std::fwrite(b.data.data(), 1, b.data.size(), f) == b.data.size());
    }
    if (s.ended) {
        uint8_t hdr[wlnstream::DATA_HEADER_SIZE];
        wlnstream::encodeDataHeader({-1, 0}, swap, hdr);
        ok = ok && std::fwrite(hdr, 1, sizeof hdr, f) == sizeof hdr;
    }
    return std::fclose(f) == 0 && ok;
}

bool readRecordedStream(const std::string& path, RecordedStream* s) {
    FILE* f = std::fopen(path.c_str(), "rb");
    if (!f) return false;
    *s = RecordedStream();
    s->ended = false;
    uint8_t start[wlnstream::START_HEADER_SIZE];
    bool ok = std::fread(start, 1, sizeof start, f) == sizeof start;
    if (ok) {
        wlnstream::StartHeader sh = wlnstream::decodeStartHeader(start);
        s->param = sh.param;
        s->bigEndian = sh.bigEndian != 0;
    }
    const bool swap = s->bigEndian != wlnstream::hostIsBigEndian();
    while (ok) {
        uint8_t hdr[wlnstream::DATA_HEADER_SIZE];
        size_t n = std::fread(hdr, 1, sizeof hdr, f);
        if (n == 0) break;
        if (n != sizeof hdr) {
            ok = false;
            break;
        }
        wlnstream::DataHeader h = wlnstream::decodeDataHeader(hdr, swap);
        if (h.length < 0) {
            s->ended = true;
            break;
        }
        RecordedBuffer b;
        b.flags = h.flags;
        b.data.resize(static_cast<size_t>(h.length));
        if (h.length > 0 && std::fread(b.data.data(), 1, b.data.size(), f) != b.data.size()) ok = false;
        s->buffers.push_back(std::move(b));
    }
    std::fclose(f);
    return ok;
}

std::vector<std::string> readLogLines(const std::string& path) {
    std::vector<std::string> lines;
    std::ifstream in(path);
    for (std::string line; std::getline(in, line);)
        lines.push_back(line);
    return lines;
}

}  // namespace wlntest
