// The demo's pictures beyond the plain ones: the tiles laid out as the wall's
// screens (each tile's own grab in its place, a dark mullion between and
// around them, each tile's display named in the mullion above it), and the
// difference from the direct picture with every differing pixel marked large
// enough to see on a whole wall.
#pragma once

#include <string>
#include <vector>

#include "demo_wall.h"
#include "picture.h"

// Width of the mullion between tiles and of the frame around the wall.
constexpr int kMullion = 24;
constexpr uint8_t kMullionLevel = 32;
// Label text: 5 x 7 cells drawn twice their size, a cell's width apart.
constexpr int kLabelScale = 2;
constexpr int kLabelAdvance = 6 * kLabelScale;
constexpr int kLabelHeight = 7 * kLabelScale;

// Where a wall's tiles and their labels go on the sheet.
struct SheetLayout {
    int width = 0, height = 0;
    std::vector<TileRect> tiles;   // each tile's place, in the order given
    std::vector<TileRect> labels;  // the band each tile's label is drawn in
};
SheetLayout sheetLayout(const std::vector<TileRect>& tiles);

// Each tile's grab (cut to its rectangle) on the sheet, labelled.
wlntest::Image tileSheet(const std::vector<TileRect>& tiles, const std::vector<wlntest::Image>& grabs,
                         const std::vector<std::string>& labels);

// Text in the label font at (x, y), the top left corner of its first cell,
// cut at the picture's edges and at `maxWidth` pixels. Digits, ':', '.', '-'
// and ' ' have glyphs; anything else is drawn as an empty box.
void drawLabel(wlntest::Image& image, int x, int y, const std::string& text, int maxWidth, const uint8_t rgb[3]);

// The half-width of the square that marks a differing pixel on a picture of
// this size: a few pixels, more on larger pictures.
int differenceMark(int width, int height);
