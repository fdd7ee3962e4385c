#include "demo_scene.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>

namespace {

constexpr const char* kNames[kSceneElementCount] = {"questions", "flat",  "shading",  "gears",   "text",
                                                    "texture",   "image", "syncswap", "readback"};
constexpr GLuint kGearLists = 1;    // lists 1..3
constexpr GLuint kFontBase = 1000;  // glyph lists 1000 + 32 .. 1000 + 126
constexpr GLuint kTexture = 7;
constexpr int kTextureSize = 16;
constexpr int kImageSize = 64;

// A gear in the z = 0 plane, centred on the origin, `width` thick.
void gear(const DemoGL& gl, float inner, float outer, float width, int teeth, float toothDepth) {
    const float r0 = inner, r1 = outer - toothDepth / 2.0f, r2 = outer + toothDepth / 2.0f;
    const float da = 2.0f * static_cast<float>(M_PI) / teeth / 4.0f;
    const float hw = width * 0.5f;
    auto angle = [&](int i) { return i * 2.0f * static_cast<float>(M_PI) / teeth; };

    gl.glNormal3f(0, 0, 1);
    for (int side = 0; side < 2; ++side) {
        const float z = side == 0 ? hw : -hw;
        gl.glNormal3f(0, 0, side == 0 ? 1.0f : -1.0f);
        gl.glBegin(GL_QUADS);
        for (int i = 0; i < teeth; ++i) {
            const float a = angle(i), b = angle(i + 1);
            // The ring between the hole and the tooth roots.
            gl.glVertex3f(r0 * std::cos(a), r0 * std::sin(a), z);
            gl.glVertex3f(r1 * std::cos(a), r1 * std::sin(a), z);
            gl.glVertex3f(r1 * std::cos(b), r1 * std::sin(b), z);
            gl.glVertex3f(r0 * std::cos(b), r0 * std::sin(b), z);
            // The tooth.
            gl.glVertex3f(r1 * std::cos(a), r1 * std::sin(a), z);
            gl.glVertex3f(r2 * std::cos(a + da), r2 * std::sin(a + da), z);
            gl.glVertex3f(r2 * std::cos(a + 2 * da), r2 * std::sin(a + 2 * da), z);
            gl.glVertex3f(r1 * std::cos(a + 3 * da), r1 * std::sin(a + 3 * da), z);
        }
        gl.glEnd();
    }
    // The outward faces of the teeth, flat-shaded.
    gl.glBegin(GL_QUADS);
    for (int i = 0; i < teeth; ++i) {
        const float a = angle(i);
        const float pts[5][2] = {{r1 * std::cos(a), r1 * std::sin(a)},
                                 {r2 * std::cos(a + da), r2 * std::sin(a + da)},
                                 {r2 * std::cos(a + 2 * da), r2 * std::sin(a + 2 * da)},
                                 {r1 * std::cos(a + 3 * da), r1 * std::sin(a + 3 * da)},
                                 {r1 * std::cos(angle(i + 1)), r1 * std::sin(angle(i + 1))}};
        for (int k = 0; k < 4; ++k) {
            const float dx = pts[k + 1][0] - pts[k][0], dy = pts[k + 1][1] - pts[k][1];
            const float len = std::sqrt(dx * dx + dy * dy);
            gl.glNormal3f(dy / len, -dx / len, 0);
            gl.glVertex3f(pts[k][0], pts[k][1], hw);
            gl.glVertex3f(pts[k][0], pts[k][1], -hw);
            gl.glVertex3f(pts[k + 1][0], pts[k + 1][1], -hw);
            gl.glVertex3f(pts[k + 1][0], pts[k + 1][1], hw);
        }
    }
    gl.glEnd();
    // The hole.
    gl.glBegin(GL_QUADS);
    for (int i = 0; i < teeth; ++i) {
        const float a = angle(i), b = angle(i + 1);
        gl.glNormal3f(-std::cos(a), -std::sin(a), 0);
        gl.glVertex3f(r0 * std::cos(a), r0 * std::sin(a), -hw);
        gl.glVertex3f(r0 * std::cos(a), r0 * std::sin(a), hw);
        gl.glNormal3f(-std::cos(b), -std::sin(b), 0);
        gl.glVertex3f(r0 * std::cos(b), r0 * std::sin(b), hw);
        gl.glVertex3f(r0 * std::cos(b), r0 * std::sin(b), -hw);
    }
    gl.glEnd();
}

void compileGears(const DemoGL& gl) {
    const GLfloat red[4] = {0.8f, 0.1f, 0.0f, 1.0f}, green[4] = {0.0f, 0.8f, 0.2f, 1.0f},
                  blue[4] = {0.2f, 0.2f, 1.0f, 1.0f};
    const GLfloat* colours[3] = {red, green, blue};
    const float shape[3][5] = {
        {1.0f, 4.0f, 1.0f, 20, 0.7f}, {0.5f, 2.0f, 2.0f, 10, 0.7f}, {1.3f, 2.0f, 0.5f, 10, 0.7f}};
    for (int i = 0; i < 3; ++i) {
        gl.glNewList(kGearLists + i, GL_COMPILE);
        gl.glMaterialfv(GL_FRONT, GL_AMBIENT_AND_DIFFUSE, colours[i]);
        gear(gl, shape[i][0], shape[i][1], shape[i][2], static_cast<int>(shape[i][3]), shape[i][4]);
        gl.glEndList();
    }
}

void pixelProjection(const DemoGL& gl, const SceneOptions& o) {
    gl.glMatrixMode(GL_PROJECTION);
    gl.glLoadIdentity();
    gl.glOrtho(0, o.width, 0, o.height, -1, 1);
    gl.glMatrixMode(GL_MODELVIEW);
    gl.glLoadIdentity();
}

// Rectangles in GL's window coordinates (bottom row 0) on whole pixels.
struct FlatRect {
    float x1, y1, x2, y2, r, g, b;
};

std::vector<FlatRect> flatRects(const SceneOptions& o) {
    const float w = static_cast<float>(o.width), h = static_cast<float>(o.height);
    std::vector<FlatRect> rects = {
        {0, h - 8, w, h, 0.9f, 0.9f, 0.9f},  // top border
        {0, 0, 8, h, 0.9f, 0.9f, 0.9f},      // left border
        {w - 8, 0, w, h, 0.9f, 0.9f, 0.9f},  // right border
    };
    // A row of squares across the top, the middle one on the vertical seam.
    const float side = 32;
    for (int i = -4; i <= 4; ++i) {
        const float x = std::floor(w / 2) + i * 48 - side / 2;
        const float level = 0.3f + 0.08f * (i + 4);
        rects.push_back({x, h - 56, x + side, h - 24, level, 1.0f - level, 0.5f});
    }
    return rects;
}

// The text line in the "fixed" font: 6 pixels a character, 11 above the
// baseline and 2 below.
constexpr int kGlyphAdvance = 6, kGlyphAscent = 11, kGlyphDescent = 2;  // rows baseline - 2 to baseline + 10
constexpr int kPlateMargin = 2;

// Dashes for spaces: the font's space glyph (a glyph without a bitmap) does
// not advance the raster position in Mesa's glyph lists.
std::string textLine(int frame) {
    return "A-wall-of-render-servers,-frame-" + std::to_string(frame);
}

// The plate behind the text line, in GL's window coordinates (bottom row 0),
// wide enough for the longest line of the run. On a wall of several columns
// it sits in the band between the top border and the row of squares, centred
// on the vertical seam nearest the middle, clear of the gears; on a single
// column of several rows it straddles the horizontal seam nearest the middle
// (the gears fill such a wall: the plate covers part of one); on one tile it
// sits in the top band, centred.
struct TextPlace {
    int x, baseline;     // raster position of the line
    int x1, y1, x2, y2;  // the plate
};

TextPlace textPlace(const SceneOptions& o) {
    auto edge = [](int total, int parts, int i) { return (total * i + parts - 1) / parts; };
    const int width = static_cast<int>(textLine(std::max(0, o.frames - 1)).size()) * kGlyphAdvance;
    int centre = o.width / 2;
    int baseline = o.height - 20;  // glyph rows 9 to 21 from the top: below the border, above the squares
    if (o.cols >= 2) {
        centre = edge(o.width, o.cols, o.cols / 2);
    } else if (o.rows >= 2) {
        baseline = o.height - edge(o.height, o.rows, o.rows / 2) - 5;
    }
    const int x = std::clamp(centre - width / 2, 10, std::max(10, o.width - 10 - width));
    // 16 rows: in the top band, rows 8 to 23 from the top, exactly the band.
    return {x,
            baseline,
            x - kPlateMargin,
            baseline - kGlyphDescent - 2,
            x + width + kPlateMargin,
            baseline + kGlyphAscent + 1};
}
int imageX(const SceneOptions&) {
    return 40;
}
int imageY(const SceneOptions& o) {
    return o.height / 2 - kImageSize / 2;
}

}  // namespace

void drawSceneFrame(const DemoGL& gl, const SceneOptions& o, int frame) {
    gl.glClearColor(0.05f, 0.05f, 0.2f, 1.0f);
    gl.glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
    pixelProjection(gl, o);
    gl.glDisable(GL_LIGHTING);
    gl.glDisable(GL_DEPTH_TEST);

    for (int layer = 0; layer < o.fillLayers; ++layer) {
        const float level = 0.1f + 0.02f * (layer % 8);
        gl.glColor3f(level, level * 0.5f, 0.2f);
        gl.glRectf(0, 0, static_cast<float>(o.width), static_cast<float>(o.height));
    }

    if (o.on(SceneElement::Shading)) {
        gl.glShadeModel(GL_SMOOTH);
        const float w = static_cast<float>(o.width), top = static_cast<float>(o.height / 6);
        // Triangles: a clipped triangle keeps its colours' linear course, while
        // a quad of four colours is split where the clipper and the rasteriser like.
        const float corners[4][5] = {{0, 0, 1, 0, 0}, {w, 0, 0, 1, 0}, {w, top, 0, 0, 1}, {0, top, 1, 1, 0}};
        const int order[6] = {0, 1, 2, 0, 2, 3};
        gl.glBegin(GL_TRIANGLES);
        for (int i : order) {
            gl.glColor3f(corners[i][2], corners[i][3], corners[i][4]);
            gl.glVertex2f(corners[i][0], corners[i][1]);
        }
        gl.glEnd();
    }
    if (o.on(SceneElement::Flat)) {
        for (const FlatRect& r : flatRects(o)) {
            gl.glColor3f(r.r, r.g, r.b);
            gl.glRectf(r.x1, r.y1, r.x2, r.y2);
        }
    }
    if (o.on(SceneElement::Texture)) {
        gl.glEnable(GL_TEXTURE_2D);
        gl.glBindTexture(GL_TEXTURE_2D, kTexture);
        gl.glColor3f(1, 1, 1);
        const float x = static_cast<float>(o.width * 3 / 4 + 32), y = static_cast<float>(o.height / 2 - 32 - 96);
        const float side = kTextureSize * 4;
        gl.glBegin(GL_QUADS);
        gl.glTexCoord2f(0, 0);
        gl.glVertex2f(x, y);
        gl.glTexCoord2f(1, 0);
        gl.glVertex2f(x + side, y);
        gl.glTexCoord2f(1, 1);
        gl.glVertex2f(x + side, y + side);
        gl.glTexCoord2f(0, 1);
        gl.glVertex2f(x, y + side);
        gl.glEnd();
        gl.glDisable(GL_TEXTURE_2D);
    }
    if (o.on(SceneElement::Image)) {
        std::vector<uint8_t> image(kImageSize * kImageSize * 3);
        for (int y = 0; y < kImageSize; ++y)
            for (int x = 0; x < kImageSize; ++x) {
                uint8_t* p = &image[(y * kImageSize + x) * 3];
                p[0] = static_cast<uint8_t>(x * 4);
                p[1] = static_cast<uint8_t>(y * 4);
                p[2] = static_cast<uint8_t>(((x / 8 + y / 8) & 1) ? 255 : 40);
            }
        gl.glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
        gl.glRasterPos2i(imageX(o), imageY(o));
        gl.glDrawPixels(kImageSize, kImageSize, GL_RGB, GL_UNSIGNED_BYTE, image.data());
    }
    if (o.on(SceneElement::Gears)) {
        const double aspect = static_cast<double>(o.width) / o.height;
        gl.glMatrixMode(GL_PROJECTION);
        gl.glLoadIdentity();
        gl.glFrustum(-aspect, aspect, -1, 1, 5, 60);
        gl.glMatrixMode(GL_MODELVIEW);
        gl.glLoadIdentity();
        const GLfloat light[4] = {5, 5, 10, 0};
        gl.glLightfv(GL_LIGHT0, GL_POSITION, light);
        gl.glEnable(GL_LIGHTING);
        gl.glEnable(GL_LIGHT0);
        gl.glEnable(GL_DEPTH_TEST);
        gl.glShadeModel(GL_FLAT);
        gl.glTranslatef(0, 0, -40);
        gl.glRotatef(20, 1, 0, 0);
        gl.glRotatef(30, 0, 1, 0);
        const float angle = 7.0f * frame;
        const float place[3][3] = {{-3, -2, angle}, {3.1f, -2, -2 * angle - 9}, {-3.1f, 4.2f, -2 * angle - 25}};
        for (int i = 0; i < 3; ++i) {
            gl.glPushMatrix();
            gl.glTranslatef(place[i][0], place[i][1], 0);
            gl.glRotatef(place[i][2], 0, 0, 1);
            gl.glCallList(kGearLists + i);
            gl.glPopMatrix();
        }
        gl.glDisable(GL_LIGHTING);
        gl.glDisable(GL_DEPTH_TEST);
        gl.glShadeModel(GL_SMOOTH);
    }
    if (o.on(SceneElement::Text)) {
        // Last, on a plate of the background's colour: the line stays whole
        // where a gear would cover it.
        pixelProjection(gl, o);
        const TextPlace t = textPlace(o);
        gl.glColor3f(0.05f, 0.05f, 0.2f);
        gl.glRectf(static_cast<float>(t.x1), static_cast<float>(t.y1), static_cast<float>(t.x2),
                   static_cast<float>(t.y2));
        const std::string line = textLine(frame);
        gl.glColor3f(1, 1, 0.6f);
        gl.glRasterPos2i(t.x, t.baseline);
        gl.glListBase(kFontBase);
        gl.glCallLists(static_cast<GLsizei>(line.size()), GL_UNSIGNED_BYTE, line.data());
    }
}

const char* sceneElementName(SceneElement e) {
    return kNames[static_cast<int>(e)];
}

bool sceneElementFromName(const std::string& name, SceneElement* e) {
    for (int i = 0; i < kSceneElementCount; ++i)
        if (name == kNames[i]) {
            *e = static_cast<SceneElement>(i);
            return true;
        }
    return false;
}

std::vector<Rect> exactRegions(const SceneOptions& o) {
    std::vector<Rect> r;
    if (o.on(SceneElement::Flat)) {
        for (const FlatRect& f : flatRects(o)) {
            const int x1 = static_cast<int>(f.x1), x2 = static_cast<int>(f.x2);
            const int top = o.height - static_cast<int>(f.y2), bottom = o.height - static_cast<int>(f.y1);
            // Leave the shaded band and the gears out of the border columns.
            const int h = std::min(bottom, o.height - o.height / 6) - top;
            r.push_back({x1, top, x2 - x1, h});
        }
    }
    if (o.on(SceneElement::Text)) {
        const TextPlace t = textPlace(o);
        r.push_back({t.x1, o.height - t.y2, t.x2 - t.x1, t.y2 - t.y1});
    }
    if (o.on(SceneElement::Image)) r.push_back({imageX(o), o.height - imageY(o) - kImageSize, kImageSize, kImageSize});
    return r;
}

SceneReport startScene(const DemoGL& gl, DemoHost& host, const SceneOptions& o) {
    SceneReport report;
    if (o.on(SceneElement::Questions)) {
        report.renderer = host.glString(GL_RENDERER);
        if (report.renderer.empty()) report.error = "no answer to glGetString(GL_RENDERER)";
        if (!host.glInteger(GL_MAX_TEXTURE_SIZE, &report.maxTextureSize) && report.error.empty())
            report.error = "no answer to glGetIntegerv(GL_MAX_TEXTURE_SIZE)";
    }
    if (o.on(SceneElement::Gears)) compileGears(gl);
    if (o.on(SceneElement::Text) && !host.useXFont("fixed", 32, 95, kFontBase + 32) && report.error.empty())
        report.error = "no glyph lists from the font";
    if (o.on(SceneElement::Texture)) {
        std::vector<uint8_t> texels(kTextureSize * kTextureSize * 3);
        for (int y = 0; y < kTextureSize; ++y)
            for (int x = 0; x < kTextureSize; ++x) {
                uint8_t* p = &texels[(y * kTextureSize + x) * 3];
                const bool dark = ((x + y) & 1) != 0;
                p[0] = dark ? 30 : 250;
                p[1] = static_cast<uint8_t>(x * 16);
                p[2] = dark ? 120 : 20;
            }
        gl.glBindTexture(GL_TEXTURE_2D, kTexture);
        gl.glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_NEAREST);
        gl.glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_NEAREST);
        gl.glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
        gl.glTexImage2D(GL_TEXTURE_2D, 0, GL_RGB, kTextureSize, kTextureSize, 0, GL_RGB, GL_UNSIGNED_BYTE,
                        texels.data());
    }
    return report;
}

SceneReport playScene(const DemoGL& gl, DemoHost& host, const SceneOptions& o) {
    SceneReport report = startScene(gl, host, o);
    const auto t0 = std::chrono::steady_clock::now();
    for (int frame = o.firstFrame; frame < o.frames && report.error.empty(); ++frame) {
        if (o.stop != nullptr && *o.stop != 0) {
            report.error = "interrupted";
            break;
        }
        drawSceneFrame(gl, o, frame);
        // The last frame is read back before its swap, while its back buffer is defined.
        if (frame == o.frames - 1 && o.on(SceneElement::ReadBack)) {
            gl.glFinish();
            report.readBack = host.readPixels(o.width, o.height);
            if (report.readBack.empty()) report.error = "the window could not be read back";
        }
        if (!host.swap(o.on(SceneElement::SyncSwap)) && report.error.empty())
            report.error = "the swap of frame " + std::to_string(frame) + " failed";
        ++report.framesDrawn;
    }
    if (report.error.empty()) gl.glFinish();
    report.frameSeconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    return report;
}
