// The records of the application's GLX objects, the current state and the
// object-name maps.
#include <gtest/gtest.h>

#include <cstdlib>
#include <functional>
#include <string>
#include <vector>

#include "wall_test_support.h"
#include "wlnLocalDisplay.h"
#include "wlnLocalRecords.h"
#include "wlnNameMaps.h"

namespace {

class Records : public ::testing::Test {
protected:
    walltest::WallState state_;
    LocalDisplay display_{};  // a current display without an X connection
};

// A drawable record with the given parent, as the make-current decoders leave it.
LocalDrawableInfo* drawable(XID id, XID parent) {
    LocalDrawableInfo* d = getLocalDrawableInfo(id);
    d->parentId = parent;
    return d;
}

TEST_F(Records, GetCreatesOnceAndFindNeverInserts) {
    EXPECT_EQ(findLocalDrawableInfo(7), nullptr);
    EXPECT_EQ(LocalDrawableTable2().size(), 0u);
    LocalDrawableInfo* a = getLocalDrawableInfo(7);
    ASSERT_NE(a, nullptr);
    EXPECT_EQ(getLocalDrawableInfo(7), a);
    EXPECT_EQ(findLocalDrawableInfo(7), a);
    EXPECT_EQ(LocalDrawableTable2().size(), 1u);
    EXPECT_EQ(a->drawableId, 7u);
    for (float v : {a->scaleX, a->scaleY, a->projScaleX, a->projScaleY, a->projTransX, a->projTransY}) {
        EXPECT_EQ(v, -1.0f);
    }
    EXPECT_EQ(a->window, 0u);
    EXPECT_EQ(a->serverVisual, nullptr);
    // Identifiers that share a bucket stay apart.
    LocalDrawableInfo* b = getLocalDrawableInfo(7 + 64);
    EXPECT_NE(a, b);
    EXPECT_EQ(findLocalDrawableInfo(7), a);
}

TEST_F(Records, RemoveClearsTheCurrentDrawableOnlyWhenItIsCurrent) {
    struct Case {
        const char* name;
        XID removed;
        bool currentCleared;
    };
    const Case cases[] = {
        {"the current drawable", 1, true},
        {"another drawable", 2, false},
        {"an unknown identifier", 99, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        LocalDrawableInfo* current = getLocalDrawableInfo(1);
        LocalDrawableInfo* other = getLocalDrawableInfo(2);
        currDrawableInfo = current;
        removeLocalDrawableInfo(c.removed);
        EXPECT_EQ(currDrawableInfo == nullptr, c.currentCleared);
        EXPECT_EQ(findLocalDrawableInfo(c.removed), nullptr);
        EXPECT_EQ(findLocalDrawableInfo(1) == current, c.removed != 1);
        EXPECT_EQ(findLocalDrawableInfo(2) == other, c.removed != 2);
        // The record itself stays allocated: its owner frees it.
        if (c.removed == 1) free(current);
        if (c.removed == 2) free(other);
    }
}

TEST_F(Records, RootIsTheOutermostKnownAncestor) {
    currLocalDisplay = &display_;
    LocalDrawableInfo* a = drawable(1, 2);  // A -> B -> C
    LocalDrawableInfo* b = drawable(2, 3);
    LocalDrawableInfo* c = drawable(3, 0);
    LocalDrawableInfo* orphan = drawable(4, 40);  // parent not in the table
    EXPECT_EQ(_getLocalRoot(a), c);
    EXPECT_EQ(_getLocalRoot(b), c);
    EXPECT_EQ(_getLocalRoot(c), nullptr);
    EXPECT_EQ(_getLocalRoot(orphan), nullptr);

    // B -> D -> B: the parents come from the stream and may form a cycle.
    drawable(5, 6);
    drawable(6, 5);
    testing::internal::CaptureStderr();
    EXPECT_EQ(_getLocalRoot(findLocalDrawableInfo(5)), nullptr);
    LocalDrawableInfo* self = drawable(7, 7);
    EXPECT_EQ(_getLocalRoot(self), nullptr);
    std::string err = testing::internal::GetCapturedStderr();
    EXPECT_NE(err.find("WLN Error: the parent drawables of drawable 0x5 form a cycle\n"), std::string::npos) << err;
    EXPECT_NE(err.find("drawable 0x7 form a cycle"), std::string::npos) << err;

    currLocalDisplay = nullptr;
    testing::internal::CaptureStderr();
    EXPECT_EQ(_getLocalRoot(a), nullptr);
    EXPECT_NE(testing::internal::GetCapturedStderr().find("_getLocalRoot local display error"), std::string::npos);
}

TEST_F(Records, ContextsAttributeStackAndWindowPosition) {
    LocalContextInfo context{};
    AttribStackEntry* bottom = newAttribStack(&context);
    ASSERT_EQ(context.attrStack, bottom);
    EXPECT_EQ(bottom->depth, 0);
    EXPECT_EQ(bottom->matrixMode, static_cast<GLenum>(GL_MODELVIEW));
    EXPECT_EQ(bottom->previous, nullptr);
    for (int v : bottom->viewport)
        EXPECT_EQ(v, 0);

    setAttribRasterPos(&context, 1, 2, 3, 4);
    EXPECT_EQ(bottom->rasterPos[0], 1.0);
    EXPECT_EQ(bottom->rasterPos[3], 4.0);

    // Without a current drawable (or without its context) nothing changes.
    storeWindowPos(5, 6, 7, 8);
    LocalDrawableInfo* d = getLocalDrawableInfo(9);
    currDrawableInfo = d;
    storeWindowPos(5, 6, 7, 8);
    EXPECT_EQ(context.windowPos[0], 0.0);
    d->contextInfo = &context;
    storeWindowPos(5, 6, 7, 8);
    EXPECT_EQ(context.windowPos[0], 5.0);
    EXPECT_EQ(context.windowPos[3], 8.0);
    free(bottom);

    EXPECT_EQ(findLocalContextInfo(3), nullptr);
    ASSERT_NE(LocalContextTable().insert(3, &context), LocalContextTable().end());
    EXPECT_EQ(findLocalContextInfo(3), &context);
}

TEST_F(Records, OffScreenLookupsReadTheirWord) {
    EXPECT_EQ(findLocalFBConfig(1), nullptr);  // nothing fills that table
    EXPECT_EQ(findLocalPixmap(1), 0u);
    EXPECT_EQ(findLocalPbuffer(1), 0u);
    LocalPixmapRecord pixmap{100, 200, 300};
    LocalPbufferRecord pbuffer{0, 400};
    LocalPixmapTable().insert(1, &pixmap);
    LocalPbufferTable2().insert(1, &pbuffer);
    EXPECT_EQ(findLocalPixmap(1), 300u);
    EXPECT_EQ(findLocalPbuffer(1), 400u);
    EXPECT_EQ(findLocalPixmap(2), 0u);
}

// One family of name operations, as the decoders reach it.
struct NameFamily {
    const char* name;
    std::function<void(kelUINT32, kelUINT32)> add;
    std::function<kelUINT32(kelUINT32)> server;
    std::function<void(kelUINT32)> remove;
    NameMap& (*table)();
};

TEST_F(Records, NameMapsPerFamily) {
    const std::vector<NameFamily> families = {
        {"frame buffers", [](kelUINT32 a, kelUINT32 s) { addFrameBufferId(a, 1, s); }, serverFrameBufferId,
         removeFrameBufferId, frameBufferTable},
        {"render buffers", [](kelUINT32 a, kelUINT32 s) { addRenderBufferId(a, 1, s); }, serverRenderBufferId,
         removeRenderBufferId, renderBufferTable},
        {"queries", [](kelUINT32 a, kelUINT32 s) { addQueryId(a, 1, s); }, serverQueryId, removeQueryId, queryTable},
        {"shaders", [](kelUINT32 a, kelUINT32 s) { addShaderId(a, 1, s); }, serverShaderId, removeShaderId,
         programTable},
        {"programs", [](kelUINT32 a, kelUINT32 s) { addProgramId(a, 1, s); }, serverProgramId, removeProgramId,
         programTable},
        {"display lists", [](kelUINT32 a, kelUINT32 s) { addDisplayListId(a, 1, s); }, serverDisplayListId,
         removeDisplayListId, displayListTable},
    };
    for (const NameFamily& f : families) {
        SCOPED_TRACE(f.name);
        NameMap& table = f.table();
        EXPECT_EQ(f.server(5), 5u);  // never added: the name itself
        f.add(5, 50);
        f.add(5, 51);  // the second server name replaces the first
        ASSERT_EQ(table.size(), 1u);
        EXPECT_EQ(table.find(5)->value, 51u);
        EXPECT_EQ(f.server(5), 51u);  // the recorded server name
        EXPECT_EQ(f.server(7), 7u);   // unrecorded: the name itself
        f.remove(6);                  // unknown: nothing
        EXPECT_EQ(table.size(), 1u);
        f.remove(5);
        EXPECT_EQ(table.size(), 0u);
    }
    // Shaders and programs share one table.
    addProgramId(8, 1, 80);
    removeShaderId(8);
    EXPECT_EQ(programTable().size(), 0u);
}

TEST_F(Records, ClientQueryIdIsTheFirstKeyInIterationOrder) {
    EXPECT_EQ(clientQueryId(70), 0u);
    addQueryId(3, 1, 70);
    addQueryId(35, 1, 70);  // bucket 3 too: newer entries come first in a bucket
    addQueryId(2, 1, 71);
    EXPECT_EQ(clientQueryId(70), 35u);
    EXPECT_EQ(clientQueryId(71), 2u);
    EXPECT_EQ(clientQueryId(72), 0u);
}

// A server that leaves through exit() (a fatal command, a set-up fault) keeps
// its tile displays reachable to the end, so a leak check at exit (the
// sanitizer builds) finds nothing to report and the status stays the server's.
TEST(LocalDisplays, StayReachableWhenTheProcessExits) {
    EXPECT_EXIT(
        {
            auto* ld = static_cast<LocalDisplay*>(calloc(1, sizeof(LocalDisplay)));
            localDisplayList.append(ld);
            exit(3);
        },
        testing::ExitedWithCode(3), "");
}

}  // namespace
