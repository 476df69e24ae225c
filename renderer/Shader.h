// Shaders of the content, HLSL compiled at first use through the GPU layer's
// compiler (entry "main", profiles vs_4_0 / gs_4_0 / ps_4_0), and the include
// handler that reads "shaders/" + name through the renderer's file callback.
// A shader that failed to compile keeps no GPU object; binding it clears its
// stage. Main thread only.
#pragma once

#include "OrvRenderer/RendererCallbacks.h"
#include "gpu/Gpu.h"
#include "gpu/ShaderCompiler.h"

#include <string>

namespace OrvRenderer {

class Renderer;

class Shader {
public:
    explicit Shader(Renderer& renderer) : renderer(renderer) {}
    virtual ~Shader() = default;
    virtual void bind() = 0;
    // Compiles and creates the GPU object; false on either failure, which
    // writes the compiler's messages, or a line, naming key to standard output.
    bool load(const std::string& key, const FileBuffer& source);
    // Drops the code and the GPU object (before a reload).
    void unload();
    bool has_code() const { return static_cast<bool>(code); }

    // Reads includes through the renderer whose shader is being compiled;
    // names must pass the file system's path check.
    class IncludeInterface final : public OrvGpu::IncludeHandler {
    public:
        explicit IncludeInterface(Renderer& renderer) : renderer(renderer) {}
        bool open(OrvGpu::IncludeKind kind, const char* name, const void* parent, const void** data,
                  std::uint32_t* size) override;
        void close(const void*) override {}

    private:
        Renderer& renderer;
    };

protected:
    virtual const char* profile() const = 0;
    virtual bool create_object() = 0;
    virtual void drop_object() = 0;

    Renderer& renderer;
    OrvGpu::Ref<OrvGpu::Blob> code;
};

class VertexShader final : public Shader {
public:
    using Shader::Shader;
    void bind() override;
    OrvGpu::VertexShader* get() const { return shader.get(); }

private:
    const char* profile() const override { return "vs_4_0"; }
    bool create_object() override;
    void drop_object() override { shader.reset(); }
    OrvGpu::Ref<OrvGpu::VertexShader> shader;
};

class PixelShader final : public Shader {
public:
    using Shader::Shader;
    void bind() override;
    OrvGpu::PixelShader* get() const { return shader.get(); }

private:
    const char* profile() const override { return "ps_4_0"; }
    bool create_object() override;
    void drop_object() override { shader.reset(); }
    OrvGpu::Ref<OrvGpu::PixelShader> shader;
};

class GeometryShader final : public Shader {
public:
    using Shader::Shader;
    void bind() override;
    OrvGpu::GeometryShader* get() const { return shader.get(); }

private:
    const char* profile() const override { return "gs_4_0"; }
    bool create_object() override;
    void drop_object() override { shader.reset(); }
    OrvGpu::Ref<OrvGpu::GeometryShader> shader;
};

}  // namespace OrvRenderer
