/*
 * Runs the painter thread that turns queued requests into pictures on X windows. The post
 * functions wrap their arguments in a request and queue it; run() takes requests off one at a
 * time, and handle() passes each to the step that does the work. A window must be added first,
 * which gives it an X window and two shared images; tiles are then copied into one image, and the
 * end of the frame puts that image on screen and switches to the other. A window's lock guards the
 * state shared with the posting threads, while decoding is done outside it.
 */
#include "Vyt_painter.h"

#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XShm.h>
#include <poll.h>
#include <sys/ipc.h>
#include <sys/shm.h>
#include <sys/socket.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "farendPixels.h"
#include "farendShm.h"
#include "farendViewer.h"
#include "kelUtil.h"
#include "kelWholeIo.h"

namespace {

constexpr int kAckBytes = 1500;
constexpr double kReportSeconds = 3.0;
constexpr std::uint64_t kReportPixels = 50000000;

// The clock starts at the first call, so results are small and not negative; countPixels() relies
// on that to use a negative start as "not started yet".
double secondsNow() {
    static const auto start = std::chrono::steady_clock::now();
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// Shifting byte by byte gives the same layout on any host: 1480 is 0x5C8 and is stored as C8 05 00
// 00.
void putLE32(std::uint8_t* p, std::uint32_t v) {
    for (int i = 0; i < 4; ++i)
        p[i] = static_cast<std::uint8_t>(v >> (8 * i));
}

// The top byte is widened to unsigned before its shift, because a value such as 0x80 shifted by 24
// does not fit a signed int. The bytes 10 27 00 00 give 0x2710, which is 10000.
std::uint32_t getLE32(const std::uint8_t* p) {
    return p[0] | (p[1] << 8) | (p[2] << 16) | (std::uint32_t(p[3]) << 24);
}

std::uint16_t getLE16(const std::uint8_t* p) {
    return static_cast<std::uint16_t>(p[0] | (p[1] << 8));
}

}  // namespace

// The thread starts in the body, after every member has been initialised, because run() uses the
// queue and the window list at once. The fatal callback gets its default before that for the same
// reason.
Vyt_painter::Vyt_painter(Display* display, const Options& options)
    : m_display(display), m_options(options), m_queue(options.skip) {
    if (!m_options.fatal) m_options.fatal = [] { std::exit(1); };
    m_thread = std::thread([this] { run(); });
}

// Teardown runs on the caller's thread, so the painter thread has to be joined before the window
// list or the display is touched here. The stop request ends run() in the normal way, and stopping
// the queue as well covers a thread that is waiting for work.
Vyt_painter::~Vyt_painter() {
    postStop();
    m_queue.stop();
    if (m_thread.joinable()) m_thread.join();
    for (const FarendWindowPtr& w : m_windows) {
        std::lock_guard<std::mutex> guard(w->lock);
        // Images go first: releasing them may still wait for puts that name this X window.
        releaseImages(*w);
        if (w->gc && m_display) XFreeGC(m_display, static_cast<GC>(w->gc));
        w->gc = nullptr;
        // Only a window with id 0 was created by addWindow(). The others belong to another program
        // and must outlive the painter.
        if (w->id == 0 && w->xwindow && m_display) XDestroyWindow(m_display, w->xwindow);
        w->xwindow = 0;
    }
    if (m_display) XSync(m_display, False);
}

namespace {

// The caller fills in what its kind needs and then posts the request; run() deletes it after
// handling.
FarendRequest* makeRequest(int kind, const FarendWindowPtr& w, std::int32_t frame, int cls = 0) {
    auto* r = new FarendRequest;
    r->kind = kind;
    r->window = w;
    r->frame = frame;
    r->cls = cls;
    return r;
}

}  // namespace

void Vyt_painter::postAddWindow(const FarendWindowPtr& w) {
    m_queue.post(makeRequest(FAREND_ADD_WINDOW, w, 0));
}

// The size is applied when the request's turn comes, so tiles queued earlier are still painted
// into the old images.
void Vyt_painter::postWindowSize(const FarendWindowPtr& w, std::int32_t frame, int width, int height) {
    FarendRequest* r = makeRequest(FAREND_WINDOW_SIZE, w, frame);
    r->width = width;
    r->height = height;
    m_queue.post(r);
}

void Vyt_painter::postWindowGeometry(const FarendWindowPtr& w, std::int32_t frame, int x, int y, int width,
                                     int height) {
    FarendRequest* r = makeRequest(FAREND_WINDOW_GEOMETRY, w, frame);
    r->x = x;
    r->y = y;
    r->width = width;
    r->height = height;
    m_queue.post(r);
}

// The counter is seeded before the post, because once the request is queued the painter thread may
// already have handled and deleted it. The value -1 means that no frame has been seen; from then
// on present() adds one for each frame shown.
bool Vyt_painter::postFrameRequest(FarendRequest* r) {
    if (r->window) {
        std::lock_guard<std::mutex> guard(r->window->lock);
        if (r->window->frameCounter == -1) r->window->frameCounter = r->frame;
    }
    return m_queue.post(r);
}

// Goes through postFrameRequest() and not straight to the queue, so a frame that ends without a
// single tile still starts the window's counter.
void Vyt_painter::postEndOfFrame(const FarendWindowPtr& w, std::int32_t frame, int cls, int x, int y, int width,
                                 int height, int expectedTiles) {
    FarendRequest* r = makeRequest(FAREND_END_OF_FRAME, w, frame, cls);
    r->x = x;
    r->y = y;
    r->width = width;
    r->height = height;
    r->expectedTiles = expectedTiles;
    postFrameRequest(r);
}

// Carries no window, which is why handle() tests the pointer in the cases that need one.
void Vyt_painter::postStop() {
    m_queue.post(makeRequest(FAREND_STOP, nullptr, 0));
}

// The list travels with its release function in the request; handle() copies the bytes into the
// window, so nothing keeps pointing at the payload afterwards.
void Vyt_painter::postDamageList(const FarendWindowPtr& w, std::int32_t frame, std::uint8_t* list, std::int64_t length,
                                 void (*release)(void*)) {
    FarendRequest* r = makeRequest(FAREND_DAMAGE_LIST, w, frame);
    r->payload = list;
    r->length = length;
    r->release = release;
    m_queue.post(r);
}

// The request shares ownership of the channel, so the channel stays valid even if the receiver is
// gone by the time the acknowledgement is written.
void Vyt_painter::postAck(const FarendWindowPtr& w, std::int32_t frame,
                          const std::shared_ptr<FarendAckChannel>& channel, std::uint32_t windowId) {
    FarendRequest* r = makeRequest(FAREND_ACK, w, frame);
    r->channel = channel;
    r->windowId = windowId;
    m_queue.post(r);
}

// Ends on a null request or after a stop request. On a stop it also stops the queue, so that
// posting threads learn that nobody takes requests any more.
void Vyt_painter::run() {
    for (;;) {
        FarendRequest* r = m_queue.next();
        if (!r) return;
        // Noted before the request is deleted, as the kind cannot be read afterwards.
        const bool stop = r->kind == FAREND_STOP;
        handle(r);
        delete r;
        if (stop) {
            m_queue.stop();
            return;
        }
    }
}

// Runs on the painter thread only. Paths that change a window take its lock here or in the
// function they call; paintTile() and endOfFrame() lock for themselves, so they must be called
// without it.
void Vyt_painter::handle(FarendRequest* r) {
    FarendWindow* w = r->window.get();
    switch (r->kind) {
    case FAREND_ADD_WINDOW:
        if (w) {
            m_windows.push_back(r->window);
            std::lock_guard<std::mutex> guard(w->lock);
            addWindow(*w);
        }
        break;
    case FAREND_WINDOW_SIZE:
    case FAREND_WINDOW_GEOMETRY:
        if (w) {
            std::lock_guard<std::mutex> guard(w->lock);
            // Images of an unchanged size still fit, so the release and rebuild, with their round
            // trips to the server, are skipped.
            if (r->width == w->width && r->height == w->height) break;
            releaseImages(*w);
            if (r->kind == FAREND_WINDOW_GEOMETRY) {
                w->x = r->x;
                w->y = r->y;
            }
            w->width = r->width;
            w->height = r->height;
            buildImages(*w);
        }
        break;
    case FAREND_TILE:
        if (w) paintTile(*r);
        break;
    case FAREND_END_OF_FRAME:
        if (w) endOfFrame(*r);
        break;
    case FAREND_STOP:
        break;
    case FAREND_DAMAGE_LIST:
        if (w) {
            std::lock_guard<std::mutex> guard(w->lock);
            // A missing payload or a negative length becomes an empty list, and present() then
            // falls back to the damage rectangle of the frame's end.
            const std::int64_t n = r->payload ? std::max<std::int64_t>(r->length, 0) : 0;
            w->damageList.assign(r->payload, r->payload + n);
        }
        break;
    case FAREND_ACK:
        writeAck(*r);
        break;
    default:
        kellprintf(1, "PXS_VERBOSE", "KEL PXS: unknown object on master list\n");
    }
}

// Finds or creates the X window that a farend window draws on, then records its size, visual and
// depth for buildImages(). A failure on the way leaves xwindow unset, so no images are built, but
// the window's frames are still counted. The caller holds w.lock.
void Vyt_painter::addWindow(FarendWindow& w) {
    if (!m_display) return;
    unsigned long target = w.id;
    // In VNC mode the sender's window id means nothing to this display, so the viewer's window is
    // the target, either given by the options or found by title.
    if (w.id != 0 && w.vnc) {
        target = m_options.viewerWindow ? m_options.viewerWindow
                                        : farendFindViewerWindow(m_display, m_options.viewerTitle.c_str());
        w.ownXWindow = true;
    }
    // The id 0 stands for the whole screen: a window of the display's size is created, and
    // override-redirect keeps the window manager from framing or moving it.
    if (w.id == 0) {
        const int screen = DefaultScreen(m_display);
        const Window root = RootWindow(m_display, screen);
        XSetWindowAttributes a{};
        a.override_redirect = True;
        a.colormap = DefaultColormap(m_display, screen);
        target = XCreateWindow(m_display, root, 0, 0, DisplayWidth(m_display, screen), DisplayHeight(m_display, screen),
                               0, DefaultDepth(m_display, screen), InputOutput, DefaultVisual(m_display, screen),
                               CWOverrideRedirect | CWColormap, &a);
        w.ownXWindow = true;
    }
    if (target == 0) return;
    XWindowAttributes attributes;
    // The visual and depth read here must be those of the target, since a shared image of another
    // depth cannot be put on it.
    if (!XGetWindowAttributes(m_display, target, &attributes)) {
        kellprintf(1, "PXS_VERBOSE", "KEL PXS: cannot read the attributes of window 0x%lx\n", target);
        return;
    }
    w.xwindow = target;
    w.width = attributes.width;
    w.height = attributes.height;
    w.visual = attributes.visual;
    w.depth = attributes.depth;
    w.gc = XCreateGC(m_display, target, 0, nullptr);
    XMapWindow(m_display, target);
    buildImages(w);
}

// Builds both images or neither: each failure releases what exists and leaves imagesValid false,
// and tiles are then counted without being copied. The caller holds w.lock and has released the
// old images.
void Vyt_painter::buildImages(FarendWindow& w) {
    if (!m_display || !w.xwindow || !w.gc) return;
    // Extension event numbers are assigned by the server at run time, so the completion event is
    // the base plus an offset. The answer is kept, with 0 for "no extension", which is not the
    // number of a real event.
    if (m_completionEvent < 0) {
        m_completionEvent = XShmQueryExtension(m_display) ? XShmGetEventBase(m_display) + ShmCompletion : 0;
    }
    if (m_completionEvent == 0) {
        kellprintf(1, "PXS_VERBOSE", "KEL PXS: no XShm extension\n");
        return;
    }
    // Checked before the products below are formed or any segment is requested, so the size of an
    // image stays bounded.
    if (w.width <= 0 || w.height <= 0 || w.width > kMaxSide || w.height > kMaxSide) return;
    for (int i = 0; i < 2; ++i) {
        auto img = std::make_unique<FarendShmImage>();
        img->image =
            XShmCreateImage(m_display, static_cast<Visual*>(w.visual), static_cast<unsigned>(w.depth), ZPixmap, nullptr,
                            &img->info, static_cast<unsigned>(w.width), static_cast<unsigned>(w.height));
        if (!img->image) {
            kellprintf(1, "PXS_VERBOSE", "KEL PXS: unable to create ximage\n");
            // The half-built image is handed to the window first, so that releaseImages() undoes
            // exactly the steps that were done. The failures below do the same.
            w.images[i] = std::move(img);
            releaseImages(w);
            return;
        }
        const int bpp = img->image->bits_per_pixel / 8;
        if (bpp != 3 && bpp != 4) {
            kellprintf(1, "PXS_VERBOSE", "KEL PXS: ximage bpp must be 3 or 4\n");
            w.images[i] = std::move(img);
            releaseImages(w);
            return;
        }
        w.bytesPerPixel = bpp;
        // Uses the line length chosen by Xlib, which may include padding, and not width times
        // pixel size. At 1920x1080 with 4 bytes and no padding this is 7680 * 1080 = 8294400
        // bytes.
        const size_t bytes = static_cast<size_t>(img->image->bytes_per_line) * static_cast<size_t>(w.height);
        // Private to this user: the pixels of a remote desktop are nobody else's.
        img->info.shmid = shmget(IPC_PRIVATE, bytes, IPC_CREAT | 0600);
        if (img->info.shmid < 0) {
            kellprintf(1, "PXS_VERBOSE", "KEL PXS: unable to create shared memory segment: %d bpl, h %d\n",
                       img->image->bytes_per_line, w.height);
            w.images[i] = std::move(img);
            releaseImages(w);
            return;
        }
        void* address = shmat(img->info.shmid, nullptr, 0);
        if (address == reinterpret_cast<void*>(-1)) {
            kellprintf(1, "PXS_VERBOSE", "KEL PXS: unable to attach shared memory segment\n");
            shmctl(img->info.shmid, IPC_RMID, nullptr);
            img->info.shmid = -1;
            w.images[i] = std::move(img);
            releaseImages(w);
            return;
        }
        img->info.shmaddr = img->image->data = static_cast<char*>(address);
        img->info.readOnly = False;
        img->serverAttached = XShmAttach(m_display, &img->info) != 0;
        // XShmAttach only queues its request. The server has to process it before the segment is
        // marked for removal below, because on some systems a marked segment takes no new
        // attachments.
        XSync(m_display, False);
        // Gone with the last detach, also when the program ends abruptly.
        shmctl(img->info.shmid, IPC_RMID, nullptr);
        w.images[i] = std::move(img);
        if (!w.images[i]->serverAttached) {
            kellprintf(1, "PXS_VERBOSE", "KEL PXS: unable to XShmAttach\n");
            releaseImages(w);
            return;
        }
    }
    w.imagesValid = true;
    // Only a window created here or the viewer's window follows the requested geometry; a window
    // named by the sender is left where it is.
    if (w.ownXWindow)
        XMoveResizeWindow(m_display, w.xwindow, w.x, w.y, static_cast<unsigned>(w.width),
                          static_cast<unsigned>(w.height));
    XSync(m_display, False);
}

// Safe to call with none, one or both images present, since empty slots are skipped. The caller
// holds w.lock, or has joined the painter thread.
void Vyt_painter::releaseImages(FarendWindow& w) {
    // A put still in flight reads the segment: let it finish first.
    if (w.putsInFlight > 0) waitForPuts(w);
    for (auto& img : w.images) {
        if (!img) continue;
        // The server lets go first, and the sync below makes sure that it has, before the memory
        // is unmapped on this side.
        if (img->serverAttached && m_display) XShmDetach(m_display, &img->info);
        if (m_display) XSync(m_display, False);
        if (img->image) {
            // The pixels belong to the shared segment, which shmdt() unmaps below, so the image
            // structure is destroyed without them.
            img->image->data = nullptr;
            XDestroyImage(img->image);
        }
        if (img->info.shmaddr) shmdt(img->info.shmaddr);
        img.reset();
    }
    w.imagesValid = false;
}

// Works in three steps: clip the rectangle, obtain its pixels by decoding or straight from the
// payload, and copy them into the image being filled. Each way out must settle the tile count,
// because endOfFrame() compares that count with the number the sender announced.
void Vyt_painter::paintTile(FarendRequest& r) {
    FarendWindow& w = *r.window;
    const int srcBpp = r.srcBytesPerPixel;
    // A tile from the TCP stream takes over from an express frame still in progress;
    // handleDatagram() reads this flag before it closes an unfinished frame.
    if (!r.udp) w.udpInProgress.store(false);
    const FarendImageSize image = w.imageSize();
    // A TCP tile that is not painted still counts toward its frame: the frame's
    // end expects every tile the sender sent, and would otherwise never show.
    // An express packet that is not painted is a dropped datagram: its frame
    // is replaced by the next one.
    auto notPainted = [&] {
        if (r.udp) {
            m_droppedDatagrams.fetch_add(1);
            return;
        }
        std::lock_guard<std::mutex> guard(w.lock);
        ++w.paintedTiles;
    };
    // The rectangle is clipped to the window's image before anything is decoded
    // or sized: a small message may claim a huge rectangle.
    const FarendVisiblePart visible = farendVisiblePart(r, image);
    if (visible.kind == FarendVisiblePart::kRefused) {
        kellprintf(1, "PXS_VERBOSE",
                   "KEL PXS: rectangle %dx%d at %d,%d of window 0x%x refused: sides of more than %d pixels are not "
                   "painted\n",
                   r.width, r.height, r.x, r.y, static_cast<unsigned>(w.id), kMaxSide);
        notPainted();
        return;
    }
    if (visible.kind == FarendVisiblePart::kOutside) {
        kellprintf(1, "PXS_VERBOSE",
                   "KEL PXS: rectangle %dx%d at %d,%d outside the %dx%d image of window 0x%x, dropped\n", r.width,
                   r.height, r.x, r.y, image.width, image.height, static_cast<unsigned>(w.id));
        // Nothing of it would show: its frame is complete without it.
        std::lock_guard<std::mutex> guard(w.lock);
        ++w.paintedTiles;
        return;
    }
    // A UDP tile decodes into a region as wide as its frame, so that frame must fit the image.
    if (r.udp && (r.frameW > image.width || r.height > image.height)) {
        kellprintf(1, "PXS_VERBOSE",
                   "KEL PXS: express packet of frame %d larger than the %dx%d image of window 0x%x, dropped\n", r.frame,
                   image.width, image.height, static_cast<unsigned>(w.id));
        notPainted();
        return;
    }
    FarendTilePart part = visible.part;
    const std::uint8_t* pixels = r.payload;
    if (!r.decoded) {
        // A datagram is decoded as its whole region and not as the visible part, so the buffer has
        // to be described by the full rectangle.
        if (r.udp) part = farendWholeTile(r);
        if (!m_options.decode || !m_options.decode(r, part, m_decoded)) {
            if (r.udp) {
                // A damaged or forged datagram is an ordinary event on UDP: the
                // frame completes without it or the next one replaces it.
                notPainted();
                kellprintf(1, "PXS_VERBOSE",
                           "KEL PXS: express packet of frame %d of window 0x%x not decodable, dropped\n", r.frame,
                           static_cast<unsigned>(w.id));
                return;
            }
            std::fprintf(stderr, "KEL PXS: compression decoder returns error\n");
            m_options.fatal();
            // Reached when the fatal callback returns, which a replaced one may do; m_decoded
            // holds nothing usable then.
            return;
        }
        pixels = m_decoded.data();
    } else {
        // A payload that is already pixels holds the rows of the full rectangle, so the clipped
        // part would describe its layout wrongly.
        part = farendWholeTile(r);
    }
    const std::uint64_t available =
        r.decoded ? (pixels && r.length > 0 ? std::uint64_t(r.length) : 0) : m_decoded.size();
    // Multiplied in 64 bits so that large sides cannot wrap. A 64x32 part at 4 bytes needs 8192
    // bytes; with fewer, the copy would read past the buffer.
    if (available < std::uint64_t(part.width) * std::uint64_t(part.height) * std::uint64_t(srcBpp)) {
        notPainted();  // fewer pixels than the rectangle holds
        return;
    }
    // A decoded part stands where its rows land; a whole tile where the message puts it.
    const bool whole = part.width == r.width && part.height == r.height;
    const int px = whole ? r.x : visible.x, py = whole ? r.y : visible.y;
    // Taken only after decoding, so that a slow tile does not hold up receivers, which need this
    // lock in postFrameRequest().
    std::lock_guard<std::mutex> guard(w.lock);
    if (w.imagesValid) {
        // The image not on its way to the screen is filled: images[1] while current is 0,
        // images[0] while it is 1. present() uses the same choice and then flips it.
        FarendShmImage& img = *w.images[w.current == 1 ? 0 : 1];
        FarendImageView view{reinterpret_cast<std::uint8_t*>(img.image->data), img.image->width, img.image->height,
                             w.bytesPerPixel, img.image->bytes_per_line};
        farendCopyTile(view, pixels, srcBpp, px, py, part.width, part.height);
    }
    // Counted even when there are no images, so the frame can still complete.
    ++w.paintedTiles;
    countPixels(static_cast<long>(part.width) * part.height);
}

// Takes the lock for the whole step, including the wait for earlier puts in present().
void Vyt_painter::endOfFrame(FarendRequest& r) {
    FarendWindow& w = *r.window;
    std::lock_guard<std::mutex> guard(w.lock);
    w.damageX = r.x;
    w.damageY = r.y;
    w.damageW = r.width;
    w.damageH = r.height;
    // With 12 tiles expected, 12 painted ones show the frame. With 11 nothing is put and current
    // stays as it is, so the tiles already copied remain in the image that the next frame paints
    // into.
    if (w.paintedTiles >= r.expectedTiles) present(w);
    w.paintedTiles = 0;
    w.expectedTiles = r.expectedTiles;
}

// Puts the filled image on the window and switches to the other one. The caller holds w.lock.
// Without images or a display the put is skipped, but the counters below still advance.
void Vyt_painter::present(FarendWindow& w) {
    if (w.imagesValid && m_display) {
        // The previous put reads the other image, which becomes the one to fill after the switch
        // below, so the server must be done with it.
        if (!w.firstPut) waitForPuts(w);
        w.firstPut = false;
        XImage* image = w.images[w.current == 1 ? 0 : 1]->image;
        // Source and destination share the same coordinates, as the image is as large as the
        // window. In a window 1920 wide, a rectangle from -10 to 2000 becomes 0 to 1920. An empty
        // result sends nothing and is not counted, so putsInFlight matches the completion events
        // to come.
        auto put = [&](long x1, long y1, long x2, long y2) {
            // Clipped to the window: the server would refuse the whole put.
            x1 = std::max(x1, 0L);
            y1 = std::max(y1, 0L);
            x2 = std::min<long>(x2, w.width);
            y2 = std::min<long>(y2, w.height);
            if (x2 <= x1 || y2 <= y1) return;
            if (XShmPutImage(m_display, w.xwindow, static_cast<GC>(w.gc), image, static_cast<int>(x1),
                             static_cast<int>(y1), static_cast<int>(x1), static_cast<int>(y1),
                             static_cast<unsigned>(x2 - x1), static_cast<unsigned>(y2 - y1), True))
                ++w.putsInFlight;
        };
        const std::vector<std::uint8_t>& list = w.damageList;
        if (list.size() >= 8) {
            // The count at byte 4, then that many rectangles: no more than the message holds.
            const std::uint64_t count = getLE32(&list[4]);
            // Each rectangle takes 8 bytes after an 8-byte head. A list of 24 bytes has room for
            // (24 - 8) / 8 = 2, so a claimed count of 5 still draws 2.
            const std::uint64_t fits = (list.size() - 8) / 8;
            for (std::uint64_t i = 0; i < std::min(count, fits); ++i) {
                const std::uint8_t* p = &list[8 + i * 8];
                // The four values are two corners, not a corner and a size, and they are signed:
                // FF FF reads as -1 and is clipped to 0.
                put(static_cast<std::int16_t>(getLE16(p)), static_cast<std::int16_t>(getLE16(p + 2)),
                    static_cast<std::int16_t>(getLE16(p + 4)), static_cast<std::int16_t>(getLE16(p + 6)));
            }
        } else {
            put(w.damageX, w.damageY, static_cast<long>(w.damageX) + w.damageW,
                static_cast<long>(w.damageY) + w.damageH);
        }
        // The put requests sit in Xlib's buffer until they are flushed; otherwise the frame could
        // wait there until the next X call that sends.
        XFlush(m_display);
    }
    w.paintedTiles = 0;
    w.expectedTiles = -1;
    ++w.frameCounter;
    // From here on tiles go into the other image while the server may still be reading this one.
    w.current ^= 1;
    m_presented.fetch_add(1);
}

// Empties the event queue without blocking. Completion events are credited to their window, and
// other events are discarded, since the painter has no use for them.
void Vyt_painter::collectEvents() {
    while (XPending(m_display) > 0) {
        XEvent event;
        XNextEvent(m_display, &event);
        if (event.type != m_completionEvent) continue;
        const Drawable drawable = reinterpret_cast<XShmCompletionEvent&>(event).drawable;
        // Several farend windows may draw on one viewer window, so a single event is credited to
        // the first match that still has a put outstanding. The test also keeps a completion that
        // arrives after a time-out from pushing the count below zero.
        for (const FarendWindowPtr& other : m_windows)
            if (other->xwindow == drawable && other->putsInFlight > 0) {
                --other->putsInFlight;
                break;
            }
    }
}

// Collects events before it looks at the clock, so completions that have already arrived end the
// wait at once, even with no time left.
void Vyt_painter::waitForPuts(FarendWindow& w) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(m_options.putTimeoutMs);
    for (;;) {
        collectEvents();
        if (w.putsInFlight <= 0) return;
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now()).count();
        if (left <= 0) {
            kellprintf(1, "PXS_VERBOSE", "KEL PXS: no completion for %d puts\n", w.putsInFlight);
            // Written off, or each later frame would wait out the full time again for the same
            // lost puts.
            w.putsInFlight = 0;
            return;
        }
        // Sleeps on the X connection in slices of at most 100 ms and then looks at the event queue
        // again. With 250 ms left and no event, the waits are about 100, 100 and 50 ms.
        pollfd p{ConnectionNumber(m_display), POLLIN, 0};
        ::poll(&p, 1, static_cast<int>(std::min<long long>(left, 100)));
    }
}

// Fills a zeroed packet of fixed size and writes it in one go to the connection's descriptor.
// Without a channel, or with one already closed, the acknowledgement is dropped silently and the
// sequence number stays.
void Vyt_painter::writeAck(FarendRequest& r) {
    std::uint8_t ack[kAckBytes] = {};
    ack[0] = 11;
    if (r.window) {
        // One byte each: finishUdpFrame() caps the loss at 255, and the percentage does not exceed
        // 100.
        ack[2] = static_cast<std::uint8_t>(r.window->lostMcus.load());
        ack[3] = static_cast<std::uint8_t>(r.window->receivedPercent.load());
    }
    // The length field leaves out the first 20 bytes, so it holds 1500 - 20 = 1480.
    putLE32(ack + 4, kAckBytes - 20);
    const std::uint16_t sequence = m_ackSequence.load();
    putLE32(ack + 12, static_cast<std::uint32_t>(r.frame));
    putLE32(ack + 16, sequence);
    if (!r.channel) return;
    // Held across the write, so close() on the receiver's side waits until the packet is out and
    // the descriptor cannot be given back in the middle of it.
    std::lock_guard<std::mutex> guard(r.channel->lock);
    const int fd = r.channel->fd;
    if (fd < 0) return;
    putLE32(ack + 8, static_cast<std::uint32_t>(fd));
    if (!kelWriteWhole(fd, ack, sizeof ack).ok()) {
        kellprintf(1, "PXS_VERBOSE", "KEL PXS: problem writing ACK\n");
        return;
    }
    // Advanced only after a complete write, so a failed one leaves no gap in the numbers. The cast
    // wraps 65535 to 0.
    m_ackSequence.store(static_cast<std::uint16_t>(sequence + 1));
}

// Adds one tile to the running totals and prints a rate when enough has gathered: 60 million
// pixels in 4 seconds are reported as 15 megapixels/sec.
void Vyt_painter::countPixels(long pixels) {
    const double now = secondsNow();
    if (m_clockStart < 0) m_clockStart = now;
    m_pixels += static_cast<std::uint64_t>(pixels);
    ++m_tiles;
    const double elapsed = now - m_clockStart;
    // The first report needs more than 3 seconds and either more than 50 million pixels or 200
    // tiles. After it the tile threshold is 0, so the elapsed time alone decides.
    if ((m_pixels > kReportPixels || m_tiles >= m_tileThreshold) && elapsed > kReportSeconds) {
        std::fprintf(stderr, "%5.2f seconds elapsed put %9.3f megapixels/sec\n", elapsed,
                     static_cast<double>(m_pixels) / (1000000.0 * elapsed));
        m_pixels = 0;
        m_tiles = 0;
        m_clockStart = now;
        m_tileThreshold = 0;
    }
}
