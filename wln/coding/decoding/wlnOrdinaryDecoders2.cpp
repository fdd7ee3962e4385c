// Ordinary decoders of chunk 2 of the opcode table.
#define WLN_IN_CHUNK_0 WLN_SKIP
#define WLN_IN_CHUNK_1 WLN_SKIP
#define WLN_IN_CHUNK_2 WLN_DEFINE
#define WLN_IN_CHUNK_3 WLN_SKIP
#define WLN_FILL_FUNCTION wlnFillOrdinaryDecoders2
#include "wlnOrdinaryDecoders.inc"
