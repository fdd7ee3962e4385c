/*
 * Codes and decodes pictures in memory through libjpeg, one stream per call, with packed rows of
 * pixels on the uncompressed side. Both directions install an Error as the library's error manager
 * before they create the codec object, since creation can already report through it. A fatal error
 * jumps back into the setjmp branch of the running call, which destroys the object and returns an
 * empty vector or a Decoded with ok false.
 */
#include "jclPeer.h"

#include <csetjmp>
#include <cstring>

namespace jclpeer {

namespace {

// mgr has to stay the first member: the callbacks get only cinfo->err, which points to mgr, and
// cast it back to the whole Error.
struct Error {
    jpeg_error_mgr mgr;
    jmp_buf jump;
    std::string text;
    int warnings = 0;
};

void onError(j_common_ptr cinfo) {
    Error* e = reinterpret_cast<Error*>(cinfo->err);
    char buf[JMSG_LENGTH_MAX];
    cinfo->err->format_message(cinfo, buf);
    e->text = buf;
    std::longjmp(e->jump, 1);
}

// Negative levels are warnings; the rest is trace output and is dropped. Every warning counts, but
// the first one's text is kept.
void onMessage(j_common_ptr cinfo, int level) {
    Error* e = reinterpret_cast<Error*>(cinfo->err);
    if (level < 0) {
        char buf[JMSG_LENGTH_MAX];
        cinfo->err->format_message(cinfo, buf);
        if (e->warnings++ == 0) e->text = buf;
    }
}

}  // namespace

std::vector<uint8_t> encode(const uint8_t* in, int w, int h, J_COLOR_SPACE space, const EncodeOptions& opt) {
    jpeg_compress_struct c;
    Error err;
    c.err = jpeg_std_error(&err.mgr);
    err.mgr.error_exit = onError;
    unsigned char* out = nullptr;
    unsigned long outSize = 0;
    if (setjmp(err.jump)) {
        jpeg_destroy_compress(&c);
        std::free(out);
        return {};
    }
    jpeg_create_compress(&c);
    jpeg_mem_dest(&c, &out, &outSize);
    c.image_width = JDIMENSION(w);
    c.image_height = JDIMENSION(h);
    c.in_color_space = space;
    c.input_components = space == JCS_GRAYSCALE ? 1 : space == JCS_CMYK ? 4 : 3;
    jpeg_set_defaults(&c);
    // jpeg_set_colorspace also resets the sampling factors, so it has to run before the loop that
    // sets them.
    if (space == JCS_CMYK) jpeg_set_colorspace(&c, JCS_YCCK);
    if (opt.adobeRgb) jpeg_set_colorspace(&c, JCS_RGB);
    jpeg_set_quality(&c, opt.quality, opt.forceBaseline ? TRUE : FALSE);
    if (c.num_components > 1) {
        // Sampling 1 gives 2x1 and 2 gives 2x2 to components 0 and 3 (Y and K in YCCK); the others
        // stay at 1x1.
        const int h0 = opt.sampling == 0 ? 1 : 2, v0 = opt.sampling == 2 ? 2 : 1;
        for (int i = 0; i < c.num_components; ++i) {
            const bool primary = i == 0 || i == 3;
            c.comp_info[i].h_samp_factor = primary ? h0 : 1;
            c.comp_info[i].v_samp_factor = primary ? v0 : 1;
        }
    }
    if (opt.progressive) jpeg_simple_progression(&c);
    if (!opt.scans.empty()) {
        // This replaces the progressive script if both are asked for. The library reads opt.scans
        // in place until the stream is finished.
        c.scan_info = opt.scans.data();
        c.num_scans = int(opt.scans.size());
    }
    c.restart_interval = unsigned(opt.restartInterval);
    c.optimize_coding = opt.optimize ? TRUE : FALSE;
    c.arith_code = opt.arithmetic ? TRUE : FALSE;
    c.dct_method = JDCT_ISLOW;
    jpeg_start_compress(&c, TRUE);
    const int stride = w * c.input_components;
    while (c.next_scanline < c.image_height) {
        JSAMPROW row = const_cast<JSAMPROW>(in + size_t(c.next_scanline) * stride);
        jpeg_write_scanlines(&c, &row, 1);
    }
    // outSize is final only after this call, so the copy into result has to follow it.
    jpeg_finish_compress(&c);
    jpeg_destroy_compress(&c);
    std::vector<uint8_t> result(out, out + outSize);
    std::free(out);
    return result;
}

Decoded decode(const std::vector<uint8_t>& jpeg, J_COLOR_SPACE outSpace, J_DCT_METHOD dct) {
    Decoded d;
    jpeg_decompress_struct c;
    Error err;
    c.err = jpeg_std_error(&err.mgr);
    err.mgr.error_exit = onError;
    err.mgr.emit_message = onMessage;
    if (setjmp(err.jump)) {
        jpeg_destroy_decompress(&c);
        d.ok = false;
        d.error = err.text;
        return d;
    }
    jpeg_create_decompress(&c);
    jpeg_mem_src(&c, jpeg.data(), static_cast<unsigned long>(jpeg.size()));
    jpeg_read_header(&c, TRUE);
    for (int t = 0; t < 2; ++t)
        if (c.quant_tbl_ptrs[t])
            for (int k = 0; k < 64; ++k)
                d.quant[t][k] = c.quant_tbl_ptrs[t]->quantval[k];
    // jpeg_read_header fills in default output parameters, so our choices must come after it and
    // before decompression starts.
    c.out_color_space = outSpace;
    c.dct_method = dct;
    jpeg_start_decompress(&c);
    d.width = int(c.output_width);
    d.height = int(c.output_height);
    d.components = c.num_components;
    const int stride = d.width * c.output_components;
    d.pixels.resize(size_t(stride) * d.height);
    while (c.output_scanline < c.output_height) {
        JSAMPROW row = d.pixels.data() + size_t(c.output_scanline) * stride;
        jpeg_read_scanlines(&c, &row, 1);
    }
    jpeg_finish_decompress(&c);
    jpeg_destroy_decompress(&c);
    d.ok = err.warnings == 0;
    d.error = err.text;
    return d;
}

}  // namespace jclpeer
