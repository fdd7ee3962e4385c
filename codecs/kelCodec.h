// The codec plug-in interface: what a codec library exports and the three
// abstract classes through which senders and receivers use it.
//
// This header is a boundary with code built outside this tree (a pixel sender
// loads the same plug-ins), so the classes are a binary contract: the virtual
// operations stand in exactly this slot order, the classes carry no data, and
// the two exports are plain C symbols. Never reorder, insert or remove a
// virtual operation; tests/codec_interface_test.cpp checks the slots.
//
// Ownership: `createCodecMgr` hands the caller a manager that it ends with
// `release()`. The compressor and decompressor are singletons of the plug-in,
// made on first request and destroyed when the library is unloaded; nobody
// deletes them. A whole-frame `compress` hands its output buffer to the
// callback's side, which returns it through the same plug-in's manager
// `free()`; a packet passed to a callback is only lent until the callback
// returns.
//
// Every decoding operation takes outside data (a packet may come from any UDP
// sender): implementations read at most `length` bytes of the source and write
// at most `dstSize` bytes of the destination, and answer false (or 0) for input
// that cannot be decoded within those bounds.
#pragma once

#include <cstdint>

// Codec identifiers: the value of kelCodecMgr::id() and a receiver's registry key.
enum : unsigned {
    KEL_CODEC_JPEG = 0x10000,
    KEL_CODEC_RLE = 0x20000,
    KEL_CODEC_TILES = 0xE70000,  // provided outside this system
};

// GL pixel formats named by the interface.
enum : unsigned {
    KEL_GL_RGB = 0x1907,
    KEL_GL_RGBA = 0x1908,
    KEL_GL_BGRA = 0x80E1,
};

// The only interface version a loader accepts from `version()`.
constexpr int KEL_CODEC_INTERFACE_VERSION = 1;

// Receives compressed data; `user` is passed through from `compress` unchanged.
typedef void (*kelCodecCallback)(unsigned char* data, unsigned length, void* user);

class kelCompressor;
class kelDecompressor;

class kelCodecMgr {
public:
    // Virtual slots, in this order.
    virtual ~kelCodecMgr() {}
    // Human-readable name for messages; static storage.
    virtual const char* description() = 0;
    virtual unsigned id() = 0;
    virtual kelCompressor* getCompressor() = 0;
    virtual kelDecompressor* getDecompressor() = 0;
    // Returns a buffer that a whole-frame compress handed to its callback.
    virtual void free(unsigned char* buffer) = 0;
    // Destroys this manager; the compressor and decompressor stay.
    virtual void release() = 0;
};

class kelCompressor {
public:
    // Virtual slots, in this order.
    virtual ~kelCompressor() {}
    // wholeFrames: can carry whole frames over TCP; packets: self-describing
    // packets over UDP; third: reported, read by nobody here.
    virtual void getInfo(bool& wholeFrames, bool& packets, bool& third) = 0;
    // Two parallel arrays of constant texts (null and 0 when there are none).
    virtual void getAttributes(const char**& names, const char**& values, unsigned& count) = 0;
    virtual unsigned preferredFormat() = 0;
    virtual unsigned preferredDepth() = 0;
    // Whole frame: `pixels` holds width x height pixels of bytesPerPixel (3 or 4)
    // bytes, rows tightly packed. One callback with a buffer the caller frees
    // through the manager. window, index, x, y and unused are not read by the
    // whole-frame form of the codecs of this system; quality is for lossy codecs.
    virtual bool compress(const unsigned char* pixels, unsigned bytesPerPixel, unsigned window, unsigned index,
                          unsigned x, unsigned y, unsigned width, unsigned height, unsigned unused, unsigned quality,
                          kelCodecCallback callback, void* user) = 0;
    // Packets: one callback per packet of at most maxPacket bytes (header
    // included); the packet is lent only for the callback's duration. window,
    // index, x and y travel in every packet.
    virtual bool compress(const unsigned char* pixels, unsigned bytesPerPixel, unsigned window, unsigned index,
                          unsigned x, unsigned y, unsigned width, unsigned height, unsigned unused, unsigned maxPacket,
                          unsigned unused2, kelCodecCallback callback, void* user) = 0;
};

class kelDecompressor {
public:
    // Virtual slots, in this order.
    virtual ~kelDecompressor() {}
    virtual void getInfo(bool& wholeFrames, bool& packets) = 0;
    // One attribute of the codec exchange; false: not acceptable.
    virtual bool setAttribute(const char* name, const char* value) = 0;
    // One whole frame of `length` bytes into dst (at most dstSize bytes).
    virtual bool decompress(const unsigned char* src, unsigned length, unsigned bytesPerPixel, unsigned glFormat,
                            unsigned char* dst, unsigned dstSize) = 0;
    // One packet into dst, the buffer of the packet's whole region.
    virtual bool decompressTile(const unsigned char* src, unsigned length, unsigned bytesPerPixel, unsigned glFormat,
                                unsigned char* dst, unsigned dstSize) = 0;
    // Packet getters: a codec without packets answers false, 0, 0.0 and zeros.
    virtual bool isValid(const unsigned char* buffer, unsigned length) = 0;
    // Bytes of the region buffer the packet needs.
    virtual unsigned getOutputSize(const unsigned char* buffer, unsigned length, unsigned bytesPerPixel,
                                   unsigned glFormat) = 0;
    // Share of the region this packet covers, in percent.
    virtual double percentCoverage(const unsigned char* buffer, unsigned length) = 0;
    virtual unsigned getWindow(const unsigned char* buffer, unsigned length) = 0;
    virtual unsigned getIndex(const unsigned char* buffer, unsigned length) = 0;
    virtual void getDims(const unsigned char* buffer, unsigned length, std::uint16_t& x, std::uint16_t& y,
                         std::uint16_t& width, std::uint16_t& height) = 0;
};

// The two exports of every codec plug-in, resolved by these names.
typedef int (*kelCodecVersionFn)();
typedef kelCodecMgr* (*kelCreateCodecMgrFn)();
constexpr const char KEL_CODEC_VERSION_SYMBOL[] = "version";
constexpr const char KEL_CODEC_CREATE_SYMBOL[] = "createCodecMgr";

// A plug-in defines both with KEL_CODEC_EXPORT; nothing else need leave it.
#define KEL_CODEC_EXPORT extern "C" __attribute__((visibility("default")))
