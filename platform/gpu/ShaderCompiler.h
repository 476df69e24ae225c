// Run-time HLSL compiler for the GPU layer.
//
// compile() takes vs_4_0 / gs_4_0 / ps_4_0 source and answers a code blob that
// create_vertex_shader / create_geometry_shader / create_pixel_shader accept,
// plus the compiler's messages, one a line, "name(line): error: text".
// The work happens in three steps: glslang reads the HLSL into SPIR-V
// (HlslFrontEnd), SPIRV-Cross writes GLSL 4.50 with the binding table the
// layer needs (GlslBackEnd), and the GLSL's declarations are checked against
// that table (ShaderBindingCheck), so a translation that lost a binding fails
// here rather than drawing black later; the layer checks again what GL
// reports once it links a program. Resources take Direct3D's registers:
// explicit ones as written, the rest numbered per class (b, t, s) in
// declaration order. Stage inputs and outputs get their locations from one
// process-wide table keyed by semantic, so stages link whatever the order.
// compile() runs all of it in the helper program HlslCompiler, so that a
// source that crashes glslang fails with a line instead (CompilerProcess.cpp);
// it makes no GL call, so any thread may compile.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "gpu/Gpu.h"

namespace OrvGpu {

// Bytes answered by the compiler: compiled code or message text.
class Blob {
public:
    // A blob holding a copy of size bytes (size 0 gives an empty blob).
    static Ref<Blob> create(const void* data, size_t size);
    const void* get_buffer_pointer() const { return bytes_.data(); }
    size_t get_buffer_size() const { return bytes_.size(); }
    void add_ref() { count_.fetch_add(1, std::memory_order_relaxed); }
    void release();

private:
    Blob() = default;
    std::atomic<int> count_{1};
    std::vector<unsigned char> bytes_;
};

enum class IncludeKind : uint32_t { local = 0, system = 1 };

// Resolves every #include, nested ones too, by the name written in the source.
class IncludeHandler {
public:
    // parent_data: the bytes of the file holding the #include (null for the
    // top source). False when the file cannot be had.
    virtual bool open(IncludeKind kind, const char* name, const void* parent_data, const void** data,
                      uint32_t* size) = 0;
    // Called once for every successful open, after the compiler is done.
    virtual void close(const void* data) = 0;

protected:
    ~IncludeHandler() = default;
};

struct ShaderMacro {
    const char* name;
    const char* definition;
};

// flags: compile_debug is accepted (names are kept either way).
constexpr uint32_t compile_debug = 1;

struct CompileRequest {
    const void* source = nullptr;
    size_t source_size = 0;
    const char* source_name = nullptr;    // null: messages say "memory"
    const ShaderMacro* macros = nullptr;  // ended by an entry with a null name
    IncludeHandler* include = nullptr;
    const char* entry_point = "main";
    const char* profile = nullptr;  // "vs_4_0", "gs_4_0" or "ps_4_0"
    uint32_t flags = 0;
    // Textures the shader may read (Device::shader_texture_units); 0 sets
    // no limit.
    uint32_t texture_units = 0;
};

// ok with *code set; otherwise fail (or invalid_argument for a request
// without source, entry point or a known profile) and no code. *messages,
// when given, gets the compiler's text whenever there is any.
Result compile(const CompileRequest& request, Ref<Blob>* code, Ref<Blob>* messages);

}  // namespace OrvGpu
