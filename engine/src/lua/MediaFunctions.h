// Script functions for immediate drawing on the media renderer's canvases:
// the draw-later queue, the canvas state and transforms, shapes, tiles,
// text, and the position and mouse queries.
//
// SandboxApi.cpp binds each over the sandbox's script context
// (ScriptContext.h), its first parameter, and only when the context has a
// media renderer: without one these names stay unbound.
#pragma once

#include "lua/ScriptContext.h"

#include <string>

namespace OrvEngine::Script {

// ---- the queue for drawing later, scissor, video, textures, blend state ----
void flush_render_queue(ScriptContext* script);
void begin_draw_later(ScriptContext* script);
void end_draw_later(ScriptContext* script);
void draw_later(ScriptContext* script);
void set_scissor_rect(ScriptContext* script, float x, float y, float w, float h);
void set_video_fade_out(ScriptContext* script, unsigned int id);
// A resource id, a resource key or nil (none); anything else changes nothing.
void set_texture(ScriptContext* script, OrvLua::Object& value);
void set_texture_scale(ScriptContext* script, float u, float v);
void set_texture_alpha(ScriptContext* script, float alpha);
// A model key, or nil for none.
void set_draw_model(ScriptContext* script, OrvLua::Object& value);
// Up to four numbers of the call; a missing one, or one that is not a
// number, keeps its component.
void set_blend_color(ScriptContext* script, OrvLua::StateConnector* call);
// Up to four whole numbers of the call (default 1), one corner alpha each.
void set_blend_vertex(ScriptContext* script, OrvLua::StateConnector* call);
void set_blend_alpha(ScriptContext* script, float alpha);
void set_alpha_solid(ScriptContext* script, float value);
void set_depth_offset(ScriptContext* script, float offset);
void set_draw_align(ScriptContext* script, float x, float y);

// ---- shapes, rectangles and tiles ----
void draw_plane(ScriptContext* script, float x, float y, float z, float w, float d);
void draw_plane_outline(ScriptContext* script, float x, float y, float z, float w, float d);
void draw_wall(ScriptContext* script, float x1, float y1, float z1, float x2, float y2, float z2, float height);
void draw_wall_fade(ScriptContext* script, float x1, float y1, float z1, float x2, float y2, float z2, float height1,
                    float height2, float alpha1, float alpha2);
void draw_wall_circle(ScriptContext* script, float x, float y, float z, float radius, float height);
void draw_cube(ScriptContext* script, float x, float y, float z, float sx, float sy, float sz);
void draw_line(ScriptContext* script, float x1, float y1, float z1, float x2, float y2, float z2);
void draw_line_flat(ScriptContext* script, float x1, float y1, float z1, float w1, float x2, float y2, float z2,
                    float w2, float inset1, float inset2);
void draw_line_curved_flat(ScriptContext* script, float x1, float y1, float z1, float w1, float x2, float y2, float z2,
                           float w2, float unused1, float unused2);
void draw_corner(ScriptContext* script, float x, float y, float z, float w, float d);
void draw_circle(ScriptContext* script, float x, float y, float z, float radius);
void draw_circle_flat(ScriptContext* script, float x, float y, float z, float radius, float width, float unused,
                      float dashed);
void draw_grid(ScriptContext* script, float size, int divisions);
void draw_pie_chart(ScriptContext* script, float x, float y, float radius, float fraction, float fade);
void draw_rect(ScriptContext* script, float x, float y, float w, float h, int border);
void draw_rect_outline(ScriptContext* script, float x, float y, float w, float h, int border);
void draw_rect_fade(ScriptContext* script, float x, float y, float w, float h, float a1, float a2, float a3, float a4,
                    int border);
void draw_rect_outline_fade(ScriptContext* script, float x, float y, float w, float h, float a1, float a2, float a3,
                            float a4, int border);
void draw_rect_scrolling(ScriptContext* script, float x, float y, float w, float h, float su, float sv);
void draw_texture(ScriptContext* script, float x, float y);
void draw_tile(ScriptContext* script, float x, float y, float column, float row, float columns, float rows, float cell);
void draw_tile_mirrored(ScriptContext* script, float x, float y, float column, float row, float columns, float rows,
                        float cell);
void draw_tile_stretched(ScriptContext* script, float x, float y, float w, float h, float column, float row,
                         float columns, float rows, float cell, float inset);
void draw_tile_repeat(ScriptContext* script, float x, float y, float w, float h, float column, float row, float columns,
                      float rows, float cell);
void draw_tile_3x3(ScriptContext* script, float x, float y, float w, float h, float column, float row, float columns,
                   float rows, float cell);
void draw_tile_3x3_repeat(ScriptContext* script, float x, float y, float w, float h, float column, float row,
                          float columns, float rows, float cell);
void draw_tile_3x1(ScriptContext* script, float x, float y, float w, float h, float column, float row, float columns,
                   float rows, float cell, float pad_x, float pad_y);
void draw_model(ScriptContext* script);

// ---- text ----
// A line: width and height. An area: left, top, width and height of the
// drawn block. Without a Ready font every value is 0.
OrvLua::VarReturn draw_text(ScriptContext* script, std::string& text, float x, float y);
OrvLua::VarReturn draw_text_shaded(ScriptContext* script, std::string& text, float x, float y);
OrvLua::VarReturn draw_text_area(ScriptContext* script, std::string& text, float x, float y, float w, float h);
OrvLua::VarReturn draw_text_area_shaded(ScriptContext* script, std::string& text, float x, float y, float w, float h);
OrvLua::VarReturn measure_text(ScriptContext* script, std::string& text);
// A font's resource id or key; anything else leaves no font set.
void set_text_font(ScriptContext* script, OrvLua::Object& value);
void set_text_size(ScriptContext* script, float size);
void set_text_align(ScriptContext* script, float x, float y);
void set_text_spacing(ScriptContext* script, float x, float y);
void set_text_color(ScriptContext* script, int flag);

// ---- transforms and the canvas stack ----
void set_identity(ScriptContext* script);
void add_translation(ScriptContext* script, float x, float y, float z);
void add_rotation_x(ScriptContext* script, float angle);
void add_rotation_y(ScriptContext* script, float angle);
void add_rotation_z(ScriptContext* script, float angle);
void add_rotation_normal(ScriptContext* script, float x, float y, float z);
void add_rotation_towards_viewport(ScriptContext* script, float x, float y, float z);
void add_scaling(ScriptContext* script, float x, float y, float z);
void push(ScriptContext* script);
// The ratio of the pair, x and y.
OrvLua::VarReturn push_scaled_canvas(ScriptContext* script, float x, float y);
void pop(ScriptContext* script);
void hide_canvas_elements(ScriptContext* script, int mode);
bool is_canvas_hidden(ScriptContext* script);
void set_canvas_scale(ScriptContext* script, float scale);
void set_text_scale(ScriptContext* script, float scale);

// ---- queries ----
// Each gives x and y.
OrvLua::VarReturn get_canvas_ratio(ScriptContext* script);
OrvLua::VarReturn get_canvas_scale(ScriptContext* script);
OrvLua::VarReturn get_absolute_position(ScriptContext* script, float x, float y);
OrvLua::VarReturn get_relative_position(ScriptContext* script, float x, float y);
OrvLua::VarReturn get_viewport_position(ScriptContext* script, float x, float y, float z, float ox, float oy, float oz);
bool is_mouse_inside(ScriptContext* script, float x, float y, float w, float h);
// Inside and the two factors; only false while interaction is blocked.
OrvLua::VarReturn is_mouse_inside_with_align(ScriptContext* script, float x, float y, float w, float h);
bool is_touching(ScriptContext* script, float x1, float y1, float w1, float h1, float x2, float y2, float w2, float h2);
void prevent_further_interaction(ScriptContext* script, bool flag);

}  // namespace OrvEngine::Script
