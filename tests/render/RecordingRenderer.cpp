/*
 * Turns renderer and texture calls into short text entries in one shared log and draws nothing.
 * Arguments are formatted at the moment of the call, while object names are filled in only when
 * the log is read. Beyond the log it keeps just what later calls ask for: sizes, kinds,
 * attachments and a destroyed mark. The renderer owns its textures, and they write into its log,
 * so they must not outlive it.
 */
#include "RecordingRenderer.h"

#include <algorithm>
#include <cstdio>

namespace RenderTests {

// An object without a label reads "?", so a forgotten name shows up in the comparison instead of
// failing here.
std::string CallLog::label(const void* object) const {
    auto found = labels.find(object);
    return found == labels.end() ? "?" : found->second;
}

std::string CallLog::text(std::size_t from) const {
    std::string out;
    // A position at or past the end gives an empty string, which is how a test sees that nothing
    // was called.
    for (std::size_t i = from; i < entries.size(); ++i) {
        if (!out.empty())
            out += ' ';
        if (entries[i].object)
            out += label(entries[i].object) + ".";
        // Works on a copy, so the entry keeps its "%" and reads correctly again after labels
        // change. Only the first "%" is replaced, and only when there is an argument: "attach(%)"
        // on group with diffuse reads "group.attach(diffuse)".
        std::string text = entries[i].text;
        if (const std::size_t at = text.find('%'); entries[i].argument && at != std::string::npos)
            text.replace(at, 1, label(entries[i].argument));
        out += text;
    }
    return out;
}

void RecordingTexture::set_clear_color(float r, float g, float b, float a) {
    char text[96];
    std::snprintf(text, sizeof text, "clear_color(%g,%g,%g,%g)", r, g, b, a);
    log.add(this, text);
}

// Without pixels this makes a render target and takes the flags as its kind, which is logged. With
// pixels it only stores the size and logs nothing, so image textures leave no trace of their
// making.
bool RecordingTexture::create(int w, int h, int flags, const void* pixels) {
    if (!pixels) {
        create_render_target(w, h, flags);
        return true;
    }
    width = w;
    height = h;
    return true;
}

void RecordingTexture::create_render_target(int w, int h, int kind_) {
    width = w;
    height = h;
    kind = kind_;
    log.add(this, "target(" + std::to_string(kind_) + "," + std::to_string(w) + "x" + std::to_string(h) + ")");
}

int RecordingTexture::bind_resource(int first_slot, int) {
    log.add(this, "resource(" + std::to_string(first_slot) + ")");
    return 1;
}

// A null rectangle reads "bind" and a rectangle of zeros "bind(0,0,0,0)", so tests can tell the
// two apart.
void RecordingTexture::bind_target(const OrvRenderer::TargetRectangle* r) {
    if (!r) {
        log.add(this, "bind");
        return;
    }
    log.add(this, "bind(" + std::to_string(r->left) + "," + std::to_string(r->top) + "," + std::to_string(r->width) +
                      "," + std::to_string(r->height) + ")");
}

bool RecordingTexture::attach_target(OrvRenderer::TextureConnector* texture) {
    // Kept without ownership and without a check for duplicates; the target count is the length of
    // this list.
    attached.push_back(texture);
    log.add(this, "attach(%)", texture);
    return true;
}

// Compares addresses only. Destroyed textures are still found; null or a texture from elsewhere
// gives null.
RecordingTexture* RecordingRenderer::find(const OrvRenderer::TextureConnector* t) const {
    for (const auto& texture : textures)
        if (texture.get() == t)
            return texture.get();
    return nullptr;
}

int RecordingRenderer::live_texture_count() const {
    int count = 0;
    for (const auto& texture : textures)
        count += texture->destroyed ? 0 : 1;
    return count;
}

OrvRenderer::TextureConnector* RecordingRenderer::set_depth_texture(OrvRenderer::TextureConnector* texture) {
    log.add(nullptr, texture ? "set_depth(%)" : "set_depth(null)", texture);
    return texture;
}

OrvRenderer::TextureConnector* RecordingRenderer::create_texture() {
    // The serial is the index the texture is about to get, starting at 0. Growing the vector moves
    // the owning pointers, not the textures, so addresses handed out stay valid.
    textures.push_back(std::make_unique<RecordingTexture>(log, static_cast<int>(textures.size())));
    return textures.back().get();
}

void RecordingRenderer::destroy_texture(OrvRenderer::TextureConnector* texture) {
    // Null and unknown textures are ignored without an entry. The memory is kept, so tests can
    // still read the mark.
    if (RecordingTexture* t = find(texture)) {
        t->destroyed = true;
        log.add(t, "destroy");
    }
}

void RecordingRenderer::set_target_blend(int index, int source, int destination, int operation, std::uint8_t mask) {
    char text[96];
    std::snprintf(text, sizeof text, "target_blend(%d,%d,%d,%d,%d)", index, source, destination, operation, mask);
    log.add(nullptr, text);
}

void RecordingRenderer::set_blend(int source, int destination, int operation) {
    char text[48];
    std::snprintf(text, sizeof text, "blend(%d,%d,%d)", source, destination, operation);
    log.add(nullptr, text);
}

void RecordingRenderer::set_blend_alpha_channel(int source, int destination, int operation) {
    char text[48];
    std::snprintf(text, sizeof text, "alpha_blend(%d,%d,%d)", source, destination, operation);
    log.add(nullptr, text);
}

void RecordingRenderer::set_depth_bias(float bias) {
    char text[48];
    std::snprintf(text, sizeof text, "bias(%g)", bias);
    log.add(nullptr, text);
}

void RecordingRenderer::set_constant_buffer_0(const void* block) {
    if (!block) {
        log.add(nullptr, "cb0(null)");
        return;
    }
    // Blocks are known by address, not by content: a copy of a labelled block reads "other".
    auto found = blocks.find(block);
    log.add(nullptr, "cb0(" + (found == blocks.end() ? std::string("other") : found->second) + ")");
}

void RecordingRenderer::set_transform(const float* m) {
    char text[96];
    // Adding 0.0f turns a negative zero into a plain one, which would otherwise print as "-0".
    std::snprintf(text, sizeof text, "transform(%g,%g,%g)", m[12] + 0.0f, m[13] + 0.0f, m[14] + 0.0f);
    log.add(nullptr, text);
}

void RecordingRenderer::draw_vertex_block(const OrvRenderer::VertexBlock* block) {
    // The number is the full vertex count, while the list leaves out repeats: a square of two
    // triangles reads 6 followed by four positions. A null block gives "block(0:)".
    std::string text = "block(" + std::to_string(block ? block->count : 0) + ":";
    std::vector<std::string> seen;
    for (int i = 0; block && block->positions && i < block->count; ++i) {
        char p[64];
        std::snprintf(p, sizeof p, "%g,%g,%g", block->positions[i * 3] + 0.0f, block->positions[i * 3 + 1] + 0.0f,
                      block->positions[i * 3 + 2] + 0.0f);
        // Compares the printed text, so positions that agree in the six significant digits of %g
        // count as one.
        if (std::find(seen.begin(), seen.end(), p) == seen.end())
            seen.push_back(p);
    }
    for (std::size_t i = 0; i < seen.size(); ++i)
        text += (i ? " " : "") + seen[i];
    log.add(nullptr, text + ")");
}

void RecordingRenderer::draw(const OrvRenderer::MeshDrawRecord* record) {
    // The first parameter, cut to a whole number, identifies the mesh in the log; a null record
    // reads -1.
    log.add(nullptr, "mesh(" + std::to_string(record ? static_cast<int>(record->params[0]) : -1) + ")");
}

OrvRenderer::RendererLibrary recording_library() {
    OrvRenderer::RendererLibrary library;
    library.make = [](OrvRenderer::RendererCallbacks*) -> OrvRenderer::RendererConnector* {
        return new RecordingRenderer();
    };
    // Deletes through the concrete type, so it may only be given a connector that came from make.
    library.release = [](OrvRenderer::RendererConnector* connector) {
        delete static_cast<RecordingRenderer*>(connector);
    };
    return library;
}

}  // namespace RenderTests
