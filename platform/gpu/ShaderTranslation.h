// The compiler's inner steps, shared by compile() and its tests.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "gpu/ShaderCode.h"
#include "gpu/ShaderCompiler.h"

namespace OrvGpu {

// Collects messages as "name(line): error: text" lines.
struct CompileLog {
    std::string source = "memory";  // the request's source name
    std::string text;
    void error(const std::string& what) { text += source + ": error: " + what + "\n"; }
    // Whether a line says "error" (warnings alone do not explain a failure).
    bool has_error() const {
        return text.find(": error: ") != std::string::npos || text.rfind("error: ", 0) == 0 ||
               text.find("\nerror: ") != std::string::npos;
    }
};

// HLSL to SPIR-V; false with messages on any error. *entry_inputs gets
// every input the entry point declares, used or not, with the location it
// keeps (-1 for a system value).
bool hlsl_to_spirv(const CompileRequest& request, ShaderStage stage, std::vector<uint32_t>* spirv,
                   std::vector<ShaderVarying>* entry_inputs, CompileLog* log);

// SPIR-V to GLSL 4.50 and its binding table; false with messages. A vertex
// shader's inputs are entry_inputs (the optimiser drops unused ones).
bool spirv_to_glsl(const std::vector<uint32_t>& spirv, ShaderStage stage,
                   const std::vector<ShaderVarying>& entry_inputs, ShaderCode* out, CompileLog* log);

// Declares the int and uint members of the uniform blocks `blocks`
// (variable ids) as floats and bitcasts each load of one back, so that
// SPIRV-Cross can flatten the blocks into vec4 arrays; false with *why when
// the code reads such a block in a way the rewrite does not cover.
bool store_block_ints_as_floats(std::vector<uint32_t>* spirv, const std::vector<uint32_t>& blocks, std::string* why);

// Gives each element of a sampler array that is sampled with its own
// sampler variable, at the array's register plus its index (*out: the
// code, left empty when it has no such array); false with *why when an
// element is chosen at run time or the array is used otherwise.
bool split_sampler_arrays(const std::vector<uint32_t>& spirv, std::vector<uint32_t>* out, std::string* why);

// compile() in this process: what the helper program runs (and the HLSL
// fuzzer, which wants the compiler's code in its own process).
Result compile_here(const CompileRequest& request, Ref<Blob>* code, Ref<Blob>* messages);

// The helper program's loop: compile requests read from the socket fd,
// answered on it (each #include asked of the other side). 0 once the other
// side closes it, 1 on a message it cannot read.
int serve_compiles(int fd);

// Both steps, and the checks between them.
bool translate_hlsl(const CompileRequest& request, ShaderStage stage, ShaderCode* out, CompileLog* log);

// Splits "TEXCOORD3" into ("TEXCOORD", 3), upper-casing the name.
void split_semantic(const char* text, std::string* name, uint32_t* index);

// The process-wide location of a (semantic, index) pair, or -1 when the
// table is full.
int32_t semantic_location(const std::string& upper_name, uint32_t index);

}  // namespace OrvGpu
