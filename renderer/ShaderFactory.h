// One compiled shader per file, keyed by "shaders/" + file name; the effect
// table that binds fixed combinations of them; constant buffers; and the
// input-layout builder that compiles a generated vertex shader to check
// vertex streams against. Main thread only.
#pragma once

#include "Shader.h"

#include <map>
#include <memory>
#include <string>
#include <vector>

namespace OrvRenderer {

class ShaderFactory {
public:
    explicit ShaderFactory(Renderer& renderer) : renderer(renderer) {}
    // Empty for an extension other than vs, gs or ps (nothing is cached). A
    // missing file ends the process with code 1 after its line.
    std::shared_ptr<Shader> get(const std::string& key);
    // Recompiles a cached shader in place; nothing for a key not cached or a
    // file that cannot be read.
    void reload(const std::string& key);
    bool cached(const std::string& key) const { return cache.count(key) != 0; }

private:
    Renderer& renderer;
    std::map<std::string, std::shared_ptr<Shader>> cache;
};

// Binds the shaders of a named effect (exact, case-sensitive names); stages
// the effect does not name keep what they hold.
void use_effect(Renderer& renderer, const char* name);

// A vertex stream as the layout builder reads it.
struct StreamElement {
    std::string name;
    OrvGpu::Format format;
};
struct VertexStreamDescription {
    bool enabled = true;
    std::vector<StreamElement> elements;
};

struct InputLayoutRecord {
    std::vector<OrvGpu::InputElementDesc> elements;
    std::vector<std::string> names;  // keep the semantic names of elements alive
    OrvGpu::Ref<OrvGpu::InputLayout> layout;
};

// The generated shader text for the streams (what build_input_layout compiles).
std::string input_layout_text(const std::vector<VertexStreamDescription>& streams);
void build_input_layout(Renderer& renderer, const std::vector<VertexStreamDescription>& streams,
                        InputLayoutRecord* record);

}  // namespace OrvRenderer
