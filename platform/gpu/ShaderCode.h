// The GPU layer's shader code record: what create_vertex_shader,
// create_geometry_shader, create_pixel_shader and create_input_layout take as
// "byte code". The shader compiler fills a ShaderCode and hands out
// encode_shader_code's bytes; tests may build records from hand-written GLSL.
//
// Contract (the layer refuses a record that breaks it):
// - stage: the stage the record was compiled for; a create_*_shader of
//   another stage refuses it (Result::invalid_argument).
// - glsl: one complete GLSL 4.50 core translation unit ("#version 450" first),
//   entry "main", without a second y flip (the layer's clip control already
//   puts row 0 at the top and depth in 0..1).
// - blocks: one entry per constant buffer the shader declares.
//   slot = the HLSL register b#; binding = the stage's base + slot (vertex 0,
//   pixel 16, geometry 32); size = bytes the HLSL layout spans.
//   Not flattened: name is the GLSL uniform block's name (the word after
//   `uniform`); after linking the layer sets the block's binding to `binding`.
//   Flattened: name is a `uniform vec4 name[size / 16];` array; at each draw
//   the layer uploads it from the CPU copy of the buffer bound at b<slot> when
//   that buffer, its contents or the program changed.
// - samplers: one entry per GLSL sampler uniform (combined texture + sampler).
//   texture_slot = t#, sampler_slot = s# (-1 for a fetch without sampler);
//   unit = the texture unit the uniform is set to after linking: t# for the
//   first sampler used with a texture below t64, a spare unit from 64 on for
//   another sampler and for a texture from t64 on; a Load shares the unit of
//   the texture's first sampler.
//   The layer binds the view at t# and the sampler object of s# on `unit`.
//   count: the elements of an array of textures (1 for a single one); the
//   uniform is `name[count]`, element i takes the view at t# + i on unit + i.
//   array: the shader declares a 2-D array (else 2-D); a view of the other
//   dimension is bound through a GL texture view of this one. comparison:
//   a shadow sampler.
// - inputs / outputs: the stage's varyings by semantic. semantic is upper
//   case without its index ("TEXCOORD", index 3 for TEXCOORD3); location is
//   the GLSL `layout(location)`, or -1 for a system value mapped to a GL
//   built-in (SV_POSITION, SV_VERTEXID, SV_TARGET...). A vertex shader lists
//   every input of its entry point, used or not: create_input_layout checks
//   elements against that list (system values need no element).
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace OrvGpu {

enum class ShaderStage : std::uint32_t { vertex = 0, geometry = 1, pixel = 2 };

// First UBO binding of each stage's constant buffers, indexed by ShaderStage.
constexpr std::uint32_t kBlockBindingBase[3] = {0, 32, 16};
// Texture registers t0 to t127, as in Direct3D 11.
constexpr std::uint32_t kTextureRegisters = 128;
// Texture units from here on carry a texture's second (third...) sampler and
// the textures at registers from here on.
constexpr std::uint32_t kSpareTextureUnit = 64;
// Units a record may name; the driver may offer fewer (the layer checks).
constexpr std::uint32_t kMaxTextureUnits = 192;

struct ShaderBlock {
    std::uint32_t slot = 0;
    std::uint32_t binding = 0;
    std::string name;
    bool flattened = false;
    std::uint32_t size = 0;
};

struct ShaderSampler {
    std::string name;
    std::uint32_t texture_slot = 0;
    std::int32_t sampler_slot = -1;
    std::uint32_t unit = 0;
    bool array = false;
    bool comparison = false;
    std::uint32_t count = 1;
};

struct ShaderVarying {
    std::string semantic;
    std::uint32_t index = 0;
    std::int32_t location = -1;
};

struct ShaderCode {
    ShaderStage stage = ShaderStage::vertex;
    std::string glsl;
    std::vector<ShaderBlock> blocks;
    std::vector<ShaderSampler> samplers;
    std::vector<ShaderVarying> inputs;
    std::vector<ShaderVarying> outputs;
};

// Bytes start with this tag, then the version, then the stage.
constexpr char kShaderCodeTag[8] = {'O', 'R', 'V', 'S', 'H', 'D', 'R', '\0'};
constexpr std::uint32_t kShaderCodeVersion = 2;

// The record as bytes (little-endian words, length-prefixed texts).
std::vector<std::uint8_t> encode_shader_code(const ShaderCode& code);

// False for bytes that are no record of this version, are cut short, or
// break the contract above (bindings off their stage's base, unknown stage);
// *out is then unchanged.
bool decode_shader_code(const void* bytes, std::size_t size, ShaderCode* out);

}  // namespace OrvGpu
