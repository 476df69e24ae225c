// The immediate drawing interface for scripts: a stack of canvases over the
// renderer's immediate drawer, positions in a virtual 1920 × 1080 screen, and
// the camera matrices for 3D drawing and picking.
//
// This file holds what scenes need to frame their drawing passes: the canvas
// record, the stack operations (reset_canvas, begin, push, pop), set_camera
// and the flags the scene sets before it draws. The script drawing operations
// join it with the render pipeline.
//
// Main thread only. Without a renderer device the immediate drawer does
// nothing, so the server runs the same calls harmlessly.
#pragma once

#include "core/EngineSystems.h"
#include "render/TextLayout.h"

#include "OrvMath/Math.h"
#include "OrvRenderer/IntermediateRendererConnector.h"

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
namespace OrvLua {
class Object;
class StateConnector;
struct VarReturn;
}

namespace OrvEngine {

class Renderer;
class Resource;
class ResourceFactory;

// One quad as the immediate drawer takes it; the defaults are the plain,
// untextured white quad.
struct QuadStyle : OrvRenderer::QuadRecord {
    float factors[4] = {1.0f, 1.0f, 1.0f, 1.0f};
};

// One entry of the canvas stack; a pushed canvas starts as a copy of its parent.
struct Canvas {
    Matrix local = Matrix::identity();         // transforms added while this is the top
    Matrix parent_local = Matrix::identity();  // the parent's local at the push
    Matrix base = Matrix::identity();          // parent.local × parent.base at the push
    std::int32_t extra_pops = 0;
    float blend_alpha = 1.0f;
    float alpha_solid = 0.0f;
    bool scissor_enabled = false;
    float scissor[4] = {0, 0, 0, 0};           // left, top, right, bottom in pixels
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

class MediaRenderer {
public:
    static constexpr std::size_t max_canvases = 127;

    // Keeps the three systems and the renderer's immediate drawer; sends
    // nothing to the renderer.
    explicit MediaRenderer(const EngineSystems& systems);
    MediaRenderer(const MediaRenderer&) = delete;
    MediaRenderer& operator=(const MediaRenderer&) = delete;

    // One default canvas; sends nothing.
    void reset_canvas();
    // The drawer's begin, then a push.
    void begin();
    // A copy of the top canvas; nothing at 127 canvases.
    void push();
    // Removes the top (and its extra levels) and restores the new top's
    // colour and transform; nothing with one canvas left.
    void pop();
    // Camera block as constant buffer 0; keeps the camera's matrices for 3D
    // drawing and picking.
    void set_camera(const OrvUtility::Camera& camera);

    // Text (MediaRendererText.cpp). Text is bytes, one glyph each. Without a
    // Ready font (no glyph set) or its atlas texture nothing is drawn and
    // the results are zeros.
    // A number is a font's resource id, a string its key (loaded when
    // needed); anything else, or a font not Ready, leaves no font set.
    void set_text_font(OrvLua::Object& value);
    void use_font(const std::string& key);
    // Only while a Ready font is set.
    void set_text_size(float size);
    void set_text_align(float x, float y);
    void set_text_spacing(float x, float y);
    // 0 selects the warm text colours; any other value changes nothing.
    void set_text_color(int flag);
    // Each pushes width and height (an area: left, top, width, height).
    OrvLua::VarReturn draw_text(OrvLua::StateConnector* lua, std::string& text, float x, float y);
    OrvLua::VarReturn draw_text_shaded(OrvLua::StateConnector* lua, std::string& text, float x, float y);
    OrvLua::VarReturn draw_text_area(OrvLua::StateConnector* lua, std::string& text, float x, float y, float w,
                                     float h);
    OrvLua::VarReturn draw_text_area_shaded(OrvLua::StateConnector* lua, std::string& text, float x, float y,
                                            float w, float h);
    OrvLua::VarReturn measure_text(OrvLua::StateConnector* lua, std::string& text);

    // One line; (width, height).
    std::pair<float, float> draw_text_line(std::string_view text, const TextPlacement& placement);
    // A paragraph broken into lines within the placement's width, with its
    // colour tags; the drawn block.
    TextBlock layout_text_area(std::string_view text, const TextPlacement& placement);
    // The text as one line: (width, scaled line height); zeros without a glyph set.
    std::pair<float, float> measure_text_line(std::string_view text) const;

    Canvas& top() { return canvases.back(); }
    const Canvas& top() const { return canvases.back(); }
    // Null when the renderer has no immediate drawer.
    OrvRenderer::IntermediateRendererConnector* get_immediate() const { return immediate; }

    Renderer* renderer = nullptr;
    OrvRenderer::IntermediateRendererConnector* immediate = nullptr;
    ResourceFactory* resources = nullptr;
    OrvLua::StateInterface* lua = nullptr;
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
    void take_font(Resource* resource);
    // Binds the font's atlas; false when there is no glyph set or no atlas texture.
    bool bind_font_atlas();
    static void update_canvas(const Canvas& parent, Canvas& child);
    void apply_transform();
    void restore_canvas(const Canvas& removed, Canvas& top);
};

}  // namespace OrvEngine
