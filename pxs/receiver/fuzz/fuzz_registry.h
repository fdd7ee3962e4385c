// The codec registry of the fuzz targets: the run-length codec, linked in.
#pragma once

#include "kelCodecAdmin.h"
#include "rleCodec.h"

inline kelCodecAdmin& fuzzRegistry() {
    static kelCodecAdmin* admin = [] {
        auto* a = new kelCodecAdmin;
        a->codecs.insert(KEL_CODEC_RLE, new rleCodecMgr);
        return a;
    }();
    return *admin;
}
