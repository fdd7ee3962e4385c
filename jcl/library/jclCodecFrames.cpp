// The plug-in's frame entries: one frame coded or decoded with the calling
// thread's encoder or decoder.
#include <climits>
#include <cstdio>
#include <cstdlib>

#include "jclCodec.h"
#include "jclCoderPairs.h"
#include "jclDecoder.h"
#include "jclEncoder.h"

namespace {

// Hands a pair back however the call ends.
struct PairLease {
    // The lease takes a pair as it is constructed and gives it back in its destructor, so each
    // return path below releases it. The pair can be null, so users of a lease test it before
    // asking for the coder.
    jclCoderPair* pair = jclAcquireCoderPair();
    ~PairLease() { jclReleaseCoderPair(pair); }
};

}  // namespace

JCL_EXPORT unsigned char* kel_jpeg_encode(const unsigned char* pixels, int width, int height, kelJCLArgs_type* args,
                                          int* length, jclFreeFn* freeFn, int bytesPerPixel) {
    // Both outputs are set before the checks, so a refused call still leaves a length of 0 and a
    // usable free function.
    if (length) *length = 0;
    if (freeFn) *freeFn = jpeg_free;
    // JPEG stores width and height in 16 bits, hence the limit of 65535.
    if (!pixels || !args || width < 1 || height < 1 || width > 65535 || height > 65535) return nullptr;
    int channels;
    _JPEG_COLOR srcColor, jpegColor;
    switch (unsigned(args->format)) {
    case KEL_GL_RGB:
        channels = 3;
        srcColor = JC_RGB;
        jpegColor = JC_YCBCR;
        break;
    case KEL_GL_RGBA:
    case KEL_GL_BGRA:
        // Both four-byte formats take the same path: without alpha the first three bytes are read
        // as B, G, R and the fourth is skipped; with alpha all four are coded as CMYK channels.
        channels = args->alpha ? 4 : 3;
        srcColor = args->alpha ? JC_CMYK : JC_BGR;
        jpegColor = args->alpha ? JC_YCCK : JC_YCBCR;
        break;
    default:
        std::fprintf(stderr, "KEL JCL: invalid pixel format");
        return nullptr;
    }
    // Four channels need four bytes a pixel.
    if (bytesPerPixel < channels || bytesPerPixel > 4) return nullptr;
    // Any sampling value other than 1 or 2 falls back to 4:4:4.
    const _JPEG_SAMPLING sampling = args->sampling == 2 ? JS_420 : args->sampling == 1 ? JS_422 : JS_444;

    PairLease lease;
    if (!lease.pair) return nullptr;
    CJPEGEncoder& enc = jclEncoderOf(lease.pair);
    // The usual frame fits channels x width x height bytes; the rest (noise at
    // a high quality) are coded again into the worst-case size.
    uint64_t size = uint64_t(channels) * unsigned(width) * unsigned(height);
    // Tiny frames need a floor, since headers and tables alone can outgrow the pixels: 16 x 16 x 3
    // is only 768 bytes, so 4096 is used.
    if (size < 4096) size = 4096;
    // The length is handed back as an int, so no buffer may be larger than an int can count.
    const uint64_t limit = INT_MAX;
    for (int attempt = 0; attempt < 2; ++attempt) {
        if (size > limit) size = limit;
        auto* buf = static_cast<unsigned char*>(std::malloc(size_t(size)));
        if (!buf) break;
        // The encoder outlives this call and may hold state from an earlier attempt, so it is
        // cleaned before each one.
        enc.Clean();
        enc.SetSource(pixels, width * bytesPerPixel, width, height, channels, srcColor, bytesPerPixel);
        enc.SetDestination(buf, size_t(size), args->quality, sampling, jpegColor, JPEG_BASELINE, 0);
        const JERRCODE rc = enc.WriteImageBaseline();
        if (rc == JPEG_OK) {
            // The length is what the encoder wrote, not the size of the buffer, which is usually
            // larger. The buffer now belongs to the caller.
            if (length) *length = int(enc.NumBytesWritten());
            enc.Clean();
            return buf;
        }
        std::free(buf);
        // Only a buffer that was too small is worth a second attempt, and only if it can still
        // grow; any other error would come back the same.
        if (rc != JPEG_BUFF_TOO_SMALL || size == limit) break;
        size = CJPEGEncoder::MaxStreamSize(width, height, jpegColor, sampling);
    }
    enc.Clean();
    std::fprintf(stderr, "KEL JCL: WriteImageBaseline() failed\n");
    return nullptr;
}

JCL_EXPORT int CompressPatch(const unsigned char* pixels, int bytesPerPixel, int width, int height, void** out,
                             jclFreeFn* freeFn, int* length, kelJCLArgs_type* args) {
    // The result is 1 on failure too, so callers must test the out pointer for null. The early
    // returns leave out, length and freeFn untouched, so callers should initialise them first.
    if (!args) return 1;
    const unsigned format = unsigned(args->format);
    if (format != KEL_GL_RGB && format != KEL_GL_RGBA && format != KEL_GL_BGRA) {
        std::fprintf(stderr, "KEL JCL: invalid pixel format");
        return 1;
    }
    unsigned char* buf = kel_jpeg_encode(pixels, width, height, args, length, freeFn, bytesPerPixel);
    if (out) *out = buf;
    return 1;
}

bool jclDecodeFrame(const unsigned char* src, unsigned length, unsigned char* dst, uint64_t dstSize,
                    int bytesPerPixel) {
    if (!src || !dst || (bytesPerPixel != 3 && bytesPerPixel != 4)) return false;
    PairLease lease;
    if (!lease.pair) return false;
    CJPEGDecoder& dec = jclDecoderOf(lease.pair);
    // The thread's decoder is used again from call to call, so whatever the last stream left is
    // dropped first.
    dec.Clean();
    dec.Reset();
    if (dec.SetSource(src, length) != JPEG_OK) {
        std::fprintf(stderr, "KEL JCL: SetSource() failed\n");
        return false;
    }
    // The stream's own header gives the frame size; the caller states only how many bytes dst
    // holds.
    int w = 0, h = 0, n = 0, precision = 0;
    _JPEG_COLOR color;
    _JPEG_SAMPLING sampling;
    if (dec.ReadHeader(&w, &h, &n, &color, &sampling, &precision) != JPEG_OK) {
        std::fprintf(stderr, "KEL JCL: ReadHeader() failed\n");
        dec.Clean();
        return false;
    }
    int channels;
    _JPEG_COLOR out;
    switch (n) {
    case 1:
        // A one-component (grey) stream is written as three channels, so it fills ordinary colour
        // pixels.
        channels = 3;
        out = JC_RGB;
        break;
    case 3:
        channels = 3;
        out = JC_BGR;
        break;
    case 4:
        channels = 4;
        out = JC_CMYK;
        break;
    default:
        channels = 0;
        out = JC_UNKNOWN;
        break;
    }
    // A four-component stream needs four-byte pixels: with 3 bytes a pixel, 4 > 3 and it is
    // refused.
    if (channels == 0 || channels > bytesPerPixel) {
        std::fprintf(stderr, "KEL JCL: invalid num channels");
        dec.Clean();
        return false;
    }
    // The frame must fit the destination before a byte of it is written.
    if (uint64_t(w) * uint64_t(h) * unsigned(bytesPerPixel) > dstSize ||
        dec.SetDestination(dst, w * bytesPerPixel, w, h, channels, out, 8, bytesPerPixel) != JPEG_OK) {
        // The size test comes first and short-circuits, so SetDestination is not called for a
        // frame that is too big. A 100 x 50 frame at 4 bytes needs 20000 bytes, and a dstSize of
        // 19999 ends here.
        std::fprintf(stderr, "KEL JCL: SetDestination() failed\n");
        dec.Clean();
        return false;
    }
    const bool ok = dec.ReadData() == JPEG_OK;
    if (!ok) std::fprintf(stderr, "KEL JCL: ReadData() failed\n");
    dec.Clean();  // no image-sized buffer stays behind
    return ok;
}

JCL_EXPORT void kel_jpeg_decode(const unsigned char* src, int length, unsigned char* dst, int dstSize,
                                int bytesPerPixel) {
    // Negative sizes must stop here: converted to unsigned, -1 would become 4294967295 and pass
    // for a huge buffer.
    if (length < 0 || dstSize < 0) return;
    jclDecodeFrame(src, unsigned(length), dst, unsigned(dstSize), bytesPerPixel);
}

JCL_EXPORT int DecompressPatch(const unsigned char* src, int bytesPerPixel, int, int, int, int width, int height,
                               int length, unsigned char* dst) {
    if (width < 0 || height < 0 || length < 0 || bytesPerPixel < 0) return 0;
    // Width and height serve only to work out the size of dst. The rows are laid out by the
    // stream's own width, so a 50 x 100 stream also passes for a 100 x 50 destination.
    return jclDecodeFrame(src, unsigned(length), dst, uint64_t(width) * uint64_t(height) * unsigned(bytesPerPixel),
                          bytesPerPixel)
               ? 1
               : 0;
}

JCL_EXPORT int kel_jpeg_read_header(const unsigned char* src, int length, int* width, int* height, int* components,
                                    int* color, int* sampling, int* precision) {
    if (!src || length < 0) return JPEG_BUFF_TOO_SMALL;
    PairLease lease;
    if (!lease.pair) return JPEG_OUT_OF_MEMORY;
    CJPEGDecoder& dec = jclDecoderOf(lease.pair);
    dec.Clean();
    dec.Reset();
    dec.SetSource(src, unsigned(length));
    // These starting values give the caller something defined if the header fails before colour or
    // sampling is known.
    _JPEG_COLOR c = JC_UNKNOWN;
    _JPEG_SAMPLING s = JS_444;
    const int rc = dec.ReadHeader(width, height, components, &c, &s, precision);
    if (color) *color = c;
    if (sampling) *sampling = s;
    dec.Clean();
    return rc;
}

JCL_EXPORT void kel_rgba_to_rgb(const unsigned char* src, int width, int height, unsigned char* dst) {
    // A negative width or height counts as 0, so nothing is copied.
    const size_t n = size_t(width > 0 ? width : 0) * size_t(height > 0 ? height : 0);
    for (size_t i = 0; i < n; ++i) {
        dst[3 * i] = src[4 * i];
        dst[3 * i + 1] = src[4 * i + 1];
        dst[3 * i + 2] = src[4 * i + 2];
    }
}

JCL_EXPORT void kel_bgra_to_rgb(const unsigned char* src, int width, int height, unsigned char* dst) {
    const size_t n = size_t(width > 0 ? width : 0) * size_t(height > 0 ? height : 0);
    for (size_t i = 0; i < n; ++i) {
        // Bytes 0 and 2 change places, so src and dst must not be the same buffer: pixel 0 would
        // overwrite its blue byte before it is read.
        dst[3 * i] = src[4 * i + 2];
        dst[3 * i + 1] = src[4 * i + 1];
        dst[3 * i + 2] = src[4 * i];
    }
}

JCL_EXPORT void jpeg_free(void* p) {
    // This matches the malloc in kel_jpeg_encode, which hands this function out through freeFn.
    std::free(p);
}
JCL_EXPORT void rle_free(void* p) {
    std::free(p);
}
