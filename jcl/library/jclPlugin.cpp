// The plug-in's exports: the interface pair and the load and unload hooks.
// Only the shared library has them, so that tests and benchmarks can link the
// codec beside another codec's objects.
#include "jclCodec.h"
#include "jclCoderPairs.h"

KEL_CODEC_EXPORT int version() {
    return KEL_CODEC_INTERFACE_VERSION;
}

KEL_CODEC_EXPORT kelCodecMgr* createCodecMgr() {
    return new jclCodecMgr;
}

// The key under which every thread keeps its coders lives from load to unload.
JCL_EXPORT __attribute__((constructor)) void kel_jcl_init() {
    jclCoderPairsInit();
}
JCL_EXPORT __attribute__((destructor)) void kel_jcl_fini() {
    jclCoderPairsFini();
}
