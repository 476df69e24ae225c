/*
 * Finds shaders by file name, binds the ones an effect needs and builds input layouts for vertex
 * streams. Each shader is compiled at its first request and then stays in the cache, where reload
 * replaces its contents in place. An input layout needs the byte code of a vertex shader with
 * matching inputs, so a small one is generated from the stream descriptions and compiled just for
 * that.
 */
#include "ShaderFactory.h"

#include "OrvOs/Report.h"
#include "Renderer.h"

#include <cstdlib>
#include <cstring>

namespace OrvRenderer {

using namespace OrvGpu;

// The part after the last dot picks the class: "light_point.gs" gives a geometry shader. A key
// with no dot or another ending returns null before any file is read, and nothing is cached for
// it.
std::shared_ptr<Shader> ShaderFactory::get(const std::string& key) {
    auto found = cache.find(key);
    if (found != cache.end())
        return found->second;
    std::size_t dot = key.rfind('.');
    std::string extension = dot == std::string::npos ? "" : key.substr(dot + 1);
    std::shared_ptr<Shader> shader;
    if (extension == "vs")
        shader = std::make_shared<VertexShader>(renderer);
    else if (extension == "gs")
        shader = std::make_shared<GeometryShader>(renderer);
    else if (extension == "ps")
        shader = std::make_shared<PixelShader>(renderer);
    else
        return nullptr;
    FileBuffer file;
    if (!renderer.get_callbacks()->read_file(key.c_str(), &file)) {
        // Fatal: the game cannot draw without its shaders. No command runs.
        OrvOs::fatal("SHADER FILE NOT FOUND " + key, 1);
    }
    shader->load(key, file);  // a compile error is kept: binding it clears the stage
    // A failed load is stored as well, so later requests neither read nor compile the file again;
    // only reload tries it anew.
    cache.emplace(key, shader);
    return shader;
}

// Affects only shaders that were already requested. The same object is kept and refilled, so
// everyone holding its pointer gets the new version at the next bind.
void ShaderFactory::reload(const std::string& key) {
    auto found = cache.find(key);
    if (found == cache.end())
        return;
    FileBuffer file;
    // Read before unload, so a missing file leaves the working shader in place. Once unload has
    // run, a compile error leaves it empty.
    if (!renderer.get_callbacks()->read_file(key.c_str(), &file))
        return;
    OrvOs::report_format("shader reloaded: %s\n", key.c_str());
    found->second->unload();
    found->second->load(key, file);
}

namespace {

// A null file name means the effect does not touch that stage: "depth" sets only the pixel shader
// and keeps the vertex and geometry shaders already bound.
struct Effect {
    const char* name;
    const char* vertex;
    const char* geometry;
    const char* pixel;
};

const Effect kEffects[] = {
    {"compose", "deferred_fill.vs", nullptr, "deferred_compose.ps"},
    {"add", "deferred_fill.vs", nullptr, "deferred_add.ps"},
    {"add:basic", "deferred_fill.vs", nullptr, "deferred_add_basic.ps"},
    {"compose:32_low", "deferred_fill.vs", nullptr, "deferred_compose_low.ps"},
    {"clear", "deferred_fill.vs", nullptr, "clear.ps"},
    {"add:edgeblur", "deferred_fill.vs", nullptr, "deferred_add_edgeblur.ps"},
    {"hdr:pass", "deferred_fill.vs", nullptr, "hdr_pass.ps"},
    {"hdr:pass:all", "deferred_fill.vs", nullptr, "hdr_pass_all.ps"},
    {"bloom", "deferred_fill.vs", nullptr, "bloom.ps"},
    {"addh", "deferred_fill.vs", nullptr, "addh.ps"},
    {"addv", "deferred_fill.vs", nullptr, "addv.ps"},
    {"blurh", "deferred_fill.vs", nullptr, "blurh.ps"},
    {"blurv", "deferred_fill.vs", nullptr, "blurv.ps"},
    {"depth", nullptr, nullptr, "depth.ps"},
    {"depth_solid", nullptr, nullptr, "depth_solid.ps"},
    {"lighting_directional", "deferred_fill.vs", nullptr, "lighting_directional.ps"},
    {"light:point", "light_point.vs", "light_point.gs", "light_point.ps"},
    {"background", "mesh_static.vs", nullptr, "background.ps"},
    {"background_texture", "mesh_static.vs", nullptr, "mesh_normal.ps"},
    {"fog", "mesh_normal.vs", nullptr, "fog.ps"},
    {"water", "mesh_normal.vs", nullptr, "water.ps"},
    {"platform", "draw.vs", nullptr, "platform.ps"},
    {"ground_effects", "draw.vs", nullptr, "ground_effects.ps"},
    {"mesh_effects", "mesh_normal.vs", nullptr, "mesh_effects.ps"},
    {"world", "draw.vs", nullptr, "world.ps"},
    {"world:fog", "draw.vs", nullptr, "world_fog.ps"},
    {"mesh@normal", "mesh_normal.vs", nullptr, "mesh_normal.ps"},
    {"mesh@alpha", "mesh_normal.vs", nullptr, "mesh_alpha.ps"},
    {"mesh@level", "mesh_normal.vs", nullptr, "mesh_level.ps"},
    {"im@normal", "draw.vs", nullptr, "draw.ps"},
    {"ps@normal", "particle_normal.vs", "particle_normal.gs", "particle_normal.ps"},
    {"ps@fog", "particle_normal.vs", "particle_normal.gs", "particle_fog.ps"},
    {"raymarch", "deferred_fill.vs", nullptr, "raymarch.ps"},
    {"ssao", "deferred_fill.vs", nullptr, "ssao.ps"},
    {"ssao_merge", "deferred_fill.vs", nullptr, "ssao_merge.ps"},
    {"blur", "deferred_fill.vs", nullptr, "ssao_blur.ps"},
    {"blueprint", "mesh_blueprint.vs", nullptr, "mesh_blueprint.ps"},
};
// Adding or removing a row must change this number too, or the build stops.
static_assert(sizeof kEffects / sizeof kEffects[0] == 37, "the effect table has 37 entries");

// Gives the type by which a shader sees a vertex element. A unorm format is read as floating
// point, so four normalized bytes become float4, while the same bytes as uint become uint4.
// Formats not listed are declared as a single float.
const char* hlsl_type(Format f) {
    switch (f) {
        case Formats::r32g32b32a32_float:
            return "float4";
        case Formats::r32g32b32a32_uint:
            return "uint4";
        case Formats::r32g32b32_float:
            return "float3";
        case Formats::r32g32_float:
            return "float2";
        case Formats::r8g8b8a8_unorm:
            return "float4";
        case Formats::r8g8b8a8_uint:
            return "uint4";
        case Formats::r32_float:
            return "float";
        case Formats::r8g8_uint:
            return "uint2";
        case Formats::r16_uint:
            return "uint";
        case Formats::r8_uint:
            return "uint";
        default:
            return "float";
    }
}

}  // namespace

void use_effect(Renderer& renderer, const char* name) {
    if (!name || !*name)
        return;
    for (const Effect& e : kEffects) {
        // The whole name must match, so "add" does not select "add:basic". An unknown name falls
        // out of the loop and leaves all bindings alone.
        if (std::strcmp(e.name, name) != 0)
            continue;
        std::shared_ptr<Shader> vertex = e.vertex ? renderer.get_shader(e.vertex) : nullptr;
        std::shared_ptr<Shader> geometry = e.geometry ? renderer.get_shader(e.geometry) : nullptr;
        std::shared_ptr<Shader> pixel = e.pixel ? renderer.get_shader(e.pixel) : nullptr;
        // All shaders are fetched before any is bound, so a missing one leaves the previous effect
        // complete instead of mixing two. A shader that merely failed to compile is not null and
        // goes on to be bound.
        if ((e.vertex && !vertex) || (e.geometry && !geometry) || (e.pixel && !pixel))
            return;
        for (Shader* s : {vertex.get(), geometry.get(), pixel.get()})
            if (s)
                s->bind();
        return;
    }
}

// Writes a vertex shader with an empty main, as only its input signature matters. Elements are
// numbered from 1 across all streams: a three-float POSITION and a unorm COLOR give "float3 a1 :
// POSITION;" and "float4 a2 : COLOR;". Disabled streams are left out here and in
// build_input_layout alike; the two must agree, or the layout would not match the signature.
std::string input_layout_text(const std::vector<VertexStreamDescription>& streams) {
    std::string text = "struct Input\n{\n";
    int number = 0;
    for (const VertexStreamDescription& s : streams) {
        if (!s.enabled)
            continue;
        for (const StreamElement& e : s.elements)
            text += std::string("\t") + hlsl_type(e.format) + " a" + std::to_string(++number) + " : " + e.name + ";\n";
    }
    text += "};\n\nvoid main(Input input)\n{\n}\n";
    return text;
}

void build_input_layout(Renderer& renderer, const std::vector<VertexStreamDescription>& streams,
                        InputLayoutRecord* record) {
    // A finished layout is never rebuilt, even when other streams are passed. After a failed
    // compile the layout is still empty, so the next call starts over, which is why the lists are
    // cleared first.
    if (record->layout || !renderer.get_device())
        return;
    record->elements.clear();
    record->names.clear();
    std::uint32_t slot = 0;
    for (const VertexStreamDescription& s : streams) {
        if (!s.enabled)
            continue;
        for (const StreamElement& e : s.elements) {
            record->names.push_back(e.name);
            InputElementDesc d;
            d.semantic_index = 0;
            d.format = e.format;
            d.input_slot = slot;
            // Lets the device place each element after the one before it in the same slot, so a
            // three-float element followed by a colour gives offsets 0 and 12.
            d.aligned_byte_offset = kAppendAlignedElement;
            record->elements.push_back(d);
        }
        // Slots count enabled streams only: enabled, disabled, enabled gives slots 0 and 1, and
        // the vertex buffers have to be bound in that order.
        ++slot;
    }
    // The name pointers are taken only after all names are stored, because a growing vector moves
    // its strings and would leave earlier pointers dangling. The names stay in the record beside
    // the elements that point to them.
    for (std::size_t i = 0; i < record->elements.size(); ++i)
        record->elements[i].semantic_name = record->names[i].c_str();
    std::string text = input_layout_text(streams);
    CompileRequest request;
    request.source = text.data();
    request.source_size = text.size();
    request.entry_point = "main";
    request.profile = "vs_4_0";
    request.flags = 0;
    Ref<Blob> code, messages;
    if (compile(request, &code, &messages) != Result::ok) {
        // A failure without any text is treated as fatal; one with text is printed, and the caller
        // goes on without a layout.
        if (!messages || messages->get_buffer_size() == 0) {
            OrvOs::fatal("SHADER LOADING ERROR FOR INPUT LAYOUT", 1);  // no command is run
        }
        OrvOs::report(
            std::string(static_cast<const char*>(messages->get_buffer_pointer()), messages->get_buffer_size()) + "\n");
        return;
    }
    // The device checks the elements against the input signature inside the compiled code, which
    // is the only use made of that code.
    Result r = renderer.get_device()->create_input_layout(
        record->elements.data(), static_cast<std::uint32_t>(record->elements.size()), code->get_buffer_pointer(),
        code->get_buffer_size(), &record->layout);
    if (r != Result::ok) {
        OrvOs::report_format("%s\n", error_text(r));
    }
}

}  // namespace OrvRenderer
