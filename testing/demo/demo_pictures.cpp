/*
 * Lays a wall's tiles out on one sheet with mullions between them, copies each tile's grab into
 * its place and draws text in a built-in bitmap font. sheetLayout turns wall coordinates into
 * sheet coordinates by counting the distinct tile edges, and tileSheet uses its result, matched to
 * tiles, grabs and labels by index, before it calls drawLabel for each name. drawLabel writes
 * straight into the image and clips there, while differenceMark is a separate size rule.
 */
#include "demo_pictures.h"

#include <algorithm>
#include <cstring>
#include <set>

namespace {

// Rows of five bits, the leftmost pixel in bit 4.
struct Glyph {
    char c;
    uint8_t rows[7];
};
constexpr Glyph kGlyphs[] = {
    {'0', {0x0E, 0x11, 0x13, 0x15, 0x19, 0x11, 0x0E}}, {'1', {0x04, 0x0C, 0x04, 0x04, 0x04, 0x04, 0x0E}},
    {'2', {0x0E, 0x11, 0x01, 0x02, 0x04, 0x08, 0x1F}}, {'3', {0x1F, 0x02, 0x04, 0x02, 0x01, 0x11, 0x0E}},
    {'4', {0x02, 0x06, 0x0A, 0x12, 0x1F, 0x02, 0x02}}, {'5', {0x1F, 0x10, 0x1E, 0x01, 0x01, 0x11, 0x0E}},
    {'6', {0x06, 0x08, 0x10, 0x1E, 0x11, 0x11, 0x0E}}, {'7', {0x1F, 0x01, 0x02, 0x04, 0x08, 0x08, 0x08}},
    {'8', {0x0E, 0x11, 0x11, 0x0E, 0x11, 0x11, 0x0E}}, {'9', {0x0E, 0x11, 0x11, 0x0F, 0x01, 0x02, 0x0C}},
    {':', {0x00, 0x0C, 0x0C, 0x00, 0x0C, 0x0C, 0x00}}, {'.', {0x00, 0x00, 0x00, 0x00, 0x00, 0x0C, 0x0C}},
    {'-', {0x00, 0x00, 0x00, 0x1F, 0x00, 0x00, 0x00}}, {' ', {0, 0, 0, 0, 0, 0, 0}},
};
constexpr Glyph kUnknown = {'?', {0x1F, 0x11, 0x11, 0x11, 0x11, 0x11, 0x1F}};

const Glyph& glyphOf(char c) {
    for (const Glyph& g : kGlyphs)
        if (g.c == c) return g;
    return kUnknown;
}

// The distinct left (or top) edges of the tiles, in order: a tile's column
// (or row) is its edge's place among them.
std::vector<int> edges(const std::vector<TileRect>& tiles, bool columns) {
    std::set<int> s;
    for (const TileRect& t : tiles)
        s.insert(columns ? t.x : t.y);
    return {s.begin(), s.end()};
}

int indexOf(const std::vector<int>& v, int x) {
    // Counts the edges below x, which is its column or row because v is sorted and holds x.
    return static_cast<int>(std::lower_bound(v.begin(), v.end(), x) - v.begin());
}

}  // namespace

SheetLayout sheetLayout(const std::vector<TileRect>& tiles) {
    SheetLayout l;
    const std::vector<int> xs = edges(tiles, true), ys = edges(tiles, false);
    int wallW = 0, wallH = 0;
    for (const TileRect& t : tiles) {
        wallW = std::max(wallW, t.x + t.w);
        wallH = std::max(wallH, t.y + t.h);
    }
    // n columns have n + 1 mullions: two 100-wide tiles at x 0 and 100 give 200 + 3 * 24 = 272,
    // and the second is placed at 100 + 2 * 24 = 148.
    l.width = wallW + (static_cast<int>(xs.size()) + 1) * kMullion;
    l.height = wallH + (static_cast<int>(ys.size()) + 1) * kMullion;
    for (const TileRect& t : tiles) {
        const TileRect placed{t.x + (indexOf(xs, t.x) + 1) * kMullion, t.y + (indexOf(ys, t.y) + 1) * kMullion, t.w,
                              t.h};
        l.tiles.push_back(placed);
        // In the mullion above the tile, centred in its height, from the tile's left edge.
        l.labels.push_back({placed.x, placed.y - kMullion + (kMullion - kLabelHeight) / 2, t.w, kLabelHeight});
    }
    return l;
}

wlntest::Image tileSheet(const std::vector<TileRect>& tiles, const std::vector<wlntest::Image>& grabs,
                         const std::vector<std::string>& labels) {
    const SheetLayout l = sheetLayout(tiles);
    wlntest::Image sheet(l.width, l.height);
    std::fill(sheet.rgb.begin(), sheet.rgb.end(), kMullionLevel);
    const uint8_t ink[3] = {230, 230, 230};
    for (size_t i = 0; i < tiles.size(); ++i) {
        const TileRect& at = l.tiles[i];
        // A tile with no grab keeps the mullion grey, as does whatever part a smaller grab leaves
        // uncovered.
        if (i < grabs.size()) {
            const wlntest::Image& g = grabs[i];
            const int w = std::min(at.w, g.width);
            for (int y = 0; y < std::min(at.h, g.height); ++y)
                std::memcpy(sheet.px(at.x, at.y + y), g.px(0, y), static_cast<size_t>(w) * 3);
        }
        if (i < labels.size()) drawLabel(sheet, l.labels[i].x, l.labels[i].y, labels[i], l.labels[i].w, ink);
    }
    return sheet;
}

void drawLabel(wlntest::Image& image, int x, int y, const std::string& text, int maxWidth, const uint8_t rgb[3]) {
    for (size_t i = 0; i < text.size(); ++i) {
        const int cx = x + static_cast<int>(i) * kLabelAdvance;
        // Stops at the first cell that would not fit whole: with maxWidth 34, cells start at 0, 12
        // and 24, and a fourth, ending at 46, is left out.
        if (cx + 5 * kLabelScale > x + maxWidth) break;
        const Glyph& g = glyphOf(text[i]);
        for (int row = 0; row < 7; ++row)
            for (int col = 0; col < 5; ++col) {
                // Unset bits are skipped and leave the picture showing through; row 0x11 sets only
                // columns 0 and 4.
                if (!(g.rows[row] >> (4 - col) & 1)) continue;
                for (int sy = 0; sy < kLabelScale; ++sy)
                    for (int sx = 0; sx < kLabelScale; ++sx) {
                        const int px = cx + col * kLabelScale + sx, py = y + row * kLabelScale + sy;
                        if (px < 0 || py < 0 || px >= image.width || py >= image.height) continue;
                        std::memcpy(image.px(px, py), rgb, 3);
                    }
            }
    }
}

int differenceMark(int width, int height) {
    // Integer division: a longer side of 4096 gives 16, while 400 gives 1 and is raised to 2.
    return std::max(2, std::max(width, height) / 256);
}
