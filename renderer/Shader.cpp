/*
 * Compiles a shader's source, creates the GPU object for its stage and binds it. Shader::load does
 * the shared work and calls the virtual profile and create_object of the derived class for the
 * stage's part. The byte code must exist before create_object runs, since each version reads it
 * from code.
 */
#include "Shader.h"

#include "OrvFS/PathCheck.h"
#include "OrvOs/Report.h"
#include "Renderer.h"

#include <string>

namespace OrvRenderer {

using namespace OrvGpu;

bool Shader::IncludeInterface::open(IncludeKind, const char* name, const void*, const void** data,
                                    std::uint32_t* size) {
    // A refused name fails the compile as a missing file does.
    if (!name || !OrvFS::is_safe_relative_path(name))
        return false;
    FileBuffer file;
    if (!renderer.get_callbacks()->read_file((std::string("shaders/") + name).c_str(), &file))
        return false;
    *data = file.data;
    *size = file.size;
    return true;
}

// Does not drop a GPU object from an earlier load, so a reload has to call unload first; otherwise
// a failed compile would leave the old object bound by the next bind.
bool Shader::load(const std::string& key, const FileBuffer& source) {
    if (!renderer.get_device())
        return false;  // a renderer that never opened a device compiles nothing
    IncludeInterface includes(renderer);
    CompileRequest request;
    request.source = source.data;
    request.source_size = source.size;
    request.source_name = key.c_str();  // messages name the file
    request.include = &includes;
    request.entry_point = "main";
    request.profile = profile();
    request.flags = compile_debug;
    request.texture_units = renderer.get_device()->shader_texture_units();
    Ref<Blob> messages;
    if (compile(request, &code, &messages) != Result::ok) {
        // Leaves has_code false after a failure.
        code.reset();
        std::string text;
        // The compiler may fail without any message, and then only a line break is written. The
        // text is copied by its size, so it needs no terminator. Messages of a successful compile
        // are not shown.
        if (messages)
            text.assign(static_cast<const char*>(messages->get_buffer_pointer()), messages->get_buffer_size());
        OrvOs::report(text + "\n");
        return false;
    }
    if (!create_object()) {
        // The driver's own reason went to standard error; without this line
        // the effect would only draw nothing.
        OrvOs::report(key + ": error: compiled, but the GPU driver refused the shader; it draws nothing\n");
        // Code is dropped here too, so has_code is true only when the GPU object was created as
        // well.
        code.reset();
        return false;
    }
    return true;
}

void Shader::unload() {
    code.reset();
    drop_object();
}

bool VertexShader::create_object() {
    return renderer.get_device()->create_vertex_shader(code->get_buffer_pointer(), code->get_buffer_size(), &shader) ==
           Result::ok;
}
bool PixelShader::create_object() {
    return renderer.get_device()->create_pixel_shader(code->get_buffer_pointer(), code->get_buffer_size(), &shader) ==
           Result::ok;
}
bool GeometryShader::create_object() {
    return renderer.get_device()->create_geometry_shader(code->get_buffer_pointer(), code->get_buffer_size(),
                                                         &shader) == Result::ok;
}

void VertexShader::bind() {
    // Without a context the call does nothing, so effects can be requested before a device is
    // open.
    if (renderer.get_context())
        renderer.get_context()->vs_set_shader(shader.get());
}
void PixelShader::bind() {
    if (renderer.get_context())
        renderer.get_context()->ps_set_shader(shader.get());
}
void GeometryShader::bind() {
    if (renderer.get_context())
        renderer.get_context()->gs_set_shader(shader.get());
}

}  // namespace OrvRenderer
