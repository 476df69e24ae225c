/*
 * Compares the bindings a translated shader carries with the tables in its ShaderCode, at two
 * moments. The first check reads the GLSL text line by line and logs each mismatch before it
 * answers; the second asks GL about a linked program and stops at the first mismatch. Both look
 * entries up by name through the same two helpers, and neither changes a table or the program. The
 * second reads back live GL state, so the program's sampler units and block bindings have to be in
 * place before it runs.
 */
#include "gpu/ShaderBindingCheck.h"

#include <cstdint>
#include <cstring>
#include <string>

#include "gpu/detail/GlApi.h"

namespace OrvGpu {

namespace {

// check_linked_bindings passes over a uniform whose type is not listed here, so a sampler type
// newly used by the translation has to be added for its unit to be compared.
bool is_sampler_type(GLenum type) {
    switch (type) {
        case GL_SAMPLER_2D:
        case GL_SAMPLER_2D_ARRAY:
        case GL_SAMPLER_2D_SHADOW:
        case GL_SAMPLER_2D_ARRAY_SHADOW:
        case GL_SAMPLER_3D:
        case GL_SAMPLER_CUBE:
        case GL_SAMPLER_CUBE_SHADOW:
        case GL_SAMPLER_BUFFER:
        case GL_SAMPLER_2D_MULTISAMPLE:
        case GL_INT_SAMPLER_2D:
        case GL_UNSIGNED_INT_SAMPLER_2D:
        case GL_INT_SAMPLER_2D_ARRAY:
        case GL_UNSIGNED_INT_SAMPLER_2D_ARRAY:
            return true;
        default:
            return false;
    }
}

// The N of "binding = N" in a layout qualifier, or -1.
long binding_in(const std::string& layout) {
    // For "std140, binding = 3" the search goes from the word to the next '=', and strtol skips
    // the space and gives 3. An empty layout gives -1, so a declaration without a layout qualifier
    // counts as unbound.
    size_t at = layout.find("binding");
    if (at == std::string::npos)
        return -1;
    at = layout.find('=', at);
    if (at == std::string::npos)
        return -1;
    return std::strtol(layout.c_str() + at + 1, nullptr, 10);
}

const ShaderSampler* sampler_named(const ShaderCode& s, const std::string& name) {
    for (const ShaderSampler& x : s.samplers)
        if (x.name == name)
            return &x;
    return nullptr;
}

// Flattened blocks are passed over because they reach GL as plain vec4 arrays, which have no
// uniform block binding to compare.
const ShaderBlock* block_named(const ShaderCode& s, const std::string& name) {
    for (const ShaderBlock& x : s.blocks)
        if (!x.flattened && x.name == name)
            return &x;
    return nullptr;
}

}  // namespace

bool check_declared_bindings(const ShaderCode& shader, CompileLog* log) {
    bool good = true;
    size_t pos = 0;
    const std::string& g = shader.glsl;
    while (pos < g.size()) {
        size_t end = g.find('\n', pos);
        if (end == std::string::npos)
            end = g.size();
        std::string line = g.substr(pos, end - pos);
        // Moves on before any of the continues below, so each of them goes to the next line; after
        // a last line without a newline this passes g.size() and ends the loop.
        pos = end + 1;
        std::string layout;
        std::string rest = line;
        if (rest.rfind("layout(", 0) == 0) {
            size_t close = rest.find(')');
            if (close == std::string::npos)
                continue;
            // 7 is the length of "layout(". From "layout(binding = 3) uniform sampler2D t3_s0;"
            // this takes "binding = 3" and leaves "uniform sampler2D t3_s0;" once the space is
            // dropped.
            layout = rest.substr(7, close - 7);
            rest = rest.substr(close + 1);
            if (!rest.empty() && rest[0] == ' ')
                rest.erase(0, 1);
        }
        if (rest.rfind("uniform ", 0) != 0)
            continue;
        rest.erase(0, 8);
        size_t space = rest.find(' ');
        // Without a space, substr takes all that is left, so for a uniform block this holds the
        // block's name rather than a type.
        std::string type = rest.substr(0, space);
        long binding = binding_in(layout);
        if (space == std::string::npos) {
            // A uniform block: "uniform name" with its members below.
            const ShaderBlock* b = block_named(shader, type);
            if (!b || binding != static_cast<long>(b->binding)) {
                log->error("cbuffer block '" + type + "' lost its binding in translation");
                good = false;
            }
            continue;
        }
        std::string name = rest.substr(space + 1);
        // Cuts "t0_s0[4];" or "t0_s0;" down to "t0_s0", the form the table stores.
        name = name.substr(0, name.find_first_of("[;"));
        if (type.find("sampler") == std::string::npos)
            continue;  // a flattened block's vec4 array
        const ShaderSampler* s = sampler_named(shader, name);
        if (!s || binding != static_cast<long>(s->unit)) {
            log->error("texture sampler '" + name + "' lost its binding in translation");
            good = false;
        }
    }
    return good;
}

bool check_linked_bindings(unsigned program, const ShaderCode* const* stages, size_t count, std::string* message) {
    auto find_sampler = [&](const char* name) -> const ShaderSampler* {
        for (size_t i = 0; i < count; ++i)
            if (stages[i])
                if (const ShaderSampler* s = sampler_named(*stages[i], name))
                    return s;
        return nullptr;
    };
    auto find_block = [&](const char* name) -> const ShaderBlock* {
        for (size_t i = 0; i < count; ++i)
            if (stages[i])
                if (const ShaderBlock* b = block_named(*stages[i], name))
                    return b;
        return nullptr;
    };
    GLint uniforms = 0;
    glGetProgramiv(program, GL_ACTIVE_UNIFORMS, &uniforms);
    for (GLint i = 0; i < uniforms; ++i) {
        char name[256] = {};
        GLint size = 0;
        GLenum type = 0;
        glGetActiveUniform(program, static_cast<GLuint>(i), sizeof name, nullptr, &size, &type, name);
        if (!is_sampler_type(type))
            continue;
        // GL names an array by its first element, "t0_s0[0]".
        std::string base = name;
        // The suffix also tells whether elements are to be asked for one by one: "t0_s0[0]"
        // becomes the base "t0_s0", and the loop below builds "t0_s0[1]" and so on from it.
        bool array = base.size() > 3 && base.compare(base.size() - 3, 3, "[0]") == 0;
        if (array)
            base.resize(base.size() - 3);
        const ShaderSampler* entry = find_sampler(base.c_str());
        for (GLint e = 0; e < size; ++e) {
            std::string element = array ? base + "[" + std::to_string(e) + "]" : base;
            GLint unit = -1;
            glGetUniformiv(program, glGetUniformLocation(program, element.c_str()), &unit);
            // Element e belongs on the entry's unit plus e. With unit 4 and count 3, element 2
            // must report unit 6, and an element 3 fails whatever its unit, being outside the
            // table's count.
            if (entry && static_cast<std::uint32_t>(e) < entry->count && static_cast<GLint>(entry->unit) + e == unit)
                continue;
            *message = "texture sampler '" + element + "' is on unit " + std::to_string(unit) +
                       (entry ? ", not " + std::to_string(entry->unit + static_cast<std::uint32_t>(e))
                              : std::string(" and in no binding table"));
            return false;
        }
    }
    GLint blocks = 0;
    glGetProgramiv(program, GL_ACTIVE_UNIFORM_BLOCKS, &blocks);
    for (GLint i = 0; i < blocks; ++i) {
        char name[256] = {};
        glGetActiveUniformBlockName(program, static_cast<GLuint>(i), sizeof name, nullptr, name);
        GLint binding = -1;
        glGetActiveUniformBlockiv(program, static_cast<GLuint>(i), GL_UNIFORM_BLOCK_BINDING, &binding);
        const ShaderBlock* entry = find_block(name);
        // find_block takes the first stage that has the name, so stages that share a block name
        // are all held to that stage's binding.
        if (!entry || static_cast<GLint>(entry->binding) != binding) {
            *message = std::string("cbuffer block '") + name + "' is on binding " + std::to_string(binding) +
                       (entry ? ", not " + std::to_string(entry->binding) : std::string(" and in no binding table"));
            return false;
        }
    }
    return true;
}

}  // namespace OrvGpu
