// The plug-in as a loader sees it: opened by path, bound through its two C
// exports, managers sharing the singletons.
#include <dlfcn.h>
#include <gtest/gtest.h>

#include "kelCodec.h"
#include "rle_test_support.h"

using namespace rletest;

namespace {

// Each test gets its own dlopen and the two entry points, looked up by name as a loader would do
// it.
class RlePlugin : public ::testing::Test {
protected:
    void SetUp() override {
        // RTLD_NOW makes an unresolved symbol fail here instead of at the first call. RTLD_LOCAL
        // keeps the library's symbols out of the global scope, so lookups must go through lib.
        lib = dlopen(KEL_RLE_PLUGIN, RTLD_NOW | RTLD_LOCAL);
        ASSERT_NE(lib, nullptr) << dlerror();
        version = reinterpret_cast<kelCodecVersionFn>(dlsym(lib, KEL_CODEC_VERSION_SYMBOL));
        create = reinterpret_cast<kelCreateCodecMgrFn>(dlsym(lib, KEL_CODEC_CREATE_SYMBOL));
        ASSERT_NE(version, nullptr);
        ASSERT_NE(create, nullptr);
    }
    void TearDown() override {
        // Runs even after a failed assertion in SetUp, when lib may still be null.
        if (lib) dlclose(lib);
    }

    void* lib = nullptr;
    kelCodecVersionFn version = nullptr;
    kelCreateCodecMgrFn create = nullptr;
};

}  // namespace

TEST_F(RlePlugin, ExportsTheInterface) {
    EXPECT_EQ(version(), 1);
    // The classes stay inside: only the two entry points leave the library.
    EXPECT_EQ(dlsym(lib, "_ZN11rleCodecMgr2idEv"), nullptr);
    kelCodecMgr* mgr = create();
    ASSERT_NE(mgr, nullptr);
    EXPECT_EQ(mgr->id(), 0x20000u);
    mgr->release();
}

TEST_F(RlePlugin, ManagersShareTheSingletonsAndOutliveARelease) {
    kelCodecMgr* first = create();
    kelCodecMgr* second = create();
    kelCompressor* comp = first->getCompressor();
    kelDecompressor* dec = first->getDecompressor();
    EXPECT_EQ(second->getCompressor(), comp);
    EXPECT_EQ(second->getDecompressor(), dec);
    // From here on only the second manager is used, so the shared compressor and decompressor must
    // survive this release.
    first->release();

    Bytes img = randomImage(50, 20, 4, 9);
    auto packets = compressPackets(*second, img, 4, 50, 20, 200);
    ASSERT_FALSE(packets.empty());
    // Starts zeroed; each packet's tile is decoded into this same buffer, and together they must
    // rebuild the image.
    Bytes region(img.size());
    for (const Bytes& p : packets) {
        EXPECT_EQ(headerOf(p).codecId, 0x20000u);
        EXPECT_TRUE(second->getDecompressor()->decompressTile(p.data(), p.size(), 4, KEL_GL_RGBA, region.data(),
                                                              region.size()));
    }
    // Compares three of the four bytes: randomImage fills the fourth with noise, and a run stores
    // only three colour bytes and a length.
    for (std::size_t i = 0; i < img.size(); i += 4)
        ASSERT_EQ(0, std::memcmp(&region[i], &img[i], 3)) << "pixel " << i / 4;
    second->release();
}
