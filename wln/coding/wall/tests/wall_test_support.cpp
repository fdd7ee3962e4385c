/*
 * Lets a test read back the requests queued on a transport from its own thread, and puts the
 * process-wide wall state back when a guard goes out of scope. The transport drains its queue
 * through takeRequests, which its destructor also calls so that unread requests are freed.
 * WallState copies the globals on construction; its destructor writes them back and then empties
 * the displays and record tables.
 */
#include "wall_test_support.h"

#include <cstdlib>

#include "wlnAppWindow.h"
#include "wlnByteOrder.h"
#include "wlnLocalDisplay.h"
#include "wlnLocalRecords.h"
#include "wlnModeFlags.h"
#include "wlnNameMaps.h"
#include "wlnTransportBinding.h"
#include "wlnVisualFormats.h"

namespace walltest {

namespace {
// The base constructor runs before any member of TestTransport exists, so the list handed to it
// has to live outside the object.
kelList<char*>& emptyHosts() {
    static kelList<char*> hosts;
    return hosts;
}

template <class Table>
void emptyTable(Table& table, bool freeValues) {
    // Starts again from begin() after each erase, so no iterator is used once its entry is gone.
    for (auto it = table.begin(); it != table.end(); it = table.begin()) {
        // Some tables hold plain values such as GLenum, for which free() would not compile.
        if constexpr (std::is_pointer_v<decltype(it->value)>) {
            if (freeValues) free(it->value);
        }
        table.erase(it);
    }
}
}  // namespace

TestTransport::TestTransport(int index, bool answering) : ServerTransport(0, nullptr, 0, emptyHosts()) {
    serverIndex = index;
    replyMember = answering;
}

TestTransport::~TestTransport() {
    takeRequests();
}

std::vector<TestTransport::Request> TestTransport::takeRequests() {
    std::vector<Request> out;
    while (opCount.tryP(0)) {
        // Gives back the count the probe took, so that testing for a request leaves opCount as it
        // was before the dequeue.
        opCount.V();
        smpi_op* op = smpiDequeue();
        Request r{op->kind, {}};
        if (op->data != nullptr) {
            auto* bytes = static_cast<unsigned char*>(op->data);
            r.data.assign(bytes, bytes + op->length);
            free(op->data);
        }
        free_smpi_op(op);
        out.push_back(std::move(r));
    }
    return out;
}

WallState::WallState()
    : flags_{WLN_WLN_ENABLE_VAR, WLN_DMX_ENABLE_VAR,       WLN_WLNPXS_ENABLE_VAR,
             WLN_WLNPXS_HAS_VAR, kel_wln_render_on_client, false},
      transport_(transport),
      needswap_(needswap) {
    // Runs after the initialisers have saved needswap, so the destructor brings back the value
    // from before the guard.
    setNeedSwap(0);
}

WallState::~WallState() {
    WLN_WLN_ENABLE_VAR = flags_[0];
    WLN_DMX_ENABLE_VAR = flags_[1];
    WLN_WLNPXS_ENABLE_VAR = flags_[2];
    WLN_WLNPXS_HAS_VAR = flags_[3];
    kel_wln_render_on_client = flags_[4];
    transport = transport_;
    needswap = needswap_;

    LocalDisplay* ld = nullptr;
    while (localDisplayList.removeFirst(&ld))
        FreeLocalDisplay(ld);
    if (dmxDisplay != nullptr) XCloseDisplay(dmxDisplay);
    dmxDisplay = nullptr;
    wlnWallModeRestored = nullptr;

    emptyTable(LocalDrawableTable2(), true);
    emptyTable(LocalContextTable(), false);
    emptyTable(LocalVisualTable(), true);
    emptyTable(LocalPixmapTable(), false);
    emptyTable(LocalPbufferTable2(), false);
    emptyTable(LocalXPixmapTable(), false);
    emptyTable(LocalFBConfigTable(), false);
    emptyTable(LocalQueryTargetTable(), false);
    emptyTable(LocalBufferTable(), false);
    mappedWindowsList().clear();
    for (NameMap* m :
         {&frameBufferTable(), &renderBufferTable(), &queryTable(), &programTable(), &displayListTable()}) {
        emptyTable(*m, false);
    }
    // These may still point at displays and drawable records freed above, so they are cleared with
    // them.
    currLocalDisplay = nullptr;
    currDrawableInfo = nullptr;
    currContextInfo = nullptr;
    currAppWidth = currAppHeight = 0;
    curBuffer = false;
    currArrayBuffer = currElementArrayBuffer = currPixelPackBuffer = currPixelUnpackBuffer = 0;
    currGenericBuffer = 0;
    ServerVisualFormats::clear();
}

}  // namespace walltest
