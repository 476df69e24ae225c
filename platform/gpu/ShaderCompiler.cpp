/*
 * Turns one HLSL request into an encoded shader record, or into messages that say why not.
 * compile_here checks the request, translates it by way of SPIR-V to GLSL, checks the declared
 * bindings and the texture count, and only then encodes the record and sets *code. One CompileLog
 * goes through all these steps, and each way out hands its text over, so warnings reach the caller
 * on success too.
 */
#include "gpu/ShaderCompiler.h"

#include <cstring>
#include <string>

#include "gpu/ShaderBindingCheck.h"
#include "gpu/ShaderTranslation.h"

namespace OrvGpu {

Ref<Blob> Blob::create(const void* data, size_t size) {
    Blob* b = new Blob();
    if (size > 0) {
        b->bytes_.resize(size);
        std::memcpy(b->bytes_.data(), data, size);
    }
    return Ref<Blob>::adopt(b);
}

void Blob::release() {
    // fetch_sub returns the count before the subtraction, so 1 marks the last reference. The
    // acquire and release ordering makes other threads' earlier use of the blob finish before the
    // delete.
    if (count_.fetch_sub(1, std::memory_order_acq_rel) == 1)
        delete this;
}

namespace {

bool stage_of_profile(const char* profile, ShaderStage* stage) {
    if (!profile)
        return false;
    if (std::strcmp(profile, "vs_4_0") == 0)
        *stage = ShaderStage::vertex;
    else if (std::strcmp(profile, "gs_4_0") == 0)
        *stage = ShaderStage::geometry;
    else if (std::strcmp(profile, "ps_4_0") == 0)
        *stage = ShaderStage::pixel;
    else
        return false;
    return true;
}

void hand_out(const CompileLog& log, Ref<Blob>* messages) {
    if (messages)
        *messages = log.text.empty() ? Ref<Blob>() : Blob::create(log.text.data(), log.text.size());
}

}  // namespace

bool translate_hlsl(const CompileRequest& request, ShaderStage stage, ShaderCode* out, CompileLog* log) {
    std::vector<uint32_t> spirv;
    std::vector<ShaderVarying> entry_inputs;
    return hlsl_to_spirv(request, stage, &spirv, &entry_inputs, log) &&
           spirv_to_glsl(spirv, stage, entry_inputs, out, log);
}

Result compile_here(const CompileRequest& request, Ref<Blob>* code, Ref<Blob>* messages) {
    // Cleared before anything can fail, so a caller that reuses its Ref never keeps the code of an
    // earlier compile.
    if (code)
        *code = Ref<Blob>();
    CompileLog log;
    if (request.source_name)
        log.source = request.source_name;
    ShaderStage stage{};
    if (!request.source || !request.entry_point || !stage_of_profile(request.profile, &stage) || !code) {
        log.error(std::string("unknown or missing profile '") + (request.profile ? request.profile : "") +
                  "', entry point or source");
        hand_out(log, messages);
        return Result::invalid_argument;
    }
    ShaderCode shader;
    if (!translate_hlsl(request, stage, &shader, &log) || !check_declared_bindings(shader, &log)) {
        // Some failures of the front end leave only warnings behind.
        if (!log.has_error())
            log.error(std::string("the ") + request.profile +
                      " shader could not be compiled (the HLSL compiler gave no reason)");
        hand_out(log, messages);
        return Result::fail;
    }
    // An array takes one unit per element, so counts are added up rather than entries: an array of
    // 4 and two single textures make 6, which fails under a limit of 5.
    std::uint32_t textures = 0;
    for (const ShaderSampler& s : shader.samplers)
        textures += s.count;
    if (request.texture_units && textures > request.texture_units) {
        log.error("the shader reads " + std::to_string(textures) + " textures, and the GPU driver has " +
                  std::to_string(request.texture_units) + " texture units for a shader");
        hand_out(log, messages);
        return Result::fail;
    }
    std::vector<std::uint8_t> bytes = encode_shader_code(shader);
    *code = Blob::create(bytes.data(), bytes.size());
    hand_out(log, messages);
    return Result::ok;
}

}  // namespace OrvGpu
