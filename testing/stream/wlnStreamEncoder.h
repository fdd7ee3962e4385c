// The application side's part in tests: writes command streams in either byte
// order and with 4- or 8-byte pointer-sized fields.
#pragma once

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

namespace wlntest {

class StreamEncoder {
public:
    // reversed: write multi-byte values in the other byte order than this host's.
    explicit StreamEncoder(bool reversed = false, int pointerWidth = sizeof(void*))
        : reversed_(reversed), pointerWidth_(pointerWidth) {}

    bool reversed() const { return reversed_; }
    int pointerWidth() const { return pointerWidth_; }

    StreamEncoder& op(int opcode) { return u16(static_cast<uint16_t>(opcode)); }
    StreamEncoder& u8(uint8_t v) { return raw(&v, 1); }
    StreamEncoder& i8(int8_t v) { return raw(&v, 1); }
    StreamEncoder& u16(uint16_t v) { return word(&v, 2); }
    StreamEncoder& i16(int16_t v) { return word(&v, 2); }
    StreamEncoder& u32(uint32_t v) { return word(&v, 4); }
    StreamEncoder& i32(int32_t v) { return word(&v, 4); }
    StreamEncoder& f32(float v) { return word(&v, 4); }
    StreamEncoder& f64(double v) { return word(&v, 8); }
    StreamEncoder& u64(uint64_t v) { return word(&v, 8); }
    // A pointer-sized field (GLintptr, GLsizeiptr, X handles) at the stream's width.
    StreamEncoder& ptr(int64_t v) {
        if (pointerWidth_ == 4) {
            int32_t w = static_cast<int32_t>(v);
            return word(&w, 4);
        }
        return word(&v, 8);
    }
    // Any value by its bytes (size 1, 2, 4 or 8), in the stream's byte order.
    StreamEncoder& word(const void* v, int size);
    // Bytes as they are, never reordered (text, byte blocks).
    StreamEncoder& raw(const void* data, size_t size);
    StreamEncoder& bytes(const std::string& s) { return raw(s.data(), s.size()); }

    // Inline vector: elements only.
    template <class T>
    StreamEncoder& array(const T* v, int n) {
        for (int i = 0; i < n; ++i)
            word(&v[i], sizeof(T));
        return *this;
    }
    // Counted array: the 4-byte count, then the elements.
    template <class T>
    StreamEncoder& counted(const std::vector<T>& v) {
        i32(static_cast<int32_t>(v.size()));
        return array(v.data(), static_cast<int>(v.size()));
    }
    // Pname vector: the pname, then its values.
    template <class T>
    StreamEncoder& pnameVector(uint32_t pname, const std::vector<T>& v) {
        u32(pname);
        return array(v.data(), static_cast<int>(v.size()));
    }
    // Typed list: count, type, null flag and, when not null, the elements.
    template <class T>
    StreamEncoder& typedList(uint32_t type, const std::vector<T>& v, bool null = false) {
        i32(static_cast<int32_t>(v.size()));
        u32(type);
        u32(null ? 1u : 0u);
        if (!null) array(v.data(), static_cast<int>(v.size()));
        return *this;
    }
    // Byte block: the 4-byte length, then the bytes unchanged.
    StreamEncoder& block(const std::string& s) {
        i32(static_cast<int32_t>(s.size()));
        return bytes(s);
    }

    std::vector<char>& buffer() { return buf_; }
    char* data() { return buf_.data(); }
    int32_t size() const { return static_cast<int32_t>(buf_.size()); }
    void clear() { buf_.clear(); }

private:
    bool reversed_;
    int pointerWidth_;
    std::vector<char> buf_;
};

}  // namespace wlntest
