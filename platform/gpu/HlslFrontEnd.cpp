// HLSL to SPIR-V through glslang's C++ API.
//
// glslang's own binding resolver numbers every resource from one counter;
// Direct3D numbers each register class (b, t, s, u) on its own, so the
// resolver below keeps one set of taken slots per class. Explicit registers
// are placed first (glslang hands them over first), then the rest in
// declaration order, each at the lowest free slot of its class.
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include <glslang/MachineIndependent/iomapper.h>
#include <glslang/MachineIndependent/localintermediate.h>
#include <glslang/Public/ResourceLimits.h>
#include <glslang/Public/ShaderLang.h>
#include <glslang/SPIRV/GlslangToSpv.h>

#include "gpu/ShaderTranslation.h"

namespace OrvGpu {

namespace {

void initialise_once() {
    static std::once_flag once;
    std::call_once(once, [] { glslang::InitializeProcess(); });
}

enum RegisterClass { class_b, class_t, class_s, class_u, class_count };

class RegisterResolver final : public glslang::TDefaultIoResolverBase {
public:
    explicit RegisterResolver(const glslang::TIntermediate& intermediate) : TDefaultIoResolverBase(intermediate) {}

    bool validateBinding(EShLanguage, glslang::TVarEntryInfo&) override { return true; }

    glslang::TResourceType getResourceType(const glslang::TType& type) override {
        if (isUavType(type))
            return glslang::EResUav;
        if (isSrvType(type))
            return glslang::EResTexture;
        if (isSamplerType(type))
            return glslang::EResSampler;
        if (isUboType(type))
            return glslang::EResUbo;
        return glslang::EResCount;
    }

    int resolveBinding(EShLanguage, glslang::TVarEntryInfo& ent) override {
        const glslang::TType& type = ent.symbol->getType();
        int cls = register_class(getResourceType(type));
        if (cls < 0)
            return ent.newBinding = -1;
        std::set<int>& taken = taken_[cls];
        if (type.getQualifier().hasBinding()) {
            taken.insert(type.getQualifier().layoutBinding);
            return ent.newBinding = type.getQualifier().layoutBinding;
        }
        if (!ent.live)
            return ent.newBinding = -1;
        int slot = 0;
        while (taken.count(slot))
            ++slot;
        taken.insert(slot);
        return ent.newBinding = slot;
    }

    // Locations are placed by semantic after translation; anything will do.
    int resolveInOutLocation(EShLanguage stage, glslang::TVarEntryInfo& ent) override {
        return TDefaultIoResolverBase::resolveInOutLocation(stage, ent);
    }

private:
    static int register_class(glslang::TResourceType type) {
        switch (type) {
            case glslang::EResUbo:
                return class_b;
            case glslang::EResTexture:
                return class_t;
            case glslang::EResSampler:
                return class_s;
            case glslang::EResUav:
                return class_u;
            default:
                return -1;
        }
    }

    std::set<int> taken_[class_count];
};

// Hands every #include to the caller's handler under the name written in the
// source, with the bytes of the file that holds the line.
class IncludeBridge final : public glslang::TShader::Includer {
public:
    explicit IncludeBridge(IncludeHandler* handler) : handler_(handler) {}

    IncludeResult* includeLocal(const char* name, const char* includer, size_t depth) override {
        IncludeResult* r = ask(IncludeKind::local, name, includer, depth);
        // glslang retries a failed local include as a system one; the
        // handler has already answered for this name.
        skip_system_ = r == nullptr;
        return r;
    }

    IncludeResult* includeSystem(const char* name, const char* includer, size_t depth) override {
        if (skip_system_) {
            skip_system_ = false;
            return nullptr;
        }
        return ask(IncludeKind::system, name, includer, depth);
    }

    void releaseInclude(IncludeResult* r) override {
        if (!r)
            return;
        for (size_t i = open_.size(); i-- > 0;) {
            if (open_[i].result == r) {
                handler_->close(open_[i].data);
                open_.erase(open_.begin() + static_cast<std::ptrdiff_t>(i));
                break;
            }
        }
        delete r;
    }

    ~IncludeBridge() override {
        for (auto& o : open_) {
            handler_->close(o.data);
            delete o.result;
        }
    }

private:
    struct Open {
        std::string name;
        const void* data;
        IncludeResult* result;
    };

    IncludeResult* ask(IncludeKind kind, const char* name, const char* includer, size_t depth) {
        if (!handler_)
            return nullptr;
        const void* parent = nullptr;
        if (depth > 1) {
            for (size_t i = open_.size(); i-- > 0;) {
                if (open_[i].name == includer) {
                    parent = open_[i].data;
                    break;
                }
            }
        }
        const void* data = nullptr;
        uint32_t size = 0;
        if (!handler_->open(kind, name, parent, &data, &size))
            return nullptr;
        static const char empty = 0;
        auto* r = new IncludeResult(name, data ? static_cast<const char*>(data) : &empty, data ? size : 0, nullptr);
        open_.push_back({name, data, r});
        return r;
    }

    IncludeHandler* handler_;
    std::vector<Open> open_;
    bool skip_system_ = false;
};

EShLanguage language_of(ShaderStage stage) {
    switch (stage) {
        case ShaderStage::vertex:
            return EShLangVertex;
        case ShaderStage::geometry:
            return EShLangGeometry;
        case ShaderStage::pixel:
            return EShLangFragment;
    }
    return EShLangVertex;
}

// glslang writes "ERROR: name:line: text"; the engine's logs expect
// "name(line): error: text".
void append_info_log(const char* info, CompileLog* log) {
    std::string all = info ? info : "";
    size_t pos = 0;
    while (pos < all.size()) {
        size_t end = all.find('\n', pos);
        if (end == std::string::npos)
            end = all.size();
        std::string line = all.substr(pos, end - pos);
        pos = end + 1;
        if (line.empty())
            continue;
        const char* kind = nullptr;
        std::string rest;
        if (line.rfind("ERROR: ", 0) == 0) {
            kind = "error";
            rest = line.substr(7);
        } else if (line.rfind("WARNING: ", 0) == 0) {
            kind = "warning";
            rest = line.substr(9);
        } else {
            log->text += line + "\n";
            continue;
        }
        // Summary lines ("1 compilation errors.  No code generated.") say
        // nothing the lines before them did not.
        if (rest.find("compilation errors") != std::string::npos || rest.find("No code generated") != std::string::npos)
            continue;
        // name:line: text, where the name itself may hold no colon.
        size_t c1 = rest.find(':');
        size_t c2 = c1 == std::string::npos ? std::string::npos : rest.find(':', c1 + 1);
        if (c1 != std::string::npos && c2 != std::string::npos && c2 > c1 + 1 &&
            rest.find_first_not_of("0123456789", c1 + 1) == c2) {
            std::string where = rest.substr(0, c1) + "(" + rest.substr(c1 + 1, c2 - c1 - 1) + ")";
            size_t text = rest.find_first_not_of(' ', c2 + 1);
            log->text += where + ": " + kind + ": " + (text == std::string::npos ? "" : rest.substr(text)) + "\n";
        } else {
            log->text += std::string(kind) + ": " + rest + "\n";
        }
    }
}

// The linker objects keep every input variable of the entry point, even
// those the optimiser will drop from the SPIR-V.
void collect_entry_inputs(const glslang::TIntermediate& intermediate, std::vector<ShaderVarying>* out) {
    out->clear();
    TIntermNode* root = intermediate.getTreeRoot();
    glslang::TIntermAggregate* top = root ? root->getAsAggregate() : nullptr;
    if (!top)
        return;
    for (TIntermNode* node : top->getSequence()) {
        glslang::TIntermAggregate* objects = node ? node->getAsAggregate() : nullptr;
        if (!objects || objects->getOp() != glslang::EOpLinkerObjects)
            continue;
        for (TIntermNode* child : objects->getSequence()) {
            glslang::TIntermSymbol* symbol = child ? child->getAsSymbolNode() : nullptr;
            if (!symbol)
                continue;
            const glslang::TQualifier& q = symbol->getQualifier();
            if (q.storage != glslang::EvqVaryingIn || !q.semanticName)
                continue;
            ShaderVarying v;
            split_semantic(q.semanticName, &v.semantic, &v.index);
            v.location = q.builtIn == glslang::EbvNone && q.hasLocation() ? static_cast<int32_t>(q.layoutLocation) : -1;
            bool seen = false;
            for (const ShaderVarying& o : *out)
                seen = seen || (o.semantic == v.semantic && o.index == v.index);
            if (!seen)
                out->push_back(std::move(v));
        }
    }
}

}  // namespace

bool hlsl_to_spirv(const CompileRequest& request, ShaderStage stage, std::vector<uint32_t>* spirv,
                   std::vector<ShaderVarying>* entry_inputs, CompileLog* log) {
    initialise_once();
    EShLanguage language = language_of(stage);
    glslang::TShader shader(language);

    const char* text = static_cast<const char*>(request.source);
    int length = static_cast<int>(request.source_size);
    const char* name = request.source_name ? request.source_name : "memory";
    shader.setStringsWithLengthsAndNames(&text, &length, &name, 1);

    std::string preamble;
    for (const ShaderMacro* m = request.macros; m && m->name; ++m)
        preamble += std::string("#define ") + m->name + " " + (m->definition ? m->definition : "") + "\n";
    if (!preamble.empty())
        shader.setPreamble(preamble.c_str());

    shader.setEntryPoint(request.entry_point);
    shader.setSourceEntryPoint(request.entry_point);
    shader.setEnvInput(glslang::EShSourceHlsl, language, glslang::EShClientVulkan, 100);
    shader.setEnvClient(glslang::EShClientVulkan, glslang::EShTargetVulkan_1_0);
    shader.setEnvTarget(glslang::EShTargetSpv, glslang::EShTargetSpv_1_0);
    shader.setEnvTargetHlslFunctionality1();
    shader.setHlslIoMapping(true);
    shader.setAutoMapLocations(true);
    shader.setAutoMapBindings(true);

    auto messages = static_cast<EShMessages>(EShMsgSpvRules | EShMsgVulkanRules | EShMsgReadHlsl | EShMsgHlslOffsets |
                                             EShMsgHlslLegalization);
    IncludeBridge includes(request.include);
    bool parsed = shader.parse(GetDefaultResources(), 100, false, messages, includes);
    append_info_log(shader.getInfoLog(), log);
    if (!parsed)
        return false;

    glslang::TProgram program;
    program.addShader(&shader);
    bool linked = program.link(messages);
    append_info_log(program.getInfoLog(), log);
    if (!linked)
        return false;

    RegisterResolver resolver(*program.getIntermediate(language));
    if (!program.mapIO(&resolver)) {
        append_info_log(program.getInfoLog(), log);
        if (log->text.empty())
            log->error("resources could not be given registers");
        return false;
    }

    collect_entry_inputs(*program.getIntermediate(language), entry_inputs);

    glslang::SpvOptions options;
    options.disableOptimizer = false;  // HLSL needs the legalisation passes
    options.generateDebugInfo = false;
    spv::SpvBuildLogger logger;
    spirv->clear();
    glslang::GlslangToSpv(*program.getIntermediate(language), *spirv, &logger, &options);
    std::string spv_messages = logger.getAllMessages();
    if (!spv_messages.empty())
        append_info_log(spv_messages.c_str(), log);
    if (spirv->empty()) {
        log->error("no code generated");
        return false;
    }
    return true;
}

}  // namespace OrvGpu
