// The codec registry over real directories: what it registers, which library
// wins an identifier, and the end of the process for an unusable library.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "child_process.h"
#include "kelCodecAdmin.h"
#include "receiver_test_support.h"

using namespace rcvtest;

// Each case fills a fresh directory and loads it into a new registry. `ids` serves twice: its size
// is the number of codecs and of libraries expected, and its entries are then looked up one by
// one. The duplicate case has two files but one identifier, so both counts must be 1.
TEST(CodecAdmin, LoadsThePlugInsOfTheCodecDirectory) {
    struct File {
        const char* from;  // null: a text file
        const char* name;
    };
    struct Case {
        const char* name;
        std::vector<File> files;
        std::vector<unsigned> ids;
    } cases[] = {
        {"empty", {}, {}},
        {"both codecs",
         {{rlePlugin(), "libkel_rle.so"}, {tilesPlugin(), "libkel_tiles.so"}},
         {KEL_CODEC_RLE, KEL_CODEC_TILES}},
        {"a duplicate identifier",
         {{rlePlugin(), "libkel_rle.so"}, {rlePlugin(), "libkel_rle_copy.so"}},
         {KEL_CODEC_RLE}},
        {"names that are skipped", {{rlePlugin(), "libkel_rle.so.1"}, {nullptr, "notes.txt"}, {nullptr, ".so"}}, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Must exist before loadCodecs() runs: the registry is never handed a path, yet it reads
        // this directory.
        CodecDir dir;
        for (const File& f : c.files) {
            // The text files double as a check on the name filter: trying to load one would end
            // the whole test process with status 20, as the next test shows.
            if (f.from)
                dir.copy(f.from, f.name);
            else
                dir.write(f.name, "not a library\n");
        }
        kelCodecAdmin admin;
        EXPECT_EQ(admin.loadCodecs(), c.ids.size());
        EXPECT_EQ(admin.libraries.length(), int(c.ids.size()));  // duplicates unloaded
        for (unsigned id : c.ids) {
            kelCodecMgr* mgr = admin.getCodec(id);
            ASSERT_NE(mgr, nullptr) << std::hex << id;
            EXPECT_EQ(mgr->id(), id);
        }
    }
}

TEST(CodecAdmin, AnUnusableLibraryEndsTheProcessWithStatus20) {
    struct Case {
        const char* name;
        const char* from;  // null: a text file
        const char* message;
    } cases[] = {
        {"not a library", nullptr, "KEL PXS: Unable to load codec library: 'libbroken.so'"},
        {"no entry points", noEntryPlugin(), "KEL PXS: Unknown Codec library found: 'libbroken.so'"},
        {"another interface version", badVersionPlugin(),
         "KEL PXS: Incompatible Codec versions for library 'libbroken.so' (got 2, expected 1)"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        CodecDir dir;
        // A good library sits beside the broken one, so the case also shows that one usable codec
        // does not keep the process alive.
        dir.copy(rlePlugin(), "libkel_rle.so");
        if (c.from)
            dir.copy(c.from, "libbroken.so");
        else
            dir.write("libbroken.so", "not a library\n");
        // Loading ends the process, so it runs in a child. Had loadCodecs() returned, the child
        // would report 0 rather than 20.
        wlntest::ChildResult r = wlntest::runInChild([] {
            kelCodecAdmin admin;
            admin.loadCodecs();
            return 0;
        });
        ASSERT_TRUE(r.exited);
        EXPECT_EQ(r.status, 20);
        EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
        EXPECT_NE(r.err.find("KEL PXS: Initialization failed ... exiting\n"), std::string::npos);
    }
}

TEST(CodecAdmin, LooksCodecsUpAndChoosesTheTransportCodecs) {
    CodecDir dir;
    dir.copy(rlePlugin(), "libkel_rle.so");
    dir.copy(tilesPlugin(), "libkel_tiles.so");
    kelCodecAdmin admin;
    ASSERT_EQ(admin.loadCodecs(), 2u);
    // Tiles match on the third byte alone: 0x12E73456 has 0xE7 there and finds the codec, while
    // 0x00E60000 has 0xE6 and finds none.
    EXPECT_EQ(admin.getCodec(0x12E73456u), admin.getCodec(KEL_CODEC_TILES));
    EXPECT_EQ(admin.getCodec(0x00E60000u), nullptr);
    EXPECT_EQ(admin.getCodec(KEL_CODEC_JPEG), nullptr);
    EXPECT_EQ(admin.setCodecTCP(KEL_CODEC_RLE), admin.getCodec(KEL_CODEC_RLE));
    EXPECT_EQ(admin.setCodecUDP(KEL_CODEC_RLE), admin.getCodec(KEL_CODEC_RLE));
    // No plug-in for this identifier was loaded, so the choice is refused; the next line checks
    // that the earlier RLE choice survives the refusal.
    EXPECT_EQ(admin.setCodecUDP(KEL_CODEC_JPEG), nullptr);
    EXPECT_EQ(admin.getCodecUDP(), admin.getCodec(KEL_CODEC_RLE));
    // loadCodec takes a name inside the directory.
    kelCodecAdmin byName;
    // This second registry never calls loadCodecs(), so the codec can only come from the one file
    // named here.
    EXPECT_EQ(byName.loadCodec("libkel_rle.so")->id(), KEL_CODEC_RLE);
    char path[1024];
    byName.getCodecDir(path, sizeof path);
    EXPECT_EQ(std::string(path), dir.path());
}
