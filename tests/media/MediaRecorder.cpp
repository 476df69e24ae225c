/*
 * Turns drawing calls into short text entries that tests can compare as strings. A call formats
 * its floats through numbers() or its quad through quad_text(), and add() appends the result to
 * the log, which text() and matching() read back. What the text leaves out, such as the matrix or
 * the vertex arrays, is copied into members. recorder_library() supplies the make and release
 * functions; make also stores the new object in a file-wide pointer, which is how recorder() finds
 * it, so recorder() gives null until a renderer has been made.
 */
#include "MediaRecorder.h"

#include <cstdio>
#include <cstring>

namespace MediaTests {

namespace {

// Does not own the object: whoever called make deletes it through release, which also clears this
// pointer.
MediaRecorder* g_recorder = nullptr;

// Numbers as %g, and no "-0".
std::string numbers(std::initializer_list<float> values) {
    std::string out;
    char text[32];
    for (float v : values) {
        // Adding 0.0f turns -0 into +0 and changes no other number. %g keeps six significant
        // digits, so 2/3 is written as 0.666667 and smaller differences do not show in the log.
        std::snprintf(text, sizeof text, "%g", v + 0.0f);
        if (!out.empty())
            out += ",";
        out += text;
    }
    return out;
}

// The parts are position and size, texture edges, corner colours and border, divided by bars. Four
// colours of eight hex digits with three commas take 35 characters, which fits the buffer.
std::string quad_text(const char* name, const OrvRenderer::QuadRecord* q) {
    char colours[64];
    std::snprintf(colours, sizeof colours, "%08X,%08X,%08X,%08X", q->colors[0], q->colors[1], q->colors[2],
                  q->colors[3]);
    return std::string(name) + "(" + numbers({q->x, q->y, q->width, q->height}) + "|" +
           numbers({q->tex_left, q->tex_top, q->tex_right, q->tex_bottom}) + "|" + colours + "|" +
           std::to_string(q->border) + ")";
}

}  // namespace

MediaRecorder* recorder() { return g_recorder; }

// A start at or past the end of the log gives an empty string, so a call that drew nothing
// compares equal to "".
std::string MediaRecorder::text(std::size_t from) const {
    std::string out;
    for (std::size_t i = from; i < log.size(); ++i)
        out += (out.empty() ? "" : " ") + log[i];
    return out;
}

std::vector<std::string> MediaRecorder::matching(const std::string& prefix) const {
    std::vector<std::string> out;
    // The comparison is plain text, so "rect" would also find "rect_plain"; include the bracket,
    // as in "tile(", to select one kind of call.
    for (const std::string& e : log)
        if (e.rfind(prefix, 0) == 0)
            out.push_back(e);
    return out;
}

void MediaRecorder::set_scissor_rect(float l, float t, float r, float b) {
    add("scissor_rect(" + numbers({l, t, r, b}) + ")");
}
void MediaRecorder::set_color(float r, float g, float b, float a) { add("color(" + numbers({r, g, b, a}) + ")"); }
void MediaRecorder::set_texture_alpha(float a) { add("texture_alpha(" + numbers({a}) + ")"); }
void MediaRecorder::set_alpha_solid(float a) { add("alpha_solid(" + numbers({a}) + ")"); }
void MediaRecorder::set_texture(OrvRenderer::TextureConnector* t) {
    // The cast gives null both for a null pointer and for a texture of another type, so the
    // pointer itself is tested first: "none" for the former, "?" for the latter.
    auto* sized = dynamic_cast<SizedTexture*>(t);
    add(std::string("texture(") + (t ? (sized ? sized->name : "?") : "none") + ")");
}
void MediaRecorder::set_texture_scale(float u, float v) { add("texture_scale(" + numbers({u, v}) + ")"); }
// Clearing the model is logged but leaves the stored record alone, so the member holds the last
// real one.
void MediaRecorder::set_draw_model(const OrvRenderer::MeshDrawRecord* record) {
    add(record ? "set_draw_model(record)" : "set_draw_model(none)");
    if (record)
        draw_model_record = record;
}
void MediaRecorder::set_transform(const float* m) {
    // Reads 16 floats, so m must point to a whole matrix. The log entry carries no numbers.
    std::memcpy(last_transform, m, sizeof last_transform);
    add("transform");
}
void MediaRecorder::draw_rect(const OrvRenderer::QuadRecord* q) {
    last_quad = *q;
    add(quad_text("rect", q));
}
void MediaRecorder::draw_rect_outline(const OrvRenderer::QuadRecord* q) {
    last_quad = *q;
    add(quad_text("outline", q));
}
void MediaRecorder::draw_texture(float x, float y, float w, float h) {
    add("texture_quad(" + numbers({x, y, w, h}) + ")");
}
void MediaRecorder::draw_tile(float x, float y, float w, float h, float u0, float v0, float u1, float v1) {
    add("tile(" + numbers({x, y, w, h}) + "|" + numbers({u0, v0, u1, v1}) + ")");
}
void MediaRecorder::draw_grid(float size, int divisions) {
    add("grid(" + numbers({size}) + "," + std::to_string(divisions) + ")");
}
void MediaRecorder::draw_pie(float x, float y, float r, float f, float fade) {
    add("pie(" + numbers({x, y, r, f, fade}) + ")");
}
void MediaRecorder::draw_line(float x1, float y1, float z1, float x2, float y2, float z2) {
    add("line(" + numbers({x1, y1, z1, x2, y2, z2}) + ")");
}
// Copies the arrays, so tests can read them after the caller's storage is gone. Six vertices give
// 18 position, 12 texture, 18 normal and 24 colour floats. All four arrays must hold count
// vertices, and count must not be negative.
void MediaRecorder::draw_vertex_block(const OrvRenderer::VertexBlock* block) {
    last_block = VertexBlockCopy{};
    last_block.count = block->count;
    auto n = static_cast<std::size_t>(block->count);
    last_block.positions.assign(block->positions, block->positions + n * 3);
    last_block.texcoords.assign(block->texcoords, block->texcoords + n * 2);
    last_block.normals.assign(block->normals, block->normals + n * 3);
    last_block.colors.assign(block->colors, block->colors + n * 4);
    add("vertex_block(" + std::to_string(block->count) + ")");
}
void MediaRecorder::set_queue_mode(int mode) {
    queue_mode = mode;
    add("queue(" + std::to_string(mode) + ")");
}
void MediaRecorder::set_depth_bias(float bias) { add("depth_bias(" + numbers({bias}) + ")"); }

OrvRenderer::RendererLibrary recorder_library() {
    OrvRenderer::RendererLibrary library;
    // The callbacks are ignored. Making a second recorder redirects recorder() to it while the
    // first stays alive.
    library.make = [](OrvRenderer::RendererCallbacks*) -> OrvRenderer::RendererConnector* {
        auto* made = new MediaRecorder();
        g_recorder = made;
        return made;
    };
    library.release = [](OrvRenderer::RendererConnector* connector) {
        // The cast holds because make creates nothing but MediaRecorder objects.
        auto* r = static_cast<MediaRecorder*>(connector);
        // The pointer is cleared only if it still refers to this object, so releasing an older
        // recorder does not hide a newer one.
        if (g_recorder == r)
            g_recorder = nullptr;
        delete r;
    };
    return library;
}

}  // namespace MediaTests
