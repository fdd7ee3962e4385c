// Fuzzes the copy into the host's buffer: frame sizes, decoded sizes shorter
// than the frame, strides and update regions of any values. The host buffer
// is exactly what the host promises (the frame's rows of `stride` pixels).
#include <vector>

#include "VYTPainter.h"
#include "VYTWindow.h"
#include "fuzz_input.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    FuzzInput in(data, size);
    const int W = 1 + in.take<std::uint8_t>() % 64, H = 1 + in.take<std::uint8_t>() % 64;
    const int stride = in.take<std::int8_t>();
    // Rows actually decoded; fewer than H when the image is short.
    const int rows = in.take<std::uint8_t>() % (H + 1);
    const bool udp = in.take<std::uint8_t>() & 1;
    const int count = in.take<std::int8_t>() % 9;
    std::vector<PXS_Rect> rects;
    for (int i = 0; i < (count > 0 ? count : 0); ++i)
        rects.push_back(in.take<PXS_Rect>());

    VYTPainter painter;
    VYTWindow window(1);
    const int bytes = W * rows * 4;
    if (udp) {
        UDPMsg* m = painter.allocUDPMsg(nullptr, 1, 1);
        m->width = std::uint16_t(W), m->height = std::uint16_t(H);
        m->out = new unsigned char[bytes ? bytes : 1]();
        m->outSize = bytes;
        window.shownUDP = m;
    } else {
        TCPMsg* m = painter.allocTCPMsg();
        m->mw = W, m->mh = H, m->full = true;
        m->out = static_cast<unsigned char*>(std::calloc(bytes ? bytes : 1, 1));
        m->outSize = bytes;
        window.shownTCP = m;
    }
    std::vector<unsigned char> host(std::size_t(H) * (stride > 0 ? stride : 0) * 4 + 1);
    PXS_Region region{count, rects.data()};
    window.RenderFrame(&painter, host.data(), stride, &region);
    window.RenderFrame(&painter, host.data(), stride, &region);  // the repaint
    window.freeData(&painter);
    return 0;
}
