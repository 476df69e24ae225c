// The drawing operations for scripts: rectangles, tiles and panels in the
// top canvas's alignment, the guide shapes passed through to the drawer,
// quads, the model preview, the draw-later queue and the mouse tests.
#include "render/MediaRenderer.h"

#include "core/CanvasSize.h"
#include "core/Holders.h"
#include "resource/MeshModel.h"
#include "resource/ResourceFactory.h"
#include "resource/ResourceOptions.h"
#include "resource/Video.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <utility>

namespace OrvEngine {

namespace {

// White with the alpha byte of a fraction, clamped to 0..1 first: a
// negative value has no alpha byte and must not reach the other bytes.
std::uint32_t white_with_alpha(float a) {
    const float c = a > 0 ? std::min(a, 1.0f) : 0.0f;  // NaN too
    // Alpha sits in the lowest byte and the fraction is cut, not rounded: 0.5 gives 127.5, so 0x7F
    // and the colour 0xFFFFFF7F. 1.0 gives 0xFF, the most the byte can hold.
    return 0xFFFFFF00u | static_cast<std::uint32_t>(c * 255.0f);
}

// Where the canvas plane (z = 0) lands on the target, in pixels, through the
// canvas transform and the camera last given (the drawer's screen camera
// before any).
struct TargetMapping {
    // Works out once per call what the repeat needs to know about the target: whether the mapping
    // is affine, how many pieces are allowed, and which box of the plane shows. The canvas matrix
    // comes first in the product because points are row vectors here, as pixel() multiplies them.
    TargetMapping(const Matrix& canvas, const Matrix& view_projection, OrvMath::Vector2 size)
        : width(size.x), height(size.y) {
        // A matrix of nothing but zeros counts as no camera given; one non-zero entry is enough to
        // use it. Taken as it stands, a zero matrix would give w = 0 everywhere and pixel() would
        // fail for every point.
        bool camera = false;
        for (const auto& line : view_projection.m)
            for (float v : line)
                camera = camera || v != 0.0f;
        m = canvas * (camera ? view_projection
                             : OrvMath::ortho_off_center_lh(0.0f, static_cast<float>(canvas_width),
                                                            static_cast<float>(canvas_height), 0.0f, 0.0f, 1.0f));
        // Without perspective on the plane, w is the same everywhere: the
        // mapping is affine, origin + x · along_x + y · along_y.
        affine = std::fabs(m.m[0][3]) + std::fabs(m.m[1][3]) <= 1e-7 * std::fabs(m.m[3][3]) && m.m[3][3] != 0.0f;
        // Where the part that shows is not known (perspective), no more
        // pieces than the target has pixels; otherwise clipping to the
        // target bounds them and the cap only guards.
        cap = std::max(1.0, affine ? 2.0 * (width + height) : std::sqrt(width * height));
        // With perspective the basis and the box stay zero and degenerate stays false. visible_x()
        // and visible_y() test affine before reading the box, so it is never mistaken for a real
        // one.
        if (!affine)
            return;
        double o[2] = {0, 0}, ax[2] = {0, 0}, ay[2] = {0, 0};
        // An affine mapping is fixed by three points: where (0,0), (1,0) and (0,1) land gives the
        // origin and the pixel step of one canvas unit along each axis.
        if (!pixel(0, 0, o) || !pixel(1, 0, ax) || !pixel(0, 1, ay)) {
            degenerate = true;  // the plane lies behind the camera
            return;
        }
        origin[0] = o[0];
        origin[1] = o[1];
        along_x[0] = ax[0] - o[0];
        along_x[1] = ax[1] - o[1];
        along_y[0] = ay[0] - o[0];
        along_y[1] = ay[1] - o[1];
        // The signed pixel area of one canvas unit square. A 1920 × 1080 canvas on a 960 × 540
        // target has along_x (0.5, 0) and along_y (0, 0.5), so 0.25. Near zero both axes fall on
        // one line and the inverse below would divide by almost nothing.
        const double det = along_x[0] * along_y[1] - along_x[1] * along_y[0];
        // Written as a negated comparison so that a NaN determinant counts as degenerate too; an
        // infinite one is caught by the second test.
        degenerate = !(std::fabs(det) > 1e-30) || !std::isfinite(det);
        if (degenerate)
            return;
        // The target's corners on the plane: the box of the plane that can show.
        bool first = true;
        for (double cx : {0.0, width})
            for (double cy : {0.0, height}) {
                const double dx = cx - origin[0], dy = cy - origin[1];
                // The inverse of the 2 × 2 basis takes a target corner back to the plane. In the
                // half-size example the right edge, dx = 960 and dy = 0, gives 0.5 · 960 / 0.25 =
                // 1920.
                const double px = (along_y[1] * dx - along_y[0] * dy) / det;
                const double py = (-along_x[1] * dx + along_x[0] * dy) / det;
                // The first corner sets all four sides. Starting from the zeros in the fields
                // would pull the canvas origin into the box even when it lies far outside the
                // target.
                shown[0] = first ? px : std::min(shown[0], px);
                shown[1] = first ? py : std::min(shown[1], py);
                shown[2] = first ? px : std::max(shown[2], px);
                shown[3] = first ? py : std::max(shown[3], py);
                first = false;
            }
    }

    // False behind the camera.
    bool pixel(double x, double y, double out[2]) const {
        // The row vector (x, y, 0, 1) times m. The third row is left out because z is 0, and the
        // depth result is not computed because no caller needs it.
        const double cx = x * m.m[0][0] + y * m.m[1][0] + m.m[3][0];
        const double cy = x * m.m[0][1] + y * m.m[1][1] + m.m[3][1];
        const double cw = x * m.m[0][3] + y * m.m[1][3] + m.m[3][3];
        // Negated so that a NaN w fails as well. The small limit also keeps the divisions below
        // away from w = 0; out is left untouched on failure.
        if (!(cw > 1e-12))
            return false;
        // Clip space -1..1 becomes 0..width, and y is turned over because clip y grows upwards
        // while target pixels count downwards: (0, 0) lands in the middle, (-1, 1) on pixel (0,
        // 0).
        out[0] = (cx / cw + 1.0) * 0.5 * width;
        out[1] = (1.0 - cy / cw) * 0.5 * height;
        return true;
    }

    // The largest size one tile (tw × th from x0, y0) has on the target
    // anywhere in the area w × h; infinite where a corner is behind the camera.
    OrvMath::Vector2 tile_pixels(double x0, double y0, double w, double h, double tw, double th) const {
        // The pixel lengths of both tile edges are measured at all four corners of the area and
        // the largest kept, since perspective makes near tiles larger than far ones. Merging on
        // the largest size means no tile in a merged run was measured a pixel wide or more at a
        // corner.
        double sx = 0, sy = 0;
        for (double cx : {x0, x0 + w})
            for (double cy : {y0, y0 + h}) {
                double p[2], px[2], py[2];
                // Infinity compares as not below one pixel, so an area that reaches behind the
                // camera is never merged into one piece.
                if (!pixel(cx, cy, p) || !pixel(cx + tw, cy, px) || !pixel(cx, cy + th, py))
                    return {INFINITY, INFINITY};
                sx = std::max(sx, std::hypot(px[0] - p[0], px[1] - p[1]));
                sy = std::max(sy, std::hypot(py[0] - p[0], py[1] - p[1]));
            }
        return {static_cast<float>(sx), static_cast<float>(sy)};
    }

    // The tiles (in tile units from the area's origin) that can show along
    // one axis; everything when that is not known.
    std::pair<double, double> visible_x(double x0, double, double tile) const {
        if (!affine || degenerate)
            return {-INFINITY, INFINITY};
        // The box sides in tiles from the area's left edge. With 0..1920 showing, x0 = 100 and
        // 64-wide tiles this is -1.5625..28.4375; TileRun::of does the rounding and keeps the
        // result within the tiles that exist.
        return {(shown[0] - x0) / tile, (shown[2] - x0) / tile};
    }
    std::pair<double, double> visible_y(double, double y0, double tile) const {
        if (!affine || degenerate)
            return {-INFINITY, INFINITY};
        return {(shown[1] - y0) / tile, (shown[3] - y0) / tile};
    }

    Matrix m;
    double width, height;
    bool affine = false;
    bool degenerate = false;
    // Pieces along one axis at most: more tiles than that are drawn a few
    // to a piece.
    double cap = 1;
    // Origin is in pixels, the two steps in pixels per canvas unit; they are filled in for an
    // affine mapping alone.
    double origin[2] = {0, 0}, along_x[2] = {0, 0}, along_y[2] = {0, 0};
    double shown[4] = {0, 0, 0, 0};  // left, top, right, bottom on the plane
};

// The pieces of one axis of a repeat: whole tiles [first, last) in groups of
// `step`, then the fraction piece; or one merged piece over the whole extent.
struct TileRun {
    // When set, the other fields stay at their defaults and pieces() is 0, so a caller has to test
    // this before looping.
    bool merged = false;
    double first = 0, last = 0, step = 1;
    bool fraction = false;

    // Rounded up so that a shorter last group still counts: tiles 0..10 in steps of 4 make 3
    // pieces, of 4, 4 and 2. When the area lies off the target, last can fall at or below first,
    // which gives none.
    std::int64_t pieces() const {
        return last > first ? static_cast<std::int64_t>(std::ceil((last - first) / step)) : 0;
    }

    // Decides what one axis draws. `whole` and `fraction` are the two parts of extent divided by
    // tile size, `visible` is the range that shows in tiles, and it may be infinite on both sides;
    // then all whole tiles are kept.
    static TileRun of(float whole, float fraction, bool merged, std::pair<double, double> visible, double cap) {
        TileRun run;
        run.merged = merged;
        if (merged)
            return run;
        // A tile of margin on each side: the edges of the box are not exact.
        run.first = std::max(0.0, std::floor(visible.first) - 1.0);
        // With 20 whole tiles and 5.3..9.2 showing, first is 5 - 1 = 4 and last is 10 + 1 = 11, so
        // seven tiles are drawn instead of twenty. The limits 0 and whole keep the margin from
        // adding tiles the area does not have.
        run.last = std::min(static_cast<double>(whole), std::ceil(visible.second) + 1.0);
        // A thousandth of a tile or less is taken as rounding left over from the division and not
        // drawn. The piece starts at tile `whole`, so it is kept when the span from there to one
        // tile further meets the visible range, again with a tile of margin.
        run.fraction = fraction > 0.001f && static_cast<double>(whole) <= visible.second + 1.0 &&
                       static_cast<double>(whole) + 1.0 >= visible.first - 1.0;
        // 5000 tiles under a cap of 1000 give a step of 5. Each piece then carries one copy of the
        // tile's texture stretched over its group, trading detail for a bounded number of calls.
        if (run.last - run.first > cap)
            run.step = std::ceil((run.last - run.first) / cap);
        return run;
    }
};

}  // namespace

// ---- rectangles ----

QuadStyle MediaRenderer::aligned_style(float x, float y, float w, float h, int border) const {
    // The align is a share of the shape's own size taken off the position: at 0 x is the left
    // edge, at 0.5 the centre, so x = 100 and w = 40 start at 80. Fields not set here keep
    // QuadStyle's defaults, which callers may then override.
    QuadStyle q;
    q.x = x - top().draw_align[0] * w;
    q.y = y - top().draw_align[1] * h;
    q.width = w;
    q.height = h;
    q.border = border;
    return q;
}

void MediaRenderer::draw_rect(float x, float y, float w, float h, int border) {
    if (!immediate)
        return;
    const QuadStyle q = aligned_style(x, y, w, h, border);
    immediate->draw_rect(&q);
}

void MediaRenderer::draw_rect_outline(float x, float y, float w, float h, int border) {
    if (!immediate)
        return;
    const QuadStyle q = aligned_style(x, y, w, h, border);
    immediate->draw_rect_outline(&q);
}

// The fractions a1 to a4 fill colours 0 to 3 in that order, each white with its own alpha; values
// outside 0..1 are clamped on the way.
void MediaRenderer::draw_rect_fade(float x, float y, float w, float h, float a1, float a2, float a3, float a4,
                                   int border) {
    if (!immediate)
        return;
    QuadStyle q = aligned_style(x, y, w, h, border);
    const float alphas[4] = {a1, a2, a3, a4};
    for (int i = 0; i < 4; ++i)
        q.colors[i] = white_with_alpha(alphas[i]);
    immediate->draw_rect(&q);
}

void MediaRenderer::draw_rect_outline_fade(float x, float y, float w, float h, float a1, float a2, float a3, float a4,
                                           int border) {
    if (!immediate)
        return;
    QuadStyle q = aligned_style(x, y, w, h, border);
    const float alphas[4] = {a1, a2, a3, a4};
    for (int i = 0; i < 4; ++i)
        q.colors[i] = white_with_alpha(alphas[i]);
    immediate->draw_rect_outline(&q);
}

void MediaRenderer::draw_rect_scrolling(float x, float y, float w, float h, float su, float sv) {
    if (!immediate)
        return;
    const float tw = static_cast<float>(top().texture_width), th = static_cast<float>(top().texture_height);
    const float ax = top().draw_align[0], ay = top().draw_align[1];
    // The texture coordinates span w / tw, so one texel covers one canvas unit however large the
    // rectangle is. su and sv are fractions of the texture, not texels: with a 256-wide texture, w
    // = 512 and su = 0.25 give u from 0.25 to 2.25. Going past 1 relies on the sampler repeating.
    immediate->draw_tile(x - ax * w, y - ay * h, w, h, su, sv, w / tw + su, h / th + sv);
}

void MediaRenderer::draw_texture(float x, float y) {
    if (!immediate)
        return;
    const float tw = static_cast<float>(top().texture_width), th = static_cast<float>(top().texture_height);
    // Drawn at the texture's own size, which is also the size the align is taken from.
    immediate->draw_texture(x - top().draw_align[0] * tw, y - top().draw_align[1] * th, tw, th);
}

// ---- tiles ----

// Without a texture (0 × 0) the coordinates are not finite; nothing else happens.
void MediaRenderer::cell_coordinates(float column, float row, float columns, float rows, float cell,
                                     float out[4]) const {
    // Writes left, top, right, bottom as fractions of the top canvas's texture. Column 2, one
    // column wide, in 32-texel cells of a 256-wide texture gives 64 / 256 = 0.25 to 96 / 256 =
    // 0.375. Columns and rows may be fractional, which draw_tile_3x1 uses to cut a tile.
    const float tw = static_cast<float>(top().texture_width), th = static_cast<float>(top().texture_height);
    out[0] = column * cell / tw;
    out[1] = row * cell / th;
    out[2] = (column + columns) * cell / tw;
    out[3] = (row + rows) * cell / th;
}

void MediaRenderer::draw_tile(float x, float y, float column, float row, float columns, float rows, float cell) {
    if (!immediate)
        return;
    float uv[4];
    cell_coordinates(column, row, columns, rows, cell, uv);
    // The tile's size on the canvas is its size in texels, so it is not scaled before the canvas
    // transform; draw_tile_stretched is the call for any other size.
    const float w = columns * cell, h = rows * cell;
    immediate->draw_tile(x - top().draw_align[0] * w, y - top().draw_align[1] * h, w, h, uv[0], uv[1], uv[2], uv[3]);
}

void MediaRenderer::draw_tile_mirrored(float x, float y, float column, float row, float columns, float rows,
                                       float cell) {
    if (!immediate)
        return;
    float uv[4];
    cell_coordinates(column, row, columns, rows, cell, uv);
    const float w = columns * cell, h = rows * cell;
    // Swapping left and right u mirrors the picture while the rectangle, and with it the align,
    // stays where draw_tile would put it.
    immediate->draw_tile(x - top().draw_align[0] * w, y - top().draw_align[1] * h, w, h, uv[2], uv[1], uv[0], uv[3]);
}

void MediaRenderer::draw_tile_stretched(float x, float y, float w, float h, float column, float row, float columns,
                                        float rows, float cell, float inset) {
    if (!immediate)
        return;
    const float tw = static_cast<float>(top().texture_width), th = static_cast<float>(top().texture_height);
    QuadStyle q = aligned_style(x, y, w, h, 0);
    // The inset moves all four texture edges inwards by that many texels, which keeps filtering
    // from picking up the neighbouring cell. Column 2, one column of 32 texels with inset 0.5,
    // samples 64.5 to 95.5. The rectangle itself does not shrink.
    q.tex_left = (column * cell + inset) / tw;
    q.tex_top = (row * cell + inset) / th;
    q.tex_right = ((column + columns) * cell - inset) / tw;
    q.tex_bottom = ((row + rows) * cell - inset) / th;
    // This goes through the style call, whose colours are part of the style, so the top canvas's
    // vertex colours have to be copied in here.
    for (int i = 0; i < 4; ++i)
        q.colors[i] = top().vertex_colours[i];
    immediate->draw_rect(&q);
}

void MediaRenderer::draw_tile_repeat(float x, float y, float w, float h, float column, float row, float columns,
                                     float rows, float cell) {
    if (!immediate)
        return;
    float uv[4];
    cell_coordinates(column, row, columns, rows, cell, uv);
    const float W = columns * cell, H = rows * cell;
    // Negated comparisons reject NaN along with zero and negative tile sizes. Without this the
    // counts below would be infinite or NaN and could not be turned into a number of pieces.
    if (!(W > 0) || !(H > 0) || !std::isfinite(w / W) || !std::isfinite(h / H))
        return;  // no tile of a size to repeat
    const float x0 = x - top().draw_align[0] * w, y0 = y - top().draw_align[1] * h;
    // w = 100 with 32-wide tiles gives 3.125: three whole tiles and a piece of 0.125 · 32 = 4
    // units.
    const float nx = w / W, ny = h / H;
    const float whole_x = std::trunc(nx), whole_y = std::trunc(ny);
    const float fx = nx - whole_x, fy = ny - whole_y;

    // One call draws no more than can show on the target: a tile smaller
    // than a pixel across is one piece over the whole extent (sampling the
    // tile's middle, as each pixel would), and pieces off the target are
    // left out.
    const TargetMapping map(transform(), view_projection, target_size());
    // Each axis is judged by itself, so a tile that is thin across but tall can be merged across
    // and still be repeated downwards.
    const OrvMath::Vector2 size = map.tile_pixels(x0, y0, w, h, W, H);
    const TileRun across = TileRun::of(whole_x, fx, size.x < 1.0f, map.visible_x(x0, y0, W), map.cap);
    const TileRun down = TileRun::of(whole_y, fy, size.y < 1.0f, map.visible_y(x0, y0, H), map.cap);
    if (map.degenerate)
        return;  // the plane is seen edge-on: nothing of it shows
    // Using the same coordinate at both ends makes the merged piece constant along that axis.
    const float u_middle = (uv[0] + uv[2]) * 0.5f, v_middle = (uv[1] + uv[3]) * 0.5f;

    // One row of pieces, `height` high from ty, with the rows' v coordinates.
    const auto draw_row = [&](float ty, float height, float v0, float v1) {
        // The merged piece spans all of w, so it already contains the fraction piece and the loop
        // must not run as well.
        if (across.merged) {
            immediate->draw_tile(x0, ty, w, height, u_middle, v0, u_middle, v1);
            return;
        }
        for (std::int64_t k = 0; k < across.pieces(); ++k) {
            // The position is computed from the index in double rather than added up in float, so
            // errors do not build up over a long run and neighbouring pieces meet.
            const double i = across.first + static_cast<double>(k) * across.step;
            // The last group may hold fewer tiles than step and is drawn that much narrower, so
            // the run ends exactly at across.last.
            const float count = static_cast<float>(std::min(across.step, across.last - i));
            immediate->draw_tile(x0 + static_cast<float>(i) * W, ty, count * W, height, uv[0], v0, uv[2], v1);
        }
        // Width and texture range are cut by the same share, so the last tile is cropped and not
        // squeezed: with fx = 0.125 an eighth of the tile is shown at its normal scale.
        if (across.fraction)
            immediate->draw_tile(x0 + whole_x * W, ty, fx * W, height, uv[0], v0, uv[0] + (uv[2] - uv[0]) * fx, v1);
    };
    // As across, one row over the full height replaces both the whole rows and the fraction row,
    // hence the return.
    if (down.merged) {
        draw_row(y0, h, v_middle, v_middle);
        return;
    }
    for (std::int64_t k = 0; k < down.pieces(); ++k) {
        const double j = down.first + static_cast<double>(k) * down.step;
        const float count = static_cast<float>(std::min(down.step, down.last - j));
        draw_row(y0 + static_cast<float>(j) * H, count * H, uv[1], uv[3]);
    }
    if (down.fraction)
        immediate->draw_tile(x0, y0 + whole_y * H, w, fy * H, uv[0], uv[1], uv[2], uv[1] + (uv[3] - uv[1]) * fy);
}

void MediaRenderer::draw_tile_3x3(float x, float y, float w, float h, float column, float row, float columns,
                                  float rows, float cell) {
    if (!immediate)
        return;
    const float s = cell;
    // Inclusive indices of the last cell: column 4 with 3 columns ends at column 6.
    const float last_column = column + columns - 1, last_row = row + rows - 1;
    draw_tile(x, y, column, row, 1, 1, cell);
    draw_tile(x + w - s, y, last_column, row, 1, 1, cell);
    draw_tile(x, y + h - s, column, last_row, 1, 1, cell);
    draw_tile(x + w - s, y + h - s, last_column, last_row, 1, 1, cell);
    // The corners keep their cell size and the rest is stretched between them. In a 100 × 50 panel
    // with 16-unit cells the top and bottom edges are 68 wide, the sides 18 high and the centre 68
    // × 18, each taken from the cells left after the outer ones are removed.
    draw_tile_stretched(x + s, y, w - 2 * s, s, column + 1, row, columns - 2, 1, cell, 0);
    draw_tile_stretched(x + s, y + h - s, w - 2 * s, s, column + 1, last_row, columns - 2, 1, cell, 0);
    draw_tile_stretched(x, y + s, s, h - 2 * s, column, row + 1, 1, rows - 2, cell, 0);
    draw_tile_stretched(x + w - s, y + s, s, h - 2 * s, last_column, row + 1, 1, rows - 2, cell, 0);
    draw_tile_stretched(x + s, y + s, w - 2 * s, h - 2 * s, column + 1, row + 1, columns - 2, rows - 2, cell, 0);
}

void MediaRenderer::draw_tile_3x3_repeat(float x, float y, float w, float h, float column, float row, float columns,
                                         float rows, float cell) {
    if (!immediate)
        return;
    const float s = cell;
    const float last_column = column + columns - 1, last_row = row + rows - 1;
    draw_tile(x, y, column, row, 1, 1, cell);
    draw_tile(x + w - s, y, last_column, row, 1, 1, cell);
    draw_tile(x, y + h - s, column, last_row, 1, 1, cell);
    draw_tile(x + w - s, y + h - s, last_column, last_row, 1, 1, cell);
    // Here the top and bottom edges repeat their tiles, while the sides and the centre are
    // stretched as in draw_tile_3x3. With columns = 2 the middle tile has no width and
    // draw_tile_repeat returns without drawing, leaving these two edges empty.
    draw_tile_repeat(x + s, y, w - 2 * s, s, column + 1, row, columns - 2, 1, cell);
    draw_tile_repeat(x + s, y + h - s, w - 2 * s, s, column + 1, last_row, columns - 2, 1, cell);
    draw_tile_stretched(x, y + s, s, h - 2 * s, column, row + 1, 1, rows - 2, cell, 0);
    draw_tile_stretched(x + w - s, y + s, s, h - 2 * s, last_column, row + 1, 1, rows - 2, cell, 0);
    draw_tile_stretched(x + s, y + s, w - 2 * s, h - 2 * s, column + 1, row + 1, columns - 2, rows - 2, cell, 0);
}

void MediaRenderer::draw_tile_3x1(float x, float y, float w, float h, float column, float row, float columns,
                                  float rows, float cell, float pad_x, float pad_y) {
    if (!immediate)
        return;
    // A reference to the live canvas, whose align is changed below and read by the calls that
    // follow. Anyone adding a return further down has to put the saved align back first, or later
    // drawing on this canvas loses it.
    Canvas& t = top();
    const float ax = t.draw_align[0], ay = t.draw_align[1];
    // The align is taken from the size without padding; the padding then grows the bar equally on
    // both sides.
    const float x0 = x - ax * w - pad_x, y0 = y - ay * h - pad_y;
    const float W = w + 2 * pad_x, H = h + 2 * pad_y;
    // The align applies once, to the whole bar.
    t.draw_align[0] = t.draw_align[1] = 0;
    draw_tile_stretched(x0, y0, cell, H, column, row, 1, rows, cell, 0);
    draw_tile_stretched(x0 + W - cell, y0, cell, H, column + columns - 1, row, 1, rows, cell, 0);
    const float M = W - 2 * cell;
    // Five columns of 16 have a middle of 48 units. If 40 are free, cell_coordinates is asked for
    // 40 / 16 = 2.5 columns and the right part is cut off; if 48 or more are free, the middle is
    // stretched to fill them.
    if ((columns - 2) * cell > M) {
        // Cut rather than squeezed: the middle shows M / cell columns.
        float uv[4];
        cell_coordinates(column + 1, row, M / cell, rows, cell, uv);
        immediate->draw_tile(x0 + cell, y0, M, rows * cell, uv[0], uv[1], uv[2], uv[3]);
    } else {
        draw_tile_stretched(x0 + cell, y0, M, H, column + 1, row, columns - 2, rows, cell, 0);
    }
    t.draw_align[0] = ax;
    t.draw_align[1] = ay;
}

// ---- guide shapes ----

void MediaRenderer::draw_line(float x1, float y1, float z1, float x2, float y2, float z2) {
    // The guide shapes take their coordinates as given: the top canvas's align is not applied to
    // them, unlike the rectangles and tiles above. Without a drawer they do nothing.
    if (immediate)
        immediate->draw_line(x1, y1, z1, x2, y2, z2);
}

void MediaRenderer::draw_line_flat(float x1, float y1, float z1, float w1, float x2, float y2, float z2, float w2,
                                   float inset1, float inset2) {
    if (immediate)
        immediate->draw_line_flat(x1, y1, z1, w1, x2, y2, z2, w2, inset1, inset2);
}

void MediaRenderer::draw_line_curved_flat(float x1, float y1, float z1, float w1, float x2, float y2, float z2,
                                          float w2, float unused1, float unused2) {
    if (immediate)
        immediate->draw_line_curved_flat(x1, y1, z1, w1, x2, y2, z2, w2, unused1, unused2);
}

void MediaRenderer::draw_corner(float x, float y, float z, float w, float d) {
    if (immediate)
        immediate->draw_corner(x, y, z, w, d);
}

void MediaRenderer::draw_circle(float x, float y, float z, float radius) {
    if (immediate)
        immediate->draw_circle(x, y, z, radius);
}

void MediaRenderer::draw_circle_flat(float x, float y, float z, float radius, float width, float unused, float dashed) {
    if (immediate)
        immediate->draw_circle_flat(x, y, z, radius, width, unused, dashed);
}

void MediaRenderer::draw_grid(float size, int divisions) {
    if (immediate)
        immediate->draw_grid(size, divisions);
}

void MediaRenderer::draw_pie_chart(float x, float y, float radius, float fraction, float fade) {
    if (immediate)
        immediate->draw_pie(x, y, radius, fraction, fade);
}

void MediaRenderer::draw_plane(float x, float y, float z, float w, float d) {
    if (immediate)
        immediate->draw_plane(x, y, z, w, d);
}

void MediaRenderer::draw_plane_outline(float x, float y, float z, float w, float d) {
    if (immediate)
        immediate->draw_plane_outline(x, y, z, w, d);
}

void MediaRenderer::draw_wall(float x1, float y1, float z1, float x2, float y2, float z2, float height) {
    if (immediate)
        immediate->draw_wall(x1, y1, z1, x2, y2, z2, height);
}

void MediaRenderer::draw_wall_fade(float x1, float y1, float z1, float x2, float y2, float z2, float height1,
                                   float height2, float alpha1, float alpha2) {
    if (immediate)
        immediate->draw_wall_fade(x1, y1, z1, x2, y2, z2, height1, height2, alpha1, alpha2);
}

void MediaRenderer::draw_wall_circle(float x, float y, float z, float radius, float height) {
    if (immediate)
        immediate->draw_wall_circle(x, y, z, radius, height);
}

void MediaRenderer::draw_cube(float x, float y, float z, float sx, float sy, float sz) {
    if (immediate)
        immediate->draw_cube(x, y, z, sx, sy, sz);
}

// ---- models, quads, video ----

void MediaRenderer::set_draw_model(const std::string& key) {
    if (!immediate)
        return;
    if (!resources) {
        // Clearing rather than returning early keeps a model set by an earlier call from being
        // drawn in place of the one asked for.
        immediate->set_draw_model(nullptr);
        return;
    }
    ResourceOptions options;
    options.mode = 3;  // persistent
    // The cast gives null both when nothing was returned and when the key names another kind of
    // resource, so the test below covers both.
    auto* model = dynamic_cast<MeshModel*>(resources->get_resource(key, options));
    // Until the model is ready the drawer's model is cleared, so a script has to call this again
    // later to get it. The first part alone is set. The drawer receives the address of data inside
    // the model, which has to stay valid for as long as the drawer uses it.
    if (model && model->is_ready() && !model->parts.empty())
        immediate->set_draw_model(&model->parts[0].draw);
    else
        immediate->set_draw_model(nullptr);
}

void MediaRenderer::clear_draw_model() {
    if (immediate)
        immediate->set_draw_model(nullptr);
}

void MediaRenderer::draw_model() {
    if (immediate)
        immediate->draw_model();
}

void MediaRenderer::draw_quad(const Vector3& a, const Vector3& b, const Vector3& c, const Vector3& d) {
    draw_quad_fade(a, b, c, d, 1, 1, 1, 1);
}

void MediaRenderer::draw_quad_fade(const Vector3& a, const Vector3& b, const Vector3& c, const Vector3& d, float a1,
                                   float a2, float a3, float a4) {
    if (!immediate)
        return;
    // Two triangles, a-b-c and c-b-d, sharing the edge b-c, so d is the corner opposite a. Corners
    // given in order round the outline would cross over; they go row by row: a and b on one side,
    // c and d on the other.
    const Vector3* corners[6] = {&a, &b, &c, &c, &b, &d};
    const float uv[6][2] = {{0, 0}, {1, 0}, {0, 1}, {0, 1}, {1, 0}, {1, 1}};
    // The alphas do go round the outline, a, b, d, c, so the third belongs to d and the fourth to
    // c. The repeated corners must carry the same value in both triangles, or a seam would show
    // along b-c.
    const float alphas[6] = {a1, a2, a4, a4, a2, a3};  // a1@a, a2@b, a3@d, a4@c
    float positions[18], texcoords[12], normals[18], colours[24];
    for (int i = 0; i < 6; ++i) {
        positions[i * 3] = corners[i]->x;
        positions[i * 3 + 1] = corners[i]->y;
        positions[i * 3 + 2] = corners[i]->z;
        texcoords[i * 2] = uv[i][0];
        texcoords[i * 2 + 1] = uv[i][1];
        // The normal points along +y whatever way the quad faces, so it is not computed from the
        // corners.
        normals[i * 3] = 0;
        normals[i * 3 + 1] = 1;
        normals[i * 3 + 2] = 0;
        colours[i * 4] = colours[i * 4 + 1] = colours[i * 4 + 2] = 1;
        colours[i * 4 + 3] = alphas[i];
    }
    // The block refers to the local arrays above, which end with this function; it must not be
    // kept beyond the call.
    OrvRenderer::VertexBlock block;
    block.positions = positions;
    block.texcoords = texcoords;
    block.normals = normals;
    block.colors = colours;
    block.count = 6;
    immediate->draw_vertex_block(&block);
}

// A video's id sets its fade-out flag; any other id changes nothing.
void MediaRenderer::set_video_fade_out(unsigned int id) {
    // A null manager, an unknown id and an id of another kind of resource all end as a null cast.
    if (auto* video = dynamic_cast<Video*>(resources ? resources->find_resource_by_id(id) : nullptr))
        video->fade_out();
}

// ---- the queue for drawing later ----

void MediaRenderer::flush_render_queue() {
    if (immediate)
        immediate->flush();
}

void MediaRenderer::begin_draw_later() {
    if (!immediate)
        return;
    // What is already waiting is sent out under the mode it was queued in, before the mode changes
    // for the draws that follow.
    immediate->flush();
    immediate->set_queue_mode(2);
}

void MediaRenderer::end_draw_later() {
    // There is no flush here: going back to mode 0 leaves the postponed draws for draw_later() to
    // send.
    if (immediate)
        immediate->set_queue_mode(0);
}

void MediaRenderer::draw_later() {
    if (!immediate)
        return;
    // Two flushes in a fixed order, first under mode 0 and then under mode 2, so ordinary draws
    // come before the postponed ones. Mode 0 is set again at the end so that later drawing is not
    // postponed by accident.
    immediate->set_queue_mode(0);
    immediate->flush();
    immediate->set_queue_mode(2);
    immediate->flush();
    immediate->set_queue_mode(0);
}

// ---- mouse and overlap tests ----

OrvMath::Vector2 MediaRenderer::mouse_in_canvas() const {
    const Matrix& P = inverse_view_projection;
    // Mouse position to clip space and back through the camera in one step, reading just the scale
    // and offset entries, so it fits a camera without rotation or perspective. For a plain
    // 1920-wide canvas both entries are 960, and mouse_x = 480 gives 2 · 960 / 1920 · 480 + 960 -
    // 960 = 480.
    const float px = (2 * std::fabs(P.m[0][0]) / canvas_width) * mouse_x + P.m[3][0] - P.m[0][0];
    // The signs differ from x because clip y runs upwards: the entry is negative for a canvas with
    // y down, e.g. -540 with offset 540 at height 1080, and the two cancel.
    const float py = (2 * std::fabs(P.m[1][1]) / canvas_height) * mouse_y + P.m[3][1] + P.m[1][1];
    // Undoes the top canvas's transform, so the result can be compared with the same coordinates a
    // script draws with.
    const Vector3 l = OrvMath::transform_coord(Vector3{px, py, 0}, inverse_or_identity(transform()));
    return {l.x, l.y};
}

bool MediaRenderer::mouse_inside(float x, float y, float w, float h) const {
    if (interaction_blocked)
        return false;
    const OrvMath::Vector2 l = mouse_in_canvas();
    // The left and top edges belong to the box, the right and bottom ones do not, so of two boxes
    // side by side just one reports the mouse.
    return x <= l.x && l.x < x + w && y <= l.y && l.y < y + h;
}

MediaRenderer::MouseTest MediaRenderer::mouse_inside_with_align(float x, float y, float w, float h) const {
    MouseTest out;
    if (interaction_blocked)
        return out;
    const OrvMath::Vector2 l = mouse_in_canvas();
    // Moving the mouse by the align is the same as moving the box the other way, as aligned_style
    // does. With x = 100, w = 40 and align 0.5 the box is drawn at 80..120; a mouse at 85 becomes
    // 105, inside 100..140.
    const float lx = l.x + top().draw_align[0] * w, ly = l.y + top().draw_align[1] * h;
    out.inside = x <= lx && lx < x + w && y <= ly && ly < y + h;
    if (!out.inside)
        return out;
    // The factors are 1 at the centre and fall with the distance from it, measured against the
    // centre's coordinate and not the half size. For x = 100 and w = 40 the centre is 120, and lx
    // = 105 gives (120 - 15) / 120 = 0.875.
    const float cx = x + w / 2, cy = y + h / 2;
    // A centre at 0 gives the factor 0, not a division by it.
    out.fx = cx != 0 ? (cx - std::fabs(lx - cx)) / cx : 0.0f;
    out.fy = cy != 0 ? (cy - std::fabs(ly - cy)) / cy : 0.0f;
    return out;
}

bool MediaRenderer::is_touching(float x1, float y1, float w1, float h1, float x2, float y2, float w2, float h2) {
    // Boxes overlap when, on both axes, their centres are no further apart than half the sum of
    // their sizes. Shared edges count: 0..10 and 10..20 have centres 10 apart, minus 10 is 0, so
    // they touch.
    return std::fabs((x1 + w1 / 2) - (x2 + w2 / 2)) - (w2 / 2 + w1 / 2) <= 0 &&
           std::fabs((y1 + h1 / 2) - (y2 + h2 / 2)) - (h2 / 2 + h1 / 2) <= 0;
}

OrvMath::Vector2 MediaRenderer::viewport_position(float x, float y, float z, float ox, float oy, float oz) const {
    Vector3 p{x, y, z};
    if (std::fabs(ox * oz + oy) > 0.0001f)
        p += OrvMath::transform_normal(Vector3{ox, oy, oz}, yaw_matrix);
    const Vector3 q = OrvMath::transform_coord(p, transform());
    // The full four-component transform is used here because w is needed for the division below.
    const OrvMath::Vector4 r = OrvMath::transform(OrvMath::Vector4{q.x, q.y, q.z, 1.0f}, view_projection);
    // The result is in canvas units, not target pixels, with y turned to run downwards: a point in
    // the middle of clip space comes out at (960, 540) on a 1920 × 1080 canvas.
    return {((r.x / r.w + 1) * 0.5f) * canvas_width, (1 - (r.y / r.w + 1) * 0.5f) * canvas_height};
}

}  // namespace OrvEngine
