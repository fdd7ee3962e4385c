// Reading a fuzzer's input as a sequence of small fields; past the end every
// field reads as 0.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

class FuzzInput {
public:
    FuzzInput(const std::uint8_t* data, std::size_t size) : _data(data), _size(size) {}
    template <class T>
    T take() {
        T v{};
        std::size_t n = sizeof v < _size - _pos ? sizeof v : _size - _pos;
        std::memcpy(&v, _data + _pos, n);
        _pos += n;
        return v;
    }
    // Up to `n` bytes from the input; `*got` tells how many.
    const std::uint8_t* bytes(std::size_t n, std::size_t* got) {
        *got = n < _size - _pos ? n : _size - _pos;
        const std::uint8_t* p = _data + _pos;
        _pos += *got;
        return p;
    }
    bool empty() const { return _pos >= _size; }

private:
    const std::uint8_t* _data;
    std::size_t _size;
    std::size_t _pos = 0;
};
