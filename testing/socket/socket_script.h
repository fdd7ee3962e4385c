// Scripted buffers for the socket transport tests: what the harness servers do
// with a buffer, and the byte patterns that make a misplaced byte show.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <sstream>
#include <string>
#include <vector>

namespace wlnsocktest {

// A buffer that begins with this word carries a script header.
constexpr uint32_t SCRIPT_MAGIC = 0x544e4c57;
constexpr size_t SCRIPT_HEADER_SIZE = 20;

enum ScriptOp : uint32_t {
    OP_DATA = 0,
    OP_ANSWER_FIXED = 1,        // a: answer size; every server asks to answer
    OP_ANSWER_VARIABLE = 2,     // a: answer size
    OP_GATHER_FIXED = 3,        // a: part size
    OP_GATHER_VARIABLE = 4,     // part size a + index * b
    OP_ALLGATHER_FIXED = 5,     // a: part size
    OP_ALLGATHER_VARIABLE = 6,  // part size a + index * b
    OP_BARRIER = 7,             // server index a sleeps b ms before it enters
    OP_PAUSE = 8,               // server index a sleeps b ms before it releases the buffer
};

struct Script {
    uint32_t op = OP_DATA;
    uint32_t a = 0, b = 0, c = 0;
};

// Depends on the offset, so that bytes moved by a slice or lost show.
inline uint8_t patternByte(uint64_t offset) {
    return static_cast<uint8_t>((offset * 2654435761u) >> 11) ^ static_cast<uint8_t>(offset);
}
inline void fillPattern(uint8_t* p, size_t n, uint64_t offset = 0) {
    for (size_t i = 0; i < n; ++i)
        p[i] = patternByte(offset + i);
}

// Content of server `index`'s answer or part.
inline uint8_t partByte(int index, size_t i) {
    return static_cast<uint8_t>(index * 37 + 11 + i * 7);
}
inline void fillPart(uint8_t* p, size_t n, int index) {
    for (size_t i = 0; i < n; ++i)
        p[i] = partByte(index, i);
}
inline bool isPart(const uint8_t* p, size_t n, int index) {
    for (size_t i = 0; i < n; ++i)
        if (p[i] != partByte(index, i)) return false;
    return true;
}

inline uint64_t fnv1a(const uint8_t* p, size_t n) {
    uint64_t h = 1469598103934665603ull;
    for (size_t i = 0; i < n; ++i) {
        h ^= p[i];
        h *= 1099511628211ull;
    }
    return h;
}

inline void putScript(uint8_t* p, const Script& s) {
    const uint32_t words[5] = {SCRIPT_MAGIC, s.op, s.a, s.b, s.c};
    std::memcpy(p, words, sizeof words);
}

inline bool getScript(const uint8_t* p, size_t n, Script& s) {
    if (n < SCRIPT_HEADER_SIZE) return false;
    uint32_t words[5];
    std::memcpy(words, p, sizeof words);
    if (words[0] != SCRIPT_MAGIC) return false;
    s.op = words[1];
    s.a = words[2];
    s.b = words[3];
    s.c = words[4];
    return true;
}

// The "buf" line a harness server reports for a pattern buffer of n bytes.
inline std::string bufLine(size_t n, int flags, int swapped = 0) {
    std::vector<uint8_t> p(n);
    fillPattern(p.data(), n);
    char hash[17];
    std::snprintf(hash, sizeof hash, "%016llx", static_cast<unsigned long long>(fnv1a(p.data(), n)));
    return std::to_string(n) + " " + std::to_string(flags) + " " + hash + " " + std::to_string(swapped);
}

// The "buf" line a harness server reports for a script buffer of n bytes
// (WallClient::scriptBuffer).
inline std::string scriptLine(const Script& s, int flags, size_t n = 64) {
    if (n < SCRIPT_HEADER_SIZE) n = SCRIPT_HEADER_SIZE;
    std::vector<uint8_t> p(n);
    fillPattern(p.data(), n);
    putScript(p.data(), s);
    char hash[17];
    std::snprintf(hash, sizeof hash, "%016llx", static_cast<unsigned long long>(fnv1a(p.data(), n)));
    return std::to_string(n) + " " + std::to_string(flags) + " " + hash + " 0";
}

// The report lines of one kind ("buf", "allgather", ...) without the kind.
inline std::vector<std::string> reportLines(const std::string& report, const std::string& kind) {
    std::vector<std::string> result;
    std::istringstream in(report);
    std::string line;
    while (std::getline(in, line))
        if (line == kind)
            result.push_back("");
        else if (line.compare(0, kind.size() + 1, kind + " ") == 0)
            result.push_back(line.substr(kind.size() + 1));
    return result;
}

}  // namespace wlnsocktest
