// The immediate drawing interface for scripts: a stack of canvases over the
// renderer's immediate drawer, positions in a virtual 1920 × 1080 screen, and
// the camera matrices for 3D drawing and picking. The scripts' names for it
// read their arguments in lua/MediaFunctions.cpp.
//
// Each canvas carries a transform (local × base, row vectors) and the
// drawing state (colour, texture, scissor, depth offset, alignment) that a
// pop re-sends to the drawer; a push sends nothing, and text puts the
// canvas's texture back after its glyphs. Scenes frame every pass with set_camera, begin, the script's
// drawing, the drawer's end and reset_canvas. The stack and camera are in MediaRenderer.cpp, transforms,
// setters and queries in MediaRendererState.cpp, the drawing operations and
// mouse tests in MediaRendererShapes.cpp, the text in MediaRendererText.cpp.
//
// Main thread only. Without an immediate drawer (a renderer library that
// gives none) every drawing operation does nothing and every query answers.
#pragma once

#include "core/EngineSystems.h"
#include "render/TextLayout.h"
#include "scene/SceneCanvas.h"

#include "OrvMath/Math.h"
#include "OrvRenderer/IntermediateRendererConnector.h"
#include "OrvRenderer/RendererConnector.h"

#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace OrvUtility {
class Camera;
}
namespace OrvFont {
struct GlyphSet;
}

namespace OrvEngine {

class Renderer;
class Resource;
class ResourceFactory;

// One quad as the immediate drawer takes it; the defaults are the plain,
// untextured white quad (texture coordinates 0, 0 to 1, 1, white corners,
// no border). The four factors are never changed by the drawing operations.
struct QuadStyle : OrvRenderer::QuadRecord {
    float factors[4] = {1.0f, 1.0f, 1.0f, 1.0f};
};

// One entry of the canvas stack; a pushed canvas starts as a copy of its parent.
struct Canvas {
    Matrix local = Matrix::identity();         // transforms added while this is the top
    Matrix parent_local = Matrix::identity();  // the parent's local at the push
    Matrix base = Matrix::identity();          // parent.local × parent.base at the push
    std::int32_t extra_pops = 0;               // further canvases one pop removes
    float blend_alpha = 1.0f;
    float alpha_solid = 0.0f;
    bool scissor_enabled = false;
    float scissor[4] = {0, 0, 0, 0};  // left, top, right, bottom in pixels
    float draw_align[2] = {0, 0};
    float colour[4] = {1, 1, 1, 1};
    float depth_offset = 0.0f;
    std::uint32_t vertex_colours[4] = {0xFFFFFFFF, 0xFFFFFFFF, 0xFFFFFFFF, 0xFFFFFFFF};
    std::uint32_t texture_id = 0;
    std::uint32_t texture_width = 0;
    std::uint32_t texture_height = 0;
    float texture_scale[2] = {1.0f, 1.0f};
    float texture_alpha = 1.0f;
    std::uint32_t font_id = 0;
    std::uint32_t font_texture_id = 0;
    float text_size = 32.0f;
    float text_spacing[2] = {4.0f, 0.0f};
    float text_align[2] = {0, 0};
    std::uint32_t text_colour = 0xFFFFFFFF;
    std::uint32_t text_shade = 0xDDDDDDFF;
    const OrvFont::GlyphSet* glyph_set = nullptr;
    float scaled_ratio[2] = {0, 0};
};

class Texture;

class MediaRenderer final : public SceneCanvas {
public:
    static constexpr std::size_t max_canvases = 127;

    // Keeps the three systems and the renderer's immediate drawer; sends
    // nothing to the renderer.
    explicit MediaRenderer(const EngineSystems& systems);
    MediaRenderer(const MediaRenderer&) = delete;
    MediaRenderer& operator=(const MediaRenderer&) = delete;

    // ---- the stack (MediaRenderer.cpp) ----
    // One default canvas; sends nothing.
    void reset_canvas() override;
    // The drawer's begin, then a push.
    void begin() override;
    // A copy of the top canvas; nothing at 127 canvases. Sends nothing.
    void push();
    // Removes the top (and its extra levels) and restores the new top's
    // state; nothing with one canvas left.
    void pop();
    // A scaled and translated pair of canvases that one pop removes (nothing
    // pushed at 126 canvases); the ratio either way.
    OrvMath::Vector2 push_scaled_canvas(float x, float y);
    // Camera block as constant buffer 0; keeps the camera's matrices for 3D
    // drawing and picking.
    void set_camera(const OrvUtility::Camera& camera) override;

    // Text (MediaRendererText.cpp). Text in UTF-8 draws one glyph a
    // character (see text_glyph_codes); any other text one glyph a byte.
    // Without a
    // Ready font (no glyph set) or its atlas texture nothing is drawn and
    // the results are zeros.
    // A font by resource id, or by key (loaded when needed); no font, or
    // one not Ready, leaves no font set.
    void set_text_font_id(std::uint32_t id);
    void use_font(const std::string& key);
    void clear_text_font();
    // Only while a Ready font is set.
    void set_text_size(float size);
    void set_text_align(float x, float y);
    void set_text_spacing(float x, float y);
    // 0 selects the warm text colours; any other value changes nothing.
    void set_text_color(int flag);
    // A line at (x, y): (width, height). The shaded forms draw a shadow 2
    // left and 2 down first.
    std::pair<float, float> draw_text(std::string_view text, float x, float y);
    std::pair<float, float> draw_text_shaded(std::string_view text, float x, float y);
    // An area of w × h with its top left at (x, y): the drawn block.
    TextBlock draw_text_area(std::string_view text, float x, float y, float w, float h);
    TextBlock draw_text_area_shaded(std::string_view text, float x, float y, float w, float h);

    // One line; (width, height).
    std::pair<float, float> draw_text_line(std::string_view text, const TextPlacement& placement);
    // A paragraph broken into lines within the placement's width, with its
    // colour tags; the drawn block.
    TextBlock layout_text_area(std::string_view text, const TextPlacement& placement);
    // The text as one line: (width, scaled line height); zeros without a glyph set.
    std::pair<float, float> measure_text_line(std::string_view text) const;

    // ---- transforms, state and queries (MediaRendererState.cpp) ----
    void set_identity();
    void add_translation(float x, float y, float z);
    void add_scaling(float x, float y, float z);
    void add_rotation_x(float angle);
    void add_rotation_y(float angle);
    void add_rotation_z(float angle);
    // Turns the canvas's +z towards the camera position from the point.
    void add_rotation_towards_viewport(float x, float y, float z);
    // Turns the canvas's plane to face along the normal.
    void add_rotation_normal(float x, float y, float z);
    void add_transformation(const Matrix& matrix);

    void set_scissor_rect(float x, float y, float w, float h);
    // The texture of a resource id; a video advances to its clock and shows
    // its current frame. An id of neither changes nothing.
    void set_texture_id(std::uint32_t id);
    // The texture of a key (loaded when needed); a key of no texture
    // changes nothing.
    void set_texture_key(const std::string& key);
    // Null binds none.
    void set_texture_resource(Texture* texture);
    void set_texture_scale(float u, float v);
    void set_texture_alpha(float alpha);
    void set_alpha_solid(float value);
    void set_depth_offset(float offset);
    // The colour, sent with its alpha times the blend alpha.
    void set_blend_color(float r, float g, float b, float a);
    void set_blend_alpha(float alpha);
    // One corner alpha each, clamped to 0..1.
    void set_blend_vertex(int a1, int a2, int a3, int a4);
    void set_draw_align(float x, float y);
    void set_canvas_scale(float scale) { canvas_scale = scale; }
    void set_text_scale(float scale) { text_scale = scale; }
    // < 0 toggles; otherwise hidden = mode > 0.
    void hide_canvas_elements(int mode);
    bool is_canvas_hidden() { return hidden; }
    void prevent_further_interaction(bool flag) override { interaction_blocked = flag; }

    // The position queries: the virtual screen fitted to the back buffer,
    // and points through the transform in force and back.
    OrvMath::Vector2 canvas_ratio() const { return scaled_ratio(1.5f, 0.5f); }
    OrvMath::Vector2 absolute_position(float x, float y) const;
    OrvMath::Vector2 relative_position(float x, float y) const;
    // The back buffer's size; 1920 × 1080 when it has none (the server, a
    // window not yet open).
    OrvMath::Vector2 target_size() const;

    // ---- drawing (MediaRendererShapes.cpp) ----
    void draw_rect(float x, float y, float w, float h, int border);
    void draw_rect_outline(float x, float y, float w, float h, int border);
    void draw_rect_fade(float x, float y, float w, float h, float a1, float a2, float a3, float a4, int border);
    void draw_rect_outline_fade(float x, float y, float w, float h, float a1, float a2, float a3, float a4, int border);
    void draw_rect_scrolling(float x, float y, float w, float h, float su, float sv);
    void draw_texture(float x, float y);
    void draw_tile(float x, float y, float column, float row, float columns, float rows, float cell);
    void draw_tile_mirrored(float x, float y, float column, float row, float columns, float rows, float cell);
    void draw_tile_stretched(float x, float y, float w, float h, float column, float row, float columns, float rows,
                             float cell, float inset);
    void draw_tile_repeat(float x, float y, float w, float h, float column, float row, float columns, float rows,
                          float cell);
    void draw_tile_3x3(float x, float y, float w, float h, float column, float row, float columns, float rows,
                       float cell);
    void draw_tile_3x3_repeat(float x, float y, float w, float h, float column, float row, float columns, float rows,
                              float cell);
    void draw_tile_3x1(float x, float y, float w, float h, float column, float row, float columns, float rows,
                       float cell, float pad_x, float pad_y);

    void draw_line(float x1, float y1, float z1, float x2, float y2, float z2);
    void draw_line_flat(float x1, float y1, float z1, float w1, float x2, float y2, float z2, float w2, float inset1,
                        float inset2);
    void draw_line_curved_flat(float x1, float y1, float z1, float w1, float x2, float y2, float z2, float w2,
                               float unused1, float unused2);
    void draw_corner(float x, float y, float z, float w, float d);
    void draw_circle(float x, float y, float z, float radius);
    void draw_circle_flat(float x, float y, float z, float radius, float width, float unused, float dashed);
    void draw_grid(float size, int divisions);
    void draw_pie_chart(float x, float y, float radius, float fraction, float fade);
    void draw_plane(float x, float y, float z, float w, float d);
    void draw_plane_outline(float x, float y, float z, float w, float d);
    void draw_wall(float x1, float y1, float z1, float x2, float y2, float z2, float height);
    void draw_wall_fade(float x1, float y1, float z1, float x2, float y2, float z2, float height1, float height2,
                        float alpha1, float alpha2);
    void draw_wall_circle(float x, float y, float z, float radius, float height);
    void draw_cube(float x, float y, float z, float sx, float sy, float sz);

    // A model by key; models that are not Ready with parts leave the selection.
    void set_draw_model(const std::string& key);
    void clear_draw_model();
    void draw_model();
    // Corners a (top-left), b (top-right), c (bottom-left), d (bottom-right).
    void draw_quad(const Vector3& a, const Vector3& b, const Vector3& c, const Vector3& d);
    // Alphas a1 at a, a2 at b, a3 at d, a4 at c.
    void draw_quad_fade(const Vector3& a, const Vector3& b, const Vector3& c, const Vector3& d, float a1, float a2,
                        float a3, float a4);
    void set_video_fade_out(unsigned int id);

    void flush_render_queue();
    void begin_draw_later();
    void end_draw_later();
    void draw_later();

    bool is_touching(float x1, float y1, float w1, float h1, float x2, float y2, float w2, float h2);

    // The mouse and projection queries.
    struct MouseTest {
        bool inside = false;
        float fx = 0, fy = 0;
    };
    bool mouse_inside(float x, float y, float w, float h) const;
    // Not tested (answers outside) while interaction is blocked.
    MouseTest mouse_inside_with_align(float x, float y, float w, float h) const;
    OrvMath::Vector2 viewport_position(float x, float y, float z, float ox, float oy, float oz) const;

    Canvas& top() { return canvases.back(); }
    const Canvas& top() const { return canvases.back(); }
    // Null when the renderer has no immediate drawer.
    OrvRenderer::IntermediateRendererConnector* get_immediate() const override { return immediate; }
    float top_blend_alpha() const override { return top().blend_alpha; }
    OrvMath::Vector2 top_draw_align() const override { return {top().draw_align[0], top().draw_align[1]}; }
    // The transform in force for drawing: top.local × top.base.
    Matrix transform() const { return top().local * top().base; }

    Renderer* renderer = nullptr;
    OrvRenderer::IntermediateRendererConnector* immediate = nullptr;
    ResourceFactory* resources = nullptr;
    std::vector<Canvas> canvases;
    float mouse_x = 0.0f;
    float mouse_y = 0.0f;
    bool hidden = false;
    float canvas_scale = 1.0f;
    float text_scale = 1.0f;
    // Mouse tests answer "outside" while set; each scene writes it before it draws.
    bool interaction_blocked = false;
    Vector3 eye;
    Vector3 camera_direction;
    Matrix inverse_view_projection;
    Matrix view_projection;
    Matrix yaw_matrix;
    float yaw = 0.0f;

private:
    // The area layout's line breaks and tags, kept between calls so that a
    // paragraph allocates nothing once they have grown to it.
    std::vector<TextLineBreak> text_breaks;
    std::vector<TextTag> text_tags;
    // The glyph codes of a UTF-8 text being drawn.
    std::string text_codes;

    void take_font(Resource* resource);
    // measure_text_line of glyph codes.
    std::pair<float, float> measure_glyph_line(std::string_view codes) const;
    // Binds the font's atlas; false when there is no glyph set or no atlas texture.
    bool bind_font_atlas();
    // The top canvas's texture (or none) and texture alpha to the drawer again,
    // after something else was bound for a while (a pop, the glyphs of text).
    void rebind_texture();
    static void update_canvas(const Canvas& parent, Canvas& child);
    // The inverse, or the identity where none exists (a canvas scaled by 0).
    static Matrix inverse_or_identity(const Matrix& m);
    void apply_transform();
    void restore_canvas(const Canvas& removed, Canvas& top);
    OrvMath::Vector2 scaled_ratio(float damp_above, float damp_by) const;
    // The texture of a resource, with the canvas's record of it.
    void bind_texture(Texture* texture);
    // The mouse in the top canvas's coordinates.
    OrvMath::Vector2 mouse_in_canvas() const;
    OrvRenderer::RendererConnector* device() const;
    QuadStyle aligned_style(float x, float y, float w, float h, int border) const;
    // Tile texture coordinates of a cell rectangle: left, top, right, bottom.
    void cell_coordinates(float column, float row, float columns, float rows, float cell, float out[4]) const;
};

}  // namespace OrvEngine
