// Ordinary decoders of chunk 3 of the opcode table.
#define WLN_IN_CHUNK_0 WLN_SKIP
#define WLN_IN_CHUNK_1 WLN_SKIP
#define WLN_IN_CHUNK_2 WLN_SKIP
#define WLN_IN_CHUNK_3 WLN_DEFINE
#define WLN_FILL_FUNCTION wlnFillOrdinaryDecoders3
#include "wlnOrdinaryDecoders.inc"
