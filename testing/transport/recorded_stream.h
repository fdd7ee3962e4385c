// Files of recorded command streams: a start header, then every buffer behind
// its data header, then the end-of-stream header: the records a socket
// transport carries. The scripted server transport delivers such a file and
// the scripted client transport writes one.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace wlntest {

struct RecordedBuffer {
    uint16_t flags = 0;
    std::vector<uint8_t> data;
};

struct RecordedStream {
    uint32_t param = 0;
    bool bigEndian = false;  // the recording application's byte order
    std::vector<RecordedBuffer> buffers;
    bool ended = true;  // ends with the end-of-stream header
};

bool writeRecordedStream(const std::string& path, const RecordedStream& stream);
// False when the file is missing or its records are cut short.
bool readRecordedStream(const std::string& path, RecordedStream* stream);

// Lines of a scripted transport's log file.
std::vector<std::string> readLogLines(const std::string& path);

}  // namespace wlntest
