// The scripts' drawing functions: each reads its arguments, calls the media
// renderer and pushes what it answers. What is drawn, and how, is the media
// renderer's (render/MediaRenderer.h). Main thread only.
#include "lua/MediaFunctions.h"

#include "render/MediaRenderer.h"

#include "OrvLua/StateInterface.h"

#include <algorithm>
#include <initializer_list>

namespace OrvEngine::Script {

namespace {

// The names are bound only over a context with a media renderer.
MediaRenderer& media(ScriptContext* script) { return *script->systems->media_renderer; }

// Pushes the values; none without a Lua holder.
OrvLua::VarReturn push_floats(ScriptContext* script, std::initializer_list<float> values) {
    if (!script->lua)
        return {0};
    for (float value : values)
        script->lua->push_float(value);
    // The count has to equal the pushes above. The cast is required, as a size_t may not narrow to
    // int inside braces.
    return {static_cast<int>(values.size())};
}

// Pushes x first and then y, so scripts receive two results in that order.
OrvLua::VarReturn push_pair(ScriptContext* script, OrvMath::Vector2 pair) {
    return push_floats(script, {pair.x, pair.y});
}

}  // namespace

// ---- the queue for drawing later, scissor, video, textures, blend state ----

void flush_render_queue(ScriptContext* script) { media(script).flush_render_queue(); }

// Nothing here checks that a begin is matched by an end; the calls go straight through, and the
// script has to keep them in order.
void begin_draw_later(ScriptContext* script) { media(script).begin_draw_later(); }

void end_draw_later(ScriptContext* script) { media(script).end_draw_later(); }

void draw_later(ScriptContext* script) { media(script).draw_later(); }

void set_scissor_rect(ScriptContext* script, float x, float y, float w, float h) {
    media(script).set_scissor_rect(x, y, w, h);
}

void set_video_fade_out(ScriptContext* script, unsigned int id) { media(script).set_video_fade_out(id); }

// The Lua type picks the renderer call: nil clears the texture, a number is an id and a string is
// a key. Any other type, such as a table or boolean, leaves the current texture in place. The
// number test stands before the string test, so a value that passed both would count as an id.
void set_texture(ScriptContext* script, OrvLua::Object& value) {
    if (value.is_nil())
        media(script).set_texture_resource(nullptr);
    else if (value.is_number())
        media(script).set_texture_id(value.to_uint());
    else if (value.is_string())
        media(script).set_texture_key(value.to_string());
}

void set_texture_scale(ScriptContext* script, float u, float v) { media(script).set_texture_scale(u, v); }

void set_texture_alpha(ScriptContext* script, float alpha) { media(script).set_texture_alpha(alpha); }

// Unlike set_texture, this does not test for a string: whatever is not nil goes on as the text
// that to_string makes of it.
void set_draw_model(ScriptContext* script, OrvLua::Object& value) {
    if (value.is_nil())
        media(script).clear_draw_model();
    else
        media(script).set_draw_model(value.to_string());
}

// Takes the raw call and not four floats, because the number of arguments matters: components left
// out keep their present value. With (1, 0.5, 0.2, 1) current, a call with just 0 gives (0, 0.5,
// 0.2, 1).
void set_blend_color(ScriptContext* script, OrvLua::StateConnector* call) {
    MediaRenderer& m = media(script);
    float colour[4];
    // The current colour is copied before any argument is read, so it serves as the starting value
    // and as the fallback for each component.
    std::copy(m.top().colour, m.top().colour + 4, colour);
    // The cap at 4 keeps the loop inside the array when a script passes more. A null call counts
    // as no arguments, and the current colour is then set again.
    const int given = call ? std::min(call->arg_count(), 4) : 0;
    for (int i = 0; i < given; ++i)
        colour[i] = call->arg_float(i + 1, colour[i]);
    m.set_blend_color(colour[0], colour[1], colour[2], colour[3]);
}

// Arguments left out become 1 here and do not keep their present value, the opposite of
// set_blend_color. A call with just 0 gives 0, 1, 1, 1, so a script has to pass each value it
// wants to keep.
void set_blend_vertex(ScriptContext* script, OrvLua::StateConnector* call) {
    int alphas[4];
    // The values are read as whole numbers, so this is no place for fractional alphas.
    for (int i = 0; i < 4; ++i)
        alphas[i] = call ? call->arg_int(i + 1, 1) : 1;
    media(script).set_blend_vertex(alphas[0], alphas[1], alphas[2], alphas[3]);
}

void set_blend_alpha(ScriptContext* script, float alpha) { media(script).set_blend_alpha(alpha); }

void set_alpha_solid(ScriptContext* script, float value) { media(script).set_alpha_solid(value); }

void set_depth_offset(ScriptContext* script, float offset) { media(script).set_depth_offset(offset); }

void set_draw_align(ScriptContext* script, float x, float y) { media(script).set_draw_align(x, y); }

// ---- shapes, rectangles and tiles ----

void draw_plane(ScriptContext* script, float x, float y, float z, float w, float d) {
    media(script).draw_plane(x, y, z, w, d);
}

void draw_plane_outline(ScriptContext* script, float x, float y, float z, float w, float d) {
    media(script).draw_plane_outline(x, y, z, w, d);
}

void draw_wall(ScriptContext* script, float x1, float y1, float z1, float x2, float y2, float z2, float height) {
    media(script).draw_wall(x1, y1, z1, x2, y2, z2, height);
}

// Both heights come before both alphas; the arguments are not grouped by end of the wall.
void draw_wall_fade(ScriptContext* script, float x1, float y1, float z1, float x2, float y2, float z2, float height1,
                    float height2, float alpha1, float alpha2) {
    media(script).draw_wall_fade(x1, y1, z1, x2, y2, z2, height1, height2, alpha1, alpha2);
}

void draw_wall_circle(ScriptContext* script, float x, float y, float z, float radius, float height) {
    media(script).draw_wall_circle(x, y, z, radius, height);
}

void draw_cube(ScriptContext* script, float x, float y, float z, float sx, float sy, float sz) {
    media(script).draw_cube(x, y, z, sx, sy, sz);
}

void draw_line(ScriptContext* script, float x1, float y1, float z1, float x2, float y2, float z2) {
    media(script).draw_line(x1, y1, z1, x2, y2, z2);
}

// Each point is followed at once by its own w value, and both insets come last. Since all ten
// arguments are floats, a mistake in the order compiles without complaint.
void draw_line_flat(ScriptContext* script, float x1, float y1, float z1, float w1, float x2, float y2, float z2,
                    float w2, float inset1, float inset2) {
    media(script).draw_line_flat(x1, y1, z1, w1, x2, y2, z2, w2, inset1, inset2);
}

// The last two parameters are passed on in spite of their names, which keeps the argument list in
// step with draw_line_flat.
void draw_line_curved_flat(ScriptContext* script, float x1, float y1, float z1, float w1, float x2, float y2, float z2,
                           float w2, float unused1, float unused2) {
    media(script).draw_line_curved_flat(x1, y1, z1, w1, x2, y2, z2, w2, unused1, unused2);
}

void draw_corner(ScriptContext* script, float x, float y, float z, float w, float d) {
    media(script).draw_corner(x, y, z, w, d);
}

void draw_circle(ScriptContext* script, float x, float y, float z, float radius) {
    media(script).draw_circle(x, y, z, radius);
}

// The sixth argument is passed on as well and holds its place in the list, so scripts must supply
// something there for dashed to arrive as the seventh.
void draw_circle_flat(ScriptContext* script, float x, float y, float z, float radius, float width, float unused,
                      float dashed) {
    media(script).draw_circle_flat(x, y, z, radius, width, unused, dashed);
}

void draw_grid(ScriptContext* script, float size, int divisions) { media(script).draw_grid(size, divisions); }

// Takes x and y without a z, unlike the circle functions above.
void draw_pie_chart(ScriptContext* script, float x, float y, float radius, float fraction, float fade) {
    media(script).draw_pie_chart(x, y, radius, fraction, fade);
}

void draw_rect(ScriptContext* script, float x, float y, float w, float h, int border) {
    media(script).draw_rect(x, y, w, h, border);
}

void draw_rect_outline(ScriptContext* script, float x, float y, float w, float h, int border) {
    media(script).draw_rect_outline(x, y, w, h, border);
}

// The four alphas sit between the rectangle and the border, so a call to draw_rect cannot be
// turned into this one by adding arguments at the end.
void draw_rect_fade(ScriptContext* script, float x, float y, float w, float h, float a1, float a2, float a3, float a4,
                    int border) {
    media(script).draw_rect_fade(x, y, w, h, a1, a2, a3, a4, border);
}

void draw_rect_outline_fade(ScriptContext* script, float x, float y, float w, float h, float a1, float a2, float a3,
                            float a4, int border) {
    media(script).draw_rect_outline_fade(x, y, w, h, a1, a2, a3, a4, border);
}

void draw_rect_scrolling(ScriptContext* script, float x, float y, float w, float h, float su, float sv) {
    media(script).draw_rect_scrolling(x, y, w, h, su, sv);
}

void draw_texture(ScriptContext* script, float x, float y) { media(script).draw_texture(x, y); }

// The tile functions share one order: column, row, columns, rows, cell. Those that also take a
// target size put w and h directly after x and y, ahead of that group. Keep the order when adding
// another, because the compiler cannot tell one float from the next.
void draw_tile(ScriptContext* script, float x, float y, float column, float row, float columns, float rows,
               float cell) {
    media(script).draw_tile(x, y, column, row, columns, rows, cell);
}

void draw_tile_mirrored(ScriptContext* script, float x, float y, float column, float row, float columns, float rows,
                        float cell) {
    media(script).draw_tile_mirrored(x, y, column, row, columns, rows, cell);
}

// The inset comes after the shared group, at the very end.
void draw_tile_stretched(ScriptContext* script, float x, float y, float w, float h, float column, float row,
                         float columns, float rows, float cell, float inset) {
    media(script).draw_tile_stretched(x, y, w, h, column, row, columns, rows, cell, inset);
}

void draw_tile_repeat(ScriptContext* script, float x, float y, float w, float h, float column, float row, float columns,
                      float rows, float cell) {
    media(script).draw_tile_repeat(x, y, w, h, column, row, columns, rows, cell);
}

void draw_tile_3x3(ScriptContext* script, float x, float y, float w, float h, float column, float row, float columns,
                   float rows, float cell) {
    media(script).draw_tile_3x3(x, y, w, h, column, row, columns, rows, cell);
}

void draw_tile_3x3_repeat(ScriptContext* script, float x, float y, float w, float h, float column, float row,
                          float columns, float rows, float cell) {
    media(script).draw_tile_3x3_repeat(x, y, w, h, column, row, columns, rows, cell);
}

// Ends with two padding values that the other tile functions do not have.
void draw_tile_3x1(ScriptContext* script, float x, float y, float w, float h, float column, float row, float columns,
                   float rows, float cell, float pad_x, float pad_y) {
    media(script).draw_tile_3x1(x, y, w, h, column, row, columns, rows, cell, pad_x, pad_y);
}

// Takes no arguments, so the model and its placement must be set by earlier calls; set_draw_model
// is the one that names it.
void draw_model(ScriptContext* script) { media(script).draw_model(); }

// ---- text ----

OrvLua::VarReturn draw_text(ScriptContext* script, std::string& text, float x, float y) {
    // The text is drawn before anything is pushed, so a context without a Lua holder still draws
    // and merely loses the two results. Scripts get width and then height.
    const auto [width, height] = media(script).draw_text(text, x, y);
    return push_floats(script, {width, height});
}

OrvLua::VarReturn draw_text_shaded(ScriptContext* script, std::string& text, float x, float y) {
    const auto [width, height] = media(script).draw_text_shaded(text, x, y);
    return push_floats(script, {width, height});
}

// Gives four results where draw_text gives two: the block's left and top come before its width and
// height. A script that wants only the size must skip the first two.
OrvLua::VarReturn draw_text_area(ScriptContext* script, std::string& text, float x, float y, float w, float h) {
    const TextBlock block = media(script).draw_text_area(text, x, y, w, h);
    return push_floats(script, {block.left, block.top, block.width, block.height});
}

OrvLua::VarReturn draw_text_area_shaded(ScriptContext* script, std::string& text, float x, float y, float w, float h) {
    const TextBlock block = media(script).draw_text_area_shaded(text, x, y, w, h);
    return push_floats(script, {block.left, block.top, block.width, block.height});
}

// Returns width and height in the same order as draw_text but takes no position, so a script can
// work out a layout before it draws.
OrvLua::VarReturn measure_text(ScriptContext* script, std::string& text) {
    const auto [width, height] = media(script).measure_text_line(text);
    return push_floats(script, {width, height});
}

// Anything that is neither a number nor a string clears the font, so a table or boolean acts like
// nil. In set_texture such a value changes nothing.
void set_text_font(ScriptContext* script, OrvLua::Object& value) {
    if (value.is_number())
        media(script).set_text_font_id(value.to_uint());
    else if (value.is_string())
        media(script).use_font(value.to_string());
    else
        media(script).clear_text_font();
}

void set_text_size(ScriptContext* script, float size) { media(script).set_text_size(size); }

void set_text_align(ScriptContext* script, float x, float y) { media(script).set_text_align(x, y); }

void set_text_spacing(ScriptContext* script, float x, float y) { media(script).set_text_spacing(x, y); }

// Takes a single whole number and not colour components as set_blend_color does.
void set_text_color(ScriptContext* script, int flag) { media(script).set_text_color(flag); }

// ---- transforms and the canvas stack ----

void set_identity(ScriptContext* script) { media(script).set_identity(); }

// Each of the add_ functions passes on one step. Translations, rotations and uneven scalings do
// not commute in general, so scripts must call them in the order they mean.
void add_translation(ScriptContext* script, float x, float y, float z) { media(script).add_translation(x, y, z); }

void add_rotation_x(ScriptContext* script, float angle) { media(script).add_rotation_x(angle); }

void add_rotation_y(ScriptContext* script, float angle) { media(script).add_rotation_y(angle); }

void add_rotation_z(ScriptContext* script, float angle) { media(script).add_rotation_z(angle); }

void add_rotation_normal(ScriptContext* script, float x, float y, float z) {
    media(script).add_rotation_normal(x, y, z);
}

void add_rotation_towards_viewport(ScriptContext* script, float x, float y, float z) {
    media(script).add_rotation_towards_viewport(x, y, z);
}

void add_scaling(ScriptContext* script, float x, float y, float z) { media(script).add_scaling(x, y, z); }

// Nothing here counts pushes against pops, so a script has to balance them itself. Calls that use
// the renderer's top(), such as set_blend_color and get_canvas_scale, see whichever entry is
// current at that moment.
void push(ScriptContext* script) { media(script).push(); }

// The canvas is pushed before the pair is returned, so the push takes effect even if the script
// ignores the results or there is no Lua holder.
OrvLua::VarReturn push_scaled_canvas(ScriptContext* script, float x, float y) {
    return push_pair(script, media(script).push_scaled_canvas(x, y));
}

void pop(ScriptContext* script) { media(script).pop(); }

void hide_canvas_elements(ScriptContext* script, int mode) { media(script).hide_canvas_elements(mode); }

// Returns a plain bool, so unlike the queries that push, it does not need script->lua.
bool is_canvas_hidden(ScriptContext* script) { return media(script).is_canvas_hidden(); }

void set_canvas_scale(ScriptContext* script, float scale) { media(script).set_canvas_scale(scale); }

void set_text_scale(ScriptContext* script, float scale) { media(script).set_text_scale(scale); }

// ---- queries ----

OrvLua::VarReturn get_canvas_ratio(ScriptContext* script) { return push_pair(script, media(script).canvas_ratio()); }

OrvLua::VarReturn get_canvas_scale(ScriptContext* script) {
    // The pointer leads into the top entry of the renderer's stack. It is read at once and must
    // not be kept across a push or pop.
    const float* ratio = media(script).top().scaled_ratio;
    return push_floats(script, {ratio[0], ratio[1]});
}

OrvLua::VarReturn get_absolute_position(ScriptContext* script, float x, float y) {
    return push_pair(script, media(script).absolute_position(x, y));
}

OrvLua::VarReturn get_relative_position(ScriptContext* script, float x, float y) {
    return push_pair(script, media(script).relative_position(x, y));
}

// The first three and the last three floats are two separate triples, passed on in the same order;
// the result is a pair of two numbers.
OrvLua::VarReturn get_viewport_position(ScriptContext* script, float x, float y, float z, float ox, float oy,
                                        float oz) {
    return push_pair(script, media(script).viewport_position(x, y, z, ox, oy, oz));
}

// Gives one bool. is_mouse_inside_with_align below runs a similar test and also returns two
// numbers with it.
bool is_mouse_inside(ScriptContext* script, float x, float y, float w, float h) {
    return media(script).mouse_inside(x, y, w, h);
}

// The number of results varies: one while interaction is blocked, three otherwise. Scripts should
// test the first before they use the other two.
OrvLua::VarReturn is_mouse_inside_with_align(ScriptContext* script, float x, float y, float w, float h) {
    const MediaRenderer& m = media(script);
    if (!script->lua)
        return {0};
    // With a single false pushed, the second and third variables of a Lua assignment become nil,
    // and arithmetic on them would raise an error.
    if (m.interaction_blocked) {
        script->lua->push_bool(false);
        return {1};
    }
    // An ordinary miss still pushes all three values, with false first, so a false alone does not
    // mean that interaction is blocked.
    const MediaRenderer::MouseTest t = m.mouse_inside_with_align(x, y, w, h);
    script->lua->push_bool(t.inside);
    script->lua->push_float(t.fx);
    script->lua->push_float(t.fy);
    return {3};
}

// Takes two whole rectangles, the first complete before the second begins.
bool is_touching(ScriptContext* script, float x1, float y1, float w1, float h1, float x2, float y2, float w2,
                 float h2) {
    return media(script).is_touching(x1, y1, w1, h1, x2, y2, w2, h2);
}

// Passes true and false alike to the renderer.
void prevent_further_interaction(ScriptContext* script, bool flag) { media(script).prevent_further_interaction(flag); }

}  // namespace OrvEngine::Script
