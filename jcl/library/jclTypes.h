// Shared vocabulary of the JPEG encoder and decoder: colour spaces, sampling
// and coding modes, and the error codes every operation returns.
#pragma once

enum _JPEG_COLOR {
    JC_UNKNOWN = 0,
    JC_GRAY = 1,
    JC_RGB = 2,
    JC_BGR = 3,
    JC_YCBCR = 4,
    JC_CMYK = 5,
    JC_YCCK = 6,
};

// 0: every component 1x1; 1: luminance 2x1; 2: luminance 2x2; 3: any other
// layout (only the decoder meets it, and refuses it when it reads the data).
enum _JPEG_SAMPLING {
    JS_444 = 0,
    JS_422 = 1,
    JS_420 = 2,
    JS_OTHER = 3,
};

enum _JPEG_MODE {
    JPEG_BASELINE = 0,
    JPEG_PROGRESSIVE = 1,
    JPEG_LOSSLESS = 2,
};

enum JERRCODE {
    JPEG_OK = 0,
    JPEG_NOT_IMPLEMENTED = -1,
    JPEG_INTERNAL_ERROR = -2,
    JPEG_BUFF_TOO_SMALL = -3,
    JPEG_OUT_OF_MEMORY = -4,
    JPEG_BAD_SEGMENT_LENGTH = -5,
    JPEG_BAD_HUFF_TBL = -6,
    JPEG_BAD_QUANT_SEGMENT = -7,
    JPEG_BAD_SCAN_SEGMENT = -8,
    JPEG_BAD_FRAME_SEGMENT = -9,
    JPEG_BAD_COMPONENT_ID = -10,
    JPEG_BAD_SAMPLING = -11,
    JPEG_BAD_RESTART = -12,
};

// The text of an error code ("unknown code" for any other value).
const char* GetErrorStr(int code);
