// A request that a receiver posts to the farend painter. The poster allocates
// it, the painter (or a drop) deletes it; deleting a tile releases its payload.
#pragma once

#include <cstdint>
#include <deque>
#include <memory>

#include "farendWindow.h"

struct FarendAckChannel;

enum FarendRequestKind {
    FAREND_ADD_WINDOW = 0,
    FAREND_WINDOW_SIZE = 1,
    FAREND_WINDOW_GEOMETRY = 2,
    FAREND_TILE = 3,
    FAREND_END_OF_FRAME = 4,
    FAREND_STOP = 5,
    FAREND_DAMAGE_LIST = 6,
    FAREND_ACK = 7,
};

struct FarendRequest {
    FarendRequest() = default;
    ~FarendRequest() {
        if (payload && release) release(payload);
    }
    FarendRequest(const FarendRequest&) = delete;
    FarendRequest& operator=(const FarendRequest&) = delete;

    int kind = FAREND_STOP;
    int cls = 0;       // 0, 1 or 2: only classes 1 and 2 may be skipped
    bool udp = false;  // an express-packet tile
    FarendWindowPtr window;
    std::int32_t frame = 0;
    std::uint32_t word40 = 0;  // carried, not interpreted

    // Tile: encoding (0: pixels already decoded), rectangle, payload.
    bool decoded = false;  // payload holds pixels, whatever the encoding says
    std::uint32_t encoding = 0;
    std::int64_t length = 0;
    int x = 0, y = 0, width = 0, height = 0;
    std::uint8_t* payload = nullptr;
    void (*release)(void*) = nullptr;
    int frameX = 0, frameY = 0, frameW = 0, frameH = 0;  // UDP tiles
    int mcuCount = 0;
    int mcuW = 0, mcuH = 0;
    int srcBytesPerPixel = 0;  // the sender's pixel size, 3 or 4

    // End of frame: the frame rectangle is x, y, width, height; the tile count.
    int expectedTiles = 0;

    // Damage list: payload and length as for a tile.
    // Acknowledgement.
    std::shared_ptr<FarendAckChannel> channel;
    std::uint32_t windowId = 0;

    bool isEnd() const { return kind == FAREND_END_OF_FRAME; }
    bool isTile() const { return kind == FAREND_TILE; }
};

// Requests in arrival order with the counts that the painter's choice needs.
struct FarendRequestList {
    std::deque<FarendRequest*> requests;
    int ends = 0;        // ends of frame in the list
    int tilesTaken = 0;  // tiles taken since the last end of frame taken
};
