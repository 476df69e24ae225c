// SPIR-V to GLSL 4.50 through SPIRV-Cross's C API, with the binding table
// the GPU layer binds by.
//
// Order matters: descriptor sets go first (GL has none), then a dummy
// sampler for Load, then the combined image-samplers, which are named and
// placed per (t, s) pair; then the uniform blocks are renamed per stage and
// given their stage's binding range, or flattened into a vec4 array when
// std140 cannot express their HLSL layout (a flattened block's ints are
// first stored as floats, FlatBlockInts.cpp); last the stage inputs and
// outputs are placed by semantic.
#include <algorithm>
#include <cctype>
#include <cstring>
#include <map>
#include <mutex>
#include <set>

#include <spirv_cross/spirv_cross_c.h>

#include "gpu/ShaderTranslation.h"

namespace OrvGpu {

namespace {

// Indexed by the ShaderStage value, as profile_name and kBlockBindingBase are, so the entries must
// stay in the order vertex, geometry, pixel.
constexpr const char* block_prefix[] = {"vs_cb", "gs_cb", "ps_cb"};
constexpr const char* profile_name[] = {"vs_4_0", "gs_4_0", "ps_4_0"};
// semantic_location hands out 0 to 31 from one table for the whole process, so the limit counts
// the distinct semantics of all shaders together, not those of one.
constexpr int32_t varying_locations = 32;

struct Layout {
    uint32_t align = 0;
    uint32_t size = 0;
};

// Rounds up to a whole vec4: 20 becomes 32, while 32 stays 32.
uint32_t round16(uint32_t v) { return (v + 15u) & ~15u; }

// Whether std140 (with explicit offsets) can describe struct st as HLSL laid
// it out; *size gets its std140 extent.
bool std140_expressible(spvc_compiler c, spvc_type st, uint32_t* size) {
    // The first byte after the members seen so far. Each member must start at or after it, at a
    // multiple of its std140 alignment; gaps are fine, since the block carries explicit offsets.
    uint32_t end = 0;
    unsigned members = spvc_type_get_num_member_types(st);
    spvc_type_id struct_id = spvc_type_get_base_type_id(st);
    for (unsigned i = 0; i < members; ++i) {
        spvc_type mt = spvc_compiler_get_type_handle(c, spvc_type_get_member_type(st, i));
        unsigned offset = 0;
        if (spvc_compiler_type_struct_member_offset(c, st, i, &offset) != SPVC_SUCCESS)
            return false;
        Layout e;
        if (spvc_type_get_basetype(mt) == SPVC_BASETYPE_STRUCT) {
            // A nested struct is checked by the same rules, then counts as 16-aligned and padded
            // to whole vec4s: an inner extent of 20 takes 32 bytes here.
            uint32_t inner = 0;
            if (!std140_expressible(c, mt, &inner))
                return false;
            e = {16, round16(inner)};
        } else {
            unsigned vec = spvc_type_get_vector_size(mt);
            unsigned cols = spvc_type_get_columns(mt);
            unsigned bytes = spvc_type_get_bit_width(mt) / 8;
            // Only 4-byte components are measured here; a member of another width sends the whole
            // block to flattening.
            if (bytes != 4)
                return false;
            if (cols > 1) {
                unsigned stride = 0;
                spvc_compiler_type_struct_member_matrix_stride(c, st, i, &stride);
                if (stride != 16)
                    return false;
                // A matrix is stored as vec4 rows or vec4 columns, so its size depends on the
                // decoration: with 4 columns of 3 components it takes 3 * 16 = 48 bytes row-major
                // and 4 * 16 = 64 otherwise.
                bool row_major = spvc_compiler_has_member_decoration(c, struct_id, i, SpvDecorationRowMajor);
                e = {16, 16u * (row_major ? vec : cols)};
            } else {
                // A three-component vector aligns to 16 but takes only 12 bytes, so a scalar may
                // follow it at offset 12 as in HLSL.
                e = {vec == 1 ? 4u : vec == 2 ? 8u : 16u, 4u * vec};
            }
        }
        unsigned dims = spvc_type_get_num_array_dimensions(mt);
        if (dims > 0) {
            // All dimensions are multiplied into one element count, and the array is then treated
            // as a single member aligned to 16.
            uint32_t count = 1;
            for (unsigned d = 0; d < dims; ++d)
                count *= spvc_type_get_array_dimension(mt, d);
            unsigned stride = 0;
            spvc_compiler_type_struct_member_array_stride(c, st, i, &stride);
            // std140 pads every array element to whole vec4s. A float[4] thus needs stride 16 and
            // takes 64 bytes; HLSL may put the next float at 52, inside the last element's
            // padding, and the offset test below then refuses the block.
            if (stride != round16(e.size))
                return false;
            e = {16, stride * count};
        }
        // For a float followed by a float2, HLSL puts the second at offset 4; std140 wants a
        // multiple of 8, so 4 % 8 is not zero and the block is flattened.
        if (offset % e.align != 0 || offset < end)
            return false;
        // The extent is left unrounded here, because a following member may start right behind it;
        // rounding is done only where a struct is nested.
        end = offset + e.size;
    }
    *size = end;
    return true;
}

// Whether a member of type `type`, at any depth, is an integer.
bool holds_int(spvc_compiler c, spvc_type type) {
    // SPIRV-Cross gives an array or vector the base type of its elements, so those need no case of
    // their own; only structs have to be searched member by member.
    switch (spvc_type_get_basetype(type)) {
        case SPVC_BASETYPE_INT8:
        case SPVC_BASETYPE_UINT8:
        case SPVC_BASETYPE_INT16:
        case SPVC_BASETYPE_UINT16:
        case SPVC_BASETYPE_INT32:
        case SPVC_BASETYPE_UINT32:
        case SPVC_BASETYPE_INT64:
        case SPVC_BASETYPE_UINT64:
            return true;
        case SPVC_BASETYPE_STRUCT:
            for (unsigned i = 0; i < spvc_type_get_num_member_types(type); ++i)
                if (holds_int(c, spvc_compiler_get_type_handle(c, spvc_type_get_member_type(type, i))))
                    return true;
            return false;
        default:
            return false;
    }
}

// The cast to unsigned char is needed because std::toupper is undefined for negative char values.
std::string upper(std::string s) {
    for (char& ch : s)
        ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
    return s;
}

// Receives the context's error text. The context keeps only a pointer to it, so it has to live as
// long as the callback that was set with it may fire.
struct ErrorSink {
    std::string text;
};

// Each message replaces the one before, so the sink holds the last one reported.
void on_error(void* user, const char* text) { static_cast<ErrorSink*>(user)->text = text ? text : ""; }

// Starting from null and zero gives callers an empty list when the call fills in nothing, so their
// loops simply do not run. The array belongs to the context and must not be freed.
const spvc_reflected_resource* list_of(spvc_resources res, spvc_resource_type type, size_t* count) {
    const spvc_reflected_resource* list = nullptr;
    *count = 0;
    spvc_resources_get_resource_list_for_type(res, type, &list, count);
    return list;
}

// Whether a built-in may stand in the given stage's input or output signature. The two directions
// differ: a pixel shader may read SV_Position as FragCoord, for instance, but write only depth and
// sample mask.
bool builtin_allowed(ShaderStage stage, bool input, SpvBuiltIn b) {
    switch (stage) {
        case ShaderStage::vertex:
            if (input)
                return b == SpvBuiltInVertexIndex || b == SpvBuiltInInstanceIndex || b == SpvBuiltInVertexId ||
                       b == SpvBuiltInInstanceId;
            return b == SpvBuiltInPosition || b == SpvBuiltInClipDistance || b == SpvBuiltInCullDistance ||
                   b == SpvBuiltInPointSize;
        case ShaderStage::geometry:
            if (input)
                return b == SpvBuiltInPosition || b == SpvBuiltInPrimitiveId || b == SpvBuiltInInvocationId ||
                       b == SpvBuiltInClipDistance || b == SpvBuiltInCullDistance || b == SpvBuiltInPointSize;
            return b == SpvBuiltInPosition || b == SpvBuiltInLayer || b == SpvBuiltInViewportIndex ||
                   b == SpvBuiltInPrimitiveId || b == SpvBuiltInClipDistance || b == SpvBuiltInCullDistance ||
                   b == SpvBuiltInPointSize;
        case ShaderStage::pixel:
            if (input)
                return b == SpvBuiltInFragCoord || b == SpvBuiltInFrontFacing || b == SpvBuiltInPrimitiveId ||
                       b == SpvBuiltInSampleId || b == SpvBuiltInSamplePosition || b == SpvBuiltInSampleMask ||
                       b == SpvBuiltInLayer || b == SpvBuiltInViewportIndex || b == SpvBuiltInClipDistance ||
                       b == SpvBuiltInCullDistance;
            return b == SpvBuiltInFragDepth || b == SpvBuiltInSampleMask;
    }
    // Reached only by a value outside the enum, for which nothing is allowed.
    return false;
}

// One pass over one parsed module. Naming, placing and flattening change the compiler's state for
// good, so spirv_to_glsl parses again and makes a new Translation for each further pass.
class Translation {
public:
    // floated: the blocks whose ints are already stored as floats.
    Translation(spvc_context ctx, spvc_parsed_ir ir, ShaderStage stage, const std::vector<ShaderVarying>& entry_inputs,
                const std::vector<uint32_t>& floated, CompileLog* log)
        : ctx_(ctx), ir_(ir), stage_(stage), entry_inputs_(entry_inputs), floated_(floated), log_(log) {}

    // The last two come with a false result and no log message, because the caller may still
    // succeed with another pass. A false result with done means the error is already in the log.
    enum class Outcome { done, layout_refused, ints_to_float };

    // flatten_all: every uniform block becomes a vec4 array (the fallback
    // when SPIRV-Cross refuses a layout the check below let through).
    // ints_to_float: blocks to flatten hold ints (int_blocks() lists them);
    // the caller stores those as floats and translates again.
    bool run(bool flatten_all, ShaderCode* out, Outcome* outcome) {
        *outcome = Outcome::done;
        *out = ShaderCode{};
        // The reset just above keeps a second pass from adding its samplers, blocks and varyings
        // to those of the first.
        out->stage = stage_;
        if (spvc_context_create_compiler(ctx_, SPVC_BACKEND_GLSL, ir_, SPVC_CAPTURE_MODE_COPY, &c_) != SPVC_SUCCESS)
            return fail("the code could not be read back");
        spvc_compiler_options options = nullptr;
        spvc_compiler_create_compiler_options(c_, &options);
        spvc_compiler_options_set_uint(options, SPVC_COMPILER_OPTION_GLSL_VERSION, 450);
        spvc_compiler_options_set_bool(options, SPVC_COMPILER_OPTION_GLSL_ES, SPVC_FALSE);
        // Without Vulkan semantics GLSL has no separate textures and samplers, which is why
        // place_samplers must combine them before the code is written.
        spvc_compiler_options_set_bool(options, SPVC_COMPILER_OPTION_GLSL_VULKAN_SEMANTICS, SPVC_FALSE);
        spvc_compiler_install_compiler_options(c_, options);

        spvc_resources res = nullptr;
        if (spvc_compiler_create_shader_resources(c_, &res) != SPVC_SUCCESS)
            return fail("the code's resources could not be read");
        // Only the set is dropped. The Binding decoration has to stay, since place_samplers and
        // place_blocks read the HLSL register number from it.
        for (spvc_resource_type type : {SPVC_RESOURCE_TYPE_UNIFORM_BUFFER, SPVC_RESOURCE_TYPE_STORAGE_BUFFER,
                                        SPVC_RESOURCE_TYPE_SEPARATE_IMAGE, SPVC_RESOURCE_TYPE_SEPARATE_SAMPLERS,
                                        SPVC_RESOURCE_TYPE_SAMPLED_IMAGE, SPVC_RESOURCE_TYPE_STORAGE_IMAGE}) {
            size_t n = 0;
            const spvc_reflected_resource* list = list_of(res, type, &n);
            for (size_t i = 0; i < n; ++i)
                spvc_compiler_unset_decoration(c_, list[i].id, SpvDecorationDescriptorSet);
        }
        // Row 0 is the top row already (the layer's clip control): an
        // upper-left origin here would flip SV_Position.y a second time.
        if (stage_ == ShaderStage::pixel)
            spvc_compiler_unset_execution_mode(c_, SpvExecutionModeOriginUpperLeft);

        if (!place_samplers(res, out) || !place_blocks(res, flatten_all, out) || !place_varyings(res, out))
            return false;
        // Tested after all three steps, so an error in the samplers or varyings is reported before
        // any rewriting. No GLSL is written in such a pass.
        if (!int_blocks_.empty()) {
            *outcome = Outcome::ints_to_float;
            return false;
        }

        ErrorSink sink;
        // The callback is set just for the compile call and cleared right after it, as it points
        // at a local variable.
        spvc_context_set_error_callback(ctx_, on_error, &sink);
        const char* glsl = nullptr;
        spvc_result r = spvc_compiler_compile(c_, &glsl);
        spvc_context_set_error_callback(ctx_, nullptr, nullptr);
        if (r != SPVC_SUCCESS || !glsl) {
            // The result code does not tell a refused block layout from other errors, so the
            // message text decides. Only this case is worth another pass with every block
            // flattened.
            if (sink.text.find("cannot be expressed") != std::string::npos) {
                *outcome = Outcome::layout_refused;
                return false;
            }
            return fail("translation to GLSL failed: " + sink.text);
        }
        // Copied, because the text belongs to the context, which spirv_to_glsl destroys before it
        // returns.
        out->glsl = glsl;
        // Whether a sampler compares is read from its GLSL declaration, such as "sampler2DShadow
        // t1_s1;". The semicolon in the search keeps t1_s1 from matching t1_s10.
        for (ShaderSampler& s : out->samplers) {
            s.comparison = out->glsl.find("Shadow " + s.name + ";") != std::string::npos;
        }
        return true;
    }

    // Variable ids in the module this pass read. They stay valid for the next pass, because the
    // rewrite gives new ids only to what it adds.
    const std::vector<uint32_t>& int_blocks() const { return int_blocks_; }

private:
    bool fail(const std::string& what) {
        log_->error(what);
        return false;
    }

    bool place_samplers(spvc_resources res, ShaderCode* out) {
        // The pairs found below name their texture only by id; this map leads from there to the
        // type, which tells array, dimension and element count.
        std::map<spvc_variable_id, spvc_type_id> image_types;
        size_t n = 0;
        const spvc_reflected_resource* images = list_of(res, SPVC_RESOURCE_TYPE_SEPARATE_IMAGE, &n);
        for (size_t i = 0; i < n; ++i)
            image_types[images[i].id] = images[i].type_id;

        // Must come before the pairing, which uses this sampler for textures read by Load alone.
        // The id stays 0, never a valid SPIR-V id, when the shader needs none.
        spvc_variable_id dummy = 0;
        spvc_compiler_build_dummy_sampler_for_combined_images(c_, &dummy);
        if (spvc_compiler_build_combined_image_samplers(c_) != SPVC_SUCCESS)
            return fail("textures could not be paired with their samplers");
        const spvc_combined_image_sampler* pairs = nullptr;
        size_t count = 0;
        spvc_compiler_get_combined_image_samplers(c_, &pairs, &count);

        // A texture's first sampler and its Load share one unit: its
        // register's own below kSpareTextureUnit, else a spare one; another
        // sampler of the same texture takes spare units too.
        std::map<uint32_t, uint32_t> texture_unit;
        // Texture slots whose home unit already serves a sampler. A Load does not enter its slot
        // here, so it never takes the home unit away from a sampler.
        std::set<uint32_t> sampled;
        uint32_t spare = kSpareTextureUnit;
        for (size_t i = 0; i < count; ++i) {
            ShaderSampler s;
            s.texture_slot = spvc_compiler_get_decoration(c_, pairs[i].image_id, SpvDecorationBinding);
            bool fetch = dummy != 0 && pairs[i].sampler_id == dummy;
            s.sampler_slot =
                fetch
                    ? -1
                    : static_cast<int32_t>(spvc_compiler_get_decoration(c_, pairs[i].sampler_id, SpvDecorationBinding));
            // For example t3_s1 for texture 3 with sampler 1, and t3_fetch for its Load: one
            // distinct name for each pair.
            s.name = "t" + std::to_string(s.texture_slot) + (fetch ? "_fetch" : "_s" + std::to_string(s.sampler_slot));
            auto it = image_types.find(pairs[i].image_id);
            if (it != image_types.end()) {
                spvc_type type = spvc_compiler_get_type_handle(c_, it->second);
                s.array = spvc_type_get_image_arrayed(type);
                if (spvc_type_get_image_dimension(type) != SpvDim2D)
                    return fail("only 2-D textures and 2-D texture arrays are supported (t" +
                                std::to_string(s.texture_slot) + ")");
                for (unsigned d = 0; d < spvc_type_get_num_array_dimensions(type); ++d)
                    s.count *= spvc_type_get_array_dimension(type, d);
                // An array declared without a size reports a dimension of 0, which makes the
                // product 0.
                if (s.count == 0)
                    return fail("an array of textures needs a size (t" + std::to_string(s.texture_slot) + ")");
                // The last register used is texture_slot + count - 1: four elements at t5 take t5
                // to t8, and all of them must exist.
                if (s.texture_slot + s.count > kTextureRegisters)
                    return fail("texture registers run from t0 to t" + std::to_string(kTextureRegisters - 1) + " (t" +
                                std::to_string(s.texture_slot) +
                                (s.count > 1 ? " with " + std::to_string(s.count) + " elements)" : std::string(")")));
            }
            // An array needs consecutive units, so its whole count is reserved at once and the
            // first unit is returned.
            auto take_spare = [&] {
                uint32_t unit = spare;
                spare += s.count;
                return unit;
            };
            auto home = texture_unit.find(s.texture_slot);
            if (home == texture_unit.end()) {
                // An array stays at its own registers only if all of it ends below
                // kSpareTextureUnit; otherwise the whole of it moves to spare units, never a part.
                uint32_t unit = s.texture_slot + s.count <= kSpareTextureUnit ? s.texture_slot : take_spare();
                home = texture_unit.emplace(s.texture_slot, unit).first;
            }
            // With t2 read through s0, s1 and Load, t2_s0 gets the home unit 2, t2_s1 the next
            // spare unit and t2_fetch unit 2 again, wherever the Load comes in the list. The fetch
            // test must stand first so that a Load inserts nothing.
            s.unit = fetch || sampled.insert(s.texture_slot).second ? home->second : take_spare();
            // spare is one past the last unit handed out, so being equal to the limit still fits.
            if (spare > kMaxTextureUnits)
                return fail("the shader reads more textures than the " + std::to_string(kMaxTextureUnits) +
                            " texture units a shader can be given");
            // The GLSL name and the table's name must be the same string: run() searches the GLSL
            // for it to set the comparison flag.
            spvc_compiler_set_name(c_, pairs[i].combined_id, s.name.c_str());
            spvc_compiler_set_decoration(c_, pairs[i].combined_id, SpvDecorationBinding, s.unit);
            out->samplers.push_back(std::move(s));
        }
        // A sampler-less texture that is never read (Load only through a
        // dummy) needs nothing more; the order of the table follows units.
        std::sort(out->samplers.begin(), out->samplers.end(),
                  [](const ShaderSampler& a, const ShaderSampler& b) { return a.unit < b.unit; });
        return true;
    }

    bool place_blocks(spvc_resources res, bool flatten_all, ShaderCode* out) {
        size_t n = 0;
        const spvc_reflected_resource* list = list_of(res, SPVC_RESOURCE_TYPE_UNIFORM_BUFFER, &n);
        auto index = static_cast<size_t>(stage_);
        for (size_t i = 0; i < n; ++i) {
            ShaderBlock b;
            b.slot = spvc_compiler_get_decoration(c_, list[i].id, SpvDecorationBinding);
            // Each stage has its own range of binding points, so b0 of the vertex shader and b0 of
            // the pixel shader do not share one.
            b.binding = kBlockBindingBase[index] + b.slot;
            b.name = block_prefix[index] + std::to_string(b.slot);
            spvc_type type = spvc_compiler_get_type_handle(c_, list[i].base_type_id);
            size_t declared = 0;
            spvc_compiler_get_declared_struct_size(c_, type, &declared);
            uint32_t std140_size = 0;
            // flatten_all skips the layout check, as it is set after SPIRV-Cross refused a layout
            // that this check had accepted.
            b.flattened = flatten_all || !std140_expressible(c_, type, &std140_size);
            // A block already in floated_ is not asked for again, so each ints_to_float pass
            // brings at least one new block and the passes come to an end.
            if (b.flattened && holds_int(c_, type) &&
                std::find(floated_.begin(), floated_.end(), list[i].id) == floated_.end()) {
                // The block is noted and the loop goes on, so that one rewrite covers all such
                // blocks. Leaving it out of the table does no harm, as this pass's output is
                // discarded.
                int_blocks_.push_back(list[i].id);
                continue;
            }
            if (b.flattened) {
                // A flattened block is uploaded as whole vec4s: a declared size of 20 becomes 32,
                // an array of two.
                b.size = round16(static_cast<uint32_t>(declared));
                // The block turns into a plain vec4 array uniform, which has no buffer binding
                // point. Variable and type both get the name, so the array is found as, say,
                // vs_cb0.
                spvc_compiler_unset_decoration(c_, list[i].id, SpvDecorationBinding);
                spvc_compiler_set_name(c_, list[i].id, b.name.c_str());
                spvc_compiler_set_name(c_, list[i].base_type_id, b.name.c_str());
                if (spvc_compiler_flatten_buffer_block(c_, list[i].id) != SPVC_SUCCESS)
                    return fail("cbuffer b" + std::to_string(b.slot) + " could not be flattened");
            } else {
                b.size = static_cast<uint32_t>(declared);
                // The type's name becomes the GLSL block name. The instance gets a trailing
                // underscore, as in vs_cb0_, because the two must not clash.
                spvc_compiler_set_name(c_, list[i].base_type_id, b.name.c_str());
                spvc_compiler_set_name(c_, list[i].id, (b.name + "_").c_str());
                spvc_compiler_set_decoration(c_, list[i].id, SpvDecorationBinding, b.binding);
            }
            out->blocks.push_back(std::move(b));
        }
        std::sort(out->blocks.begin(), out->blocks.end(),
                  [](const ShaderBlock& a, const ShaderBlock& b) { return a.slot < b.slot; });
        return true;
    }

    bool place_varyings(spvc_resources res, ShaderCode* out) {
        auto index = static_cast<size_t>(stage_);
        if (stage_ == ShaderStage::vertex)
            out->inputs = entry_inputs_;
        for (bool input : {true, false}) {
            size_t n = 0;
            const spvc_reflected_resource* list =
                list_of(res, input ? SPVC_RESOURCE_TYPE_STAGE_INPUT : SPVC_RESOURCE_TYPE_STAGE_OUTPUT, &n);
            for (size_t i = 0; i < n; ++i) {
                // The semantic text the HLSL front end left on the variable is what links stages
                // and render targets here, not the variable's own name.
                const char* text = spvc_compiler_get_decoration_string(c_, list[i].id, SpvDecorationUserSemantic);
                if (!text || !*text)
                    return fail(std::string(input ? "an input" : "an output") + " has no semantic");
                ShaderVarying v;
                split_semantic(text, &v.semantic, &v.index);
                // Direct3D's compiler still reads a pixel shader's COLOR0 to
                // COLOR7 outputs as render targets (its Direct3D 9 names).
                if (stage_ == ShaderStage::pixel && !input && v.semantic == "COLOR" && v.index <= 7)
                    v.semantic = "SV_TARGET";
                // An inout SV_Position of a vertex shader: glslang gives its
                // output half the input's form, a varying; it is the position.
                if (stage_ == ShaderStage::vertex && !input && v.semantic == "SV_POSITION" && v.index == 0) {
                    // A variable cannot be both a built-in and placed at a location, so the
                    // location goes before it becomes the position.
                    spvc_compiler_unset_decoration(c_, list[i].id, SpvDecorationLocation);
                    spvc_compiler_set_decoration(c_, list[i].id, SpvDecorationBuiltIn, SpvBuiltInPosition);
                    out->outputs.push_back(std::move(v));
                    continue;
                }
                // Searching backwards from position 0 can match only at the start, so this is a
                // prefix test.
                bool sv = v.semantic.rfind("SV_", 0) == 0;
                bool target = v.semantic == "SV_TARGET";
                // Vertex inputs may have any semantic, pixel outputs only SV_TARGET, and
                // everything between stages any name without SV_. System values the stage really
                // supports arrive as built-ins and are checked further down.
                bool allowed = stage_ == ShaderStage::vertex && input   ? true
                               : stage_ == ShaderStage::pixel && !input ? target
                                                                        : !sv;
                if (!allowed || (target && v.index > 7))
                    return fail(std::string("invalid ") + profile_name[index] + (input ? " input" : " output") +
                                " semantic '" + text + "'");
                if (stage_ == ShaderStage::vertex && input) {
                    continue;  // entry_inputs_ lists them, used or not
                } else if (target) {
                    // The semantic index is the render target's number: SV_Target2 writes to
                    // location 2.
                    v.location = static_cast<int32_t>(v.index);
                } else {
                    // Stages are translated apart from each other. Asking the shared table gives a
                    // vertex output TEXCOORD0 and a pixel input TEXCOORD0 the same location,
                    // whichever is translated first.
                    v.location = semantic_location(v.semantic, v.index);
                    if (v.location < 0)
                        return fail(std::string("no location is left for semantic '") + text + "'");
                }
                spvc_compiler_set_decoration(c_, list[i].id, SpvDecorationLocation, static_cast<uint32_t>(v.location));
                (input ? out->inputs : out->outputs).push_back(std::move(v));
            }
            const spvc_reflected_builtin_resource* builtins = nullptr;
            size_t nb = 0;
            spvc_resources_get_builtin_resource_list_for_type(
                res, input ? SPVC_BUILTIN_RESOURCE_TYPE_STAGE_INPUT : SPVC_BUILTIN_RESOURCE_TYPE_STAGE_OUTPUT,
                &builtins, &nb);
            for (size_t i = 0; i < nb; ++i) {
                const char* text =
                    spvc_compiler_get_decoration_string(c_, builtins[i].resource.id, SpvDecorationUserSemantic);
                // A built-in without a semantic is shown and listed under its name in the compiled
                // code.
                std::string shown = text && *text ? text : builtins[i].resource.name;
                if (!builtin_allowed(stage_, input, builtins[i].builtin))
                    return fail(std::string("invalid ") + profile_name[index] + (input ? " input" : " output") +
                                " semantic '" + shown + "'");
                ShaderVarying v;
                split_semantic(shown.c_str(), &v.semantic, &v.index);
                (input ? out->inputs : out->outputs).push_back(std::move(v));
            }
        }
        return true;
    }

    // The context owns the parsed code and the compiler, so there is no destructor, and a
    // Translation must not be used after the context is destroyed. The two references below also
    // need their vectors to outlive it.
    spvc_context ctx_;
    spvc_parsed_ir ir_;
    ShaderStage stage_;
    const std::vector<ShaderVarying>& entry_inputs_;
    const std::vector<uint32_t>& floated_;
    std::vector<uint32_t> int_blocks_;
    CompileLog* log_;
    spvc_compiler c_ = nullptr;
};

// Maps an upper-case semantic name and index to its location, for all shaders of the process.
// Entries are never removed, as shaders already translated rely on them.
struct SemanticTable {
    std::mutex mutex;
    std::map<std::pair<std::string, uint32_t>, int32_t> locations;
};

// A function's static variable is made on first use, and C++ guarantees that happens once even
// when threads race for it.
SemanticTable& semantic_table() {
    static SemanticTable table;
    return table;
}

}  // namespace

// Splits off the trailing digits: "Texcoord12" gives TEXCOORD and 12. Without digits the index is
// 0, so COLOR and COLOR0 are the same semantic. A null text gives an empty name.
void split_semantic(const char* text, std::string* name, uint32_t* index) {
    std::string s = upper(text ? text : "");
    size_t digits = s.size();
    while (digits > 0 && std::isdigit(static_cast<unsigned char>(s[digits - 1])))
        --digits;
    *index = 0;
    // Six digits at most keep std::stoul from overflowing. A longer run of digits stays part of
    // the name, with index 0.
    if (digits < s.size() && s.size() - digits <= 6)
        *index = static_cast<uint32_t>(std::stoul(s.substr(digits)));
    else
        digits = s.size();
    *name = s.substr(0, digits);
}

int32_t semantic_location(const std::string& upper_name, uint32_t index) {
    SemanticTable& table = semantic_table();
    // Held over both the lookup and the insertion, so two threads cannot give one location to two
    // semantics.
    std::lock_guard<std::mutex> lock(table.mutex);
    auto key = std::make_pair(upper_name, index);
    auto it = table.locations.find(key);
    if (it != table.locations.end())
        return it->second;
    // As nothing is ever removed, the table's size is the next free location: 0 for the first
    // semantic, 31 for the last that fits. Beyond that, known semantics are still found and new
    // ones get -1.
    auto next = static_cast<int32_t>(table.locations.size());
    if (next >= varying_locations)
        return -1;
    table.locations.emplace(key, next);
    return next;
}

// Repeats parse and translate until a pass ends with done or an error that no further pass can
// mend. When it returns false the reason is in the log, and *out may hold part of the last pass.
bool spirv_to_glsl(const std::vector<uint32_t>& spirv, ShaderStage stage,
                   const std::vector<ShaderVarying>& entry_inputs, ShaderCode* out, CompileLog* log) {
    std::vector<uint32_t> paired;  // the code with its sampler arrays split, if it has any
    std::string refused;
    if (!split_sampler_arrays(spirv, &paired, &refused)) {
        log->error(refused);
        return false;
    }
    // An empty result means there were no sampler arrays to split, so the caller's code is used as
    // it is.
    const std::vector<uint32_t>& start = paired.empty() ? spirv : paired;
    spvc_context ctx = nullptr;
    if (spvc_context_create(&ctx) != SPVC_SUCCESS) {
        log->error("the GLSL writer could not start");
        return false;
    }
    std::vector<uint32_t> words;  // the code once its flattened blocks' ints are floats
    std::vector<uint32_t> floated;
    bool flatten_all = false;
    bool ok = false;
    for (;;) {
        // words is filled only once a block has been rewritten; until then the starting code is
        // read.
        const std::vector<uint32_t>& code = floated.empty() ? start : words;
        ErrorSink sink;
        spvc_context_set_error_callback(ctx, on_error, &sink);
        spvc_parsed_ir ir = nullptr;
        if (spvc_context_parse_spirv(ctx, code.data(), code.size(), &ir) != SPVC_SUCCESS) {
            log->error("the compiled code could not be read: " + sink.text);
            break;
        }
        spvc_context_set_error_callback(ctx, nullptr, nullptr);
        Translation t(ctx, ir, stage, entry_inputs, floated, log);
        Translation::Outcome outcome = Translation::Outcome::done;
        ok = t.run(flatten_all, out, &outcome);
        if (outcome == Translation::Outcome::ints_to_float) {
            // Copied only the first time. A later rewrite must build on the earlier one, or the
            // blocks listed in floated would hold ints again.
            if (floated.empty())
                words = start;
            std::string why;
            if (!store_block_ints_as_floats(&words, t.int_blocks(), &why)) {
                log->error("a cbuffer that holds ints could not be translated: " + why);
                break;
            }
            // Recorded only after the rewrite succeeded, and appended, since flatten_all can bring
            // up further int blocks: ints, layout refused, ints of the other blocks, then done
            // makes four passes.
            floated.insert(floated.end(), t.int_blocks().begin(), t.int_blocks().end());
            continue;
        }
        // Flattening everything is tried once. A refusal after that has no further fallback and is
        // logged below.
        if (outcome == Translation::Outcome::layout_refused && !flatten_all) {
            flatten_all = true;
            continue;
        }
        if (outcome == Translation::Outcome::layout_refused)
            log->error("a cbuffer layout could not be translated");
        break;
    }
    // Frees the parsed code and the compilers of all passes together.
    spvc_context_destroy(ctx);
    return ok;
}

}  // namespace OrvGpu
