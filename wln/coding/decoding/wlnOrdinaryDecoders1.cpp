// Ordinary decoders of chunk 1 of the opcode table.
#define WLN_IN_CHUNK_0 WLN_SKIP
#define WLN_IN_CHUNK_1 WLN_DEFINE
#define WLN_IN_CHUNK_2 WLN_SKIP
#define WLN_IN_CHUNK_3 WLN_SKIP
#define WLN_FILL_FUNCTION wlnFillOrdinaryDecoders1
#include "wlnOrdinaryDecoders.inc"
