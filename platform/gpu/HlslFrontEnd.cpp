// HLSL to SPIR-V through glslang's C++ API.
//
// glslang's own binding resolver numbers every resource from one counter;
// Direct3D numbers each register class (b, t, s, u) on its own, so the
// resolver below keeps one set of taken slots per class. Explicit registers
// are placed first (glslang hands them over first), then the rest in
// declaration order, each at the lowest free run of slots of its class (an
// array of n textures takes n registers, t# to t# + n - 1, as in Direct3D).
#include <algorithm>
#include <cctype>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <glslang/MachineIndependent/iomapper.h>
#include <glslang/MachineIndependent/localintermediate.h>
#include <glslang/Public/ResourceLimits.h>
#include <glslang/Public/ShaderLang.h>
#include <glslang/SPIRV/GlslangToSpv.h>
#include <glslang/SPIRV/spirv.hpp>
#include <spirv-tools/optimizer.hpp>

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
        int count = type.isSizedArray() ? type.getCumulativeArraySize() : 1;
        auto take = [&](int first) {
            for (int i = 0; i < count; ++i)
                taken.insert(first + i);
            return ent.newBinding = first;
        };
        if (type.getQualifier().hasBinding())
            return take(type.getQualifier().layoutBinding);
        if (!ent.live)
            return ent.newBinding = -1;
        int slot = 0;
        auto free_from = [&](int first) {
            for (int i = 0; i < count; ++i)
                if (taken.count(first + i))
                    return false;
            return true;
        };
        while (!free_from(slot))
            ++slot;
        return take(slot);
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

bool identifier_char(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
}

// Type names Direct3D's compiler reads in any letter case (its older
// keywords), under the spelling glslang knows. "texture" alone is case
// sensitive there, so it is not here.
constexpr std::pair<std::string_view, std::string_view> any_case_types[] = {
    {"matrix", "matrix"},
    {"vector", "vector"},
    {"texture1d", "Texture1D"},
    {"texture1darray", "Texture1DArray"},
    {"texture2d", "Texture2D"},
    {"texture2darray", "Texture2DArray"},
    {"texture2dms", "Texture2DMS"},
    {"texture2dmsarray", "Texture2DMSArray"},
    {"texture3d", "Texture3D"},
    {"texturecube", "TextureCube"},
    {"texturecubearray", "TextureCubeArray"},
    {"sampler", "sampler"},
    {"sampler1d", "sampler1D"},
    {"sampler2d", "sampler2D"},
    {"sampler3d", "sampler3D"},
    {"samplercube", "samplerCUBE"},
    {"samplerstate", "SamplerState"},
    {"samplercomparisonstate", "SamplerComparisonState"},
};

// The spelling glslang takes for word when word is one of the type names
// above in another letter case, else empty.
std::string_view type_spelling(std::string_view word) {
    if (word.size() > 24)
        return {};
    std::string lower(word);
    for (char& ch : lower)
        ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
    for (const auto& [key, spelling] : any_case_types)
        if (lower == key && word != spelling)
            return spelling;
    return {};
}

// Whether the value type name at word_start (its text over, blanks
// skipped, at next) is a constructor, "Matrix(a, b, c, d)", or a cast,
// "(Matrix)x": a variable of that spelling is never called, nor put in
// parentheses before an operand.
bool constructs_or_casts(std::string_view in, size_t word_start, size_t next, std::string_view spelling) {
    if (spelling != "matrix" && spelling != "vector")
        return false;
    if (in[next] == '(')
        return true;
    auto blank = [](char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; };
    size_t before = word_start;
    while (before > 0 && blank(in[before - 1]))
        --before;
    if (before == 0 || in[before - 1] != '(' || in[next] != ')')
        return false;
    size_t operand = next + 1;
    while (operand < in.size() && blank(in[operand]))
        ++operand;
    return operand < in.size() && (identifier_char(in[operand]) || in[operand] == '(');
}

// Where the literal cast to a matrix of floats at word_start begins
// ("(float4x4)0", "(float4x4)-1", "(Matrix)true") when it is a decimal int or a bool, else npos.
// glslang folds arithmetic on such a cast before the matrix has its type (see
// ScalarToMatrixMender); on a float literal it folds right.
size_t int_literal_cast_to_float_matrix(std::string_view in, size_t word_start, size_t word_end, size_t next) {
    std::string_view word = in.substr(word_start, word_end - word_start);
    bool float_matrix = word == "matrix" || word == "Matrix";
    for (std::string_view base : {"float", "half", "double", "min16float", "min10float"})
        if (word.size() == base.size() + 3 && word.substr(0, base.size()) == base) {
            std::string_view shape = word.substr(base.size());
            float_matrix = float_matrix || (shape[0] >= '1' && shape[0] <= '4' && shape[1] == 'x' && shape[2] >= '1' &&
                                            shape[2] <= '4');
        }
    if (!float_matrix || next >= in.size())
        return std::string_view::npos;
    auto blank = [](char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; };
    auto skip_blanks = [&](size_t at) {
        while (at < in.size() && blank(in[at]))
            ++at;
        return at;
    };
    size_t before = word_start;
    while (before > 0 && blank(in[before - 1]))
        --before;
    if (before == 0 || in[before - 1] != '(' || in[next] != ')')
        return std::string_view::npos;
    size_t at = skip_blanks(next + 1);
    if (at < in.size() && in[at] == '-')
        at = skip_blanks(at + 1);
    size_t end = at;
    while (end < in.size() && identifier_char(in[end]))
        ++end;
    std::string_view literal = in.substr(at, end - at);
    // Not an octal one either ("010" is 8).
    bool decimal = !literal.empty() && literal.find_first_not_of("0123456789") == std::string_view::npos &&
                   (literal[0] != '0' || literal.size() == 1);
    bool literal_ends = end == in.size() || in[end] != '.';
    return (decimal || literal == "true" || literal == "false") && literal_ends ? at : std::string_view::npos;
}

// The text glslang is given for a source or an include file. Direct3D's
// compiler skips a UTF-8 byte-order mark, reads "unsigned int" as uint and
// takes its type names in any letter case (Matrix, texture2D); glslang stops
// at all three. A type name is read so only where a declaration follows it
// (a name, or a template's "<") or where it constructs or casts, so that a
// variable or member of that spelling stays itself. The rewrite leaves comments, strings and longer
// names alone and keeps every line break, so line numbers stay right.
std::string prepared_source(const char* data, size_t size) {
    std::string_view in(data, size);
    if (in.substr(0, 3) == "\xEF\xBB\xBF")
        in.remove_prefix(3);
    std::string out;
    out.reserve(in.size());
    size_t i = 0;
    size_t float_literal_at = std::string_view::npos;
    auto copy_until = [&](std::string_view end, size_t from) {
        size_t at = in.find(end, from);
        size_t stop = at == std::string_view::npos ? in.size() : at + end.size();
        out.append(in.substr(i, stop - i));
        i = stop;
    };
    while (i < in.size()) {
        char c = in[i];
        if (in.substr(i, 2) == "//") {
            copy_until("\n", i);
        } else if (in.substr(i, 2) == "/*") {
            copy_until("*/", i + 2);
        } else if (c == '"') {
            size_t j = i + 1;
            while (j < in.size() && in[j] != '"' && in[j] != '\n')
                j += in[j] == '\\' ? 2 : 1;
            j = std::min(j + 1, in.size());
            out.append(in.substr(i, j - i));
            i = j;
        } else if (identifier_char(c)) {
            size_t j = i;
            while (j < in.size() && identifier_char(in[j]))
                ++j;
            std::string_view word = in.substr(i, j - i);
            size_t k = j;
            while (k < in.size() && (in[k] == ' ' || in[k] == '\t' || in[k] == '\r' || in[k] == '\n'))
                ++k;
            if (size_t literal = int_literal_cast_to_float_matrix(in, i, j, k); literal != std::string_view::npos)
                float_literal_at = literal;
            std::string_view spelling = type_spelling(word);
            bool declares = k < in.size() &&
                            ((k > j && identifier_char(in[k]) && !std::isdigit(static_cast<unsigned char>(in[k]))) ||
                             (k == j && in[k] == '<'));
            declares = declares || (!spelling.empty() && constructs_or_casts(in, i, k, spelling));
            if (word == "unsigned" && k > j && in.substr(k, 3) == "int" &&
                (k + 3 == in.size() || !identifier_char(in[k + 3]))) {
                out += "uint";
                for (size_t n = j; n < k; ++n)
                    if (in[n] == '\n')
                        out += '\n';
                i = k + 3;
            } else if (i == float_literal_at) {
                out += word == "true" ? "1.0" : word == "false" ? "0.0" : std::string(word) + ".0";
                i = j;
            } else if (!spelling.empty() && declares && (i == 0 || in[i - 1] != '.')) {
                out.append(spelling);
                i = j;
            } else {
                out.append(word);
                i = j;
            }
        } else {
            out += c;
            ++i;
        }
    }
    return out;
}

// Hands every #include to the caller's handler under the name written in the
// source, with the bytes of the file that holds the line.
class IncludeBridge final : public glslang::TShader::Includer {
public:
    IncludeBridge(IncludeHandler* handler, CompileLog* log) : handler_(handler), log_(log) {}

    // glslang follows a file that includes itself until memory runs out.
    static constexpr size_t max_depth = 32;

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
        const void* data;  // the handler's bytes, handed back on close
        IncludeResult* result;
        std::unique_ptr<std::string> text;  // what glslang reads
    };

    IncludeResult* ask(IncludeKind kind, const char* name, const char* includer, size_t depth) {
        if (!handler_)
            return nullptr;
        if (depth > max_depth) {
            if (!too_deep_)
                log_->error(std::string("#include \"") + name + "\" in " + (includer ? includer : "") +
                            " is nested more than " + std::to_string(max_depth) +
                            " files deep: does a file include itself?");
            too_deep_ = true;
            return nullptr;
        }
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
        auto text =
            std::make_unique<std::string>(prepared_source(data ? static_cast<const char*>(data) : "", data ? size : 0));
        auto* r = new IncludeResult(name, text->data(), text->size(), nullptr);
        open_.push_back({name, data, r, std::move(text)});
        return r;
    }

    IncludeHandler* handler_;
    CompileLog* log_;
    std::vector<Open> open_;
    bool skip_system_ = false;
    bool too_deep_ = false;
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

// The request's text as glslang reads it, with its name and macros.
class Source {
public:
    explicit Source(const CompileRequest& request)
        : text_(prepared_source(static_cast<const char*>(request.source), request.source_size)),
          name_(request.source_name ? request.source_name : "memory") {
        for (const ShaderMacro* m = request.macros; m && m->name; ++m)
            preamble_ += std::string("#define ") + m->name + " " + (m->definition ? m->definition : "") + "\n";
    }

    // entry: the function to make the entry point.
    void hand_to(glslang::TShader* shader, const char* entry) {
        text_pointer_ = text_.c_str();
        length_ = static_cast<int>(text_.size());
        name_pointer_ = name_.c_str();
        shader->setStringsWithLengthsAndNames(&text_pointer_, &length_, &name_pointer_, 1);
        if (!preamble_.empty())
            shader->setPreamble(preamble_.c_str());
        shader->setEntryPoint(entry);
        shader->setSourceEntryPoint(entry);
        EShLanguage language = shader->getStage();
        shader->setEnvInput(glslang::EShSourceHlsl, language, glslang::EShClientVulkan, 100);
        shader->setEnvClient(glslang::EShClientVulkan, glslang::EShTargetVulkan_1_0);
        shader->setEnvTarget(glslang::EShTargetSpv, glslang::EShTargetSpv_1_0);
        shader->setEnvTargetHlslFunctionality1();
        shader->setHlslIoMapping(true);
        shader->setAutoMapLocations(true);
        shader->setAutoMapBindings(true);
    }

private:
    std::string text_;
    std::string name_;
    std::string preamble_;
    const char* text_pointer_ = nullptr;
    const char* name_pointer_ = nullptr;
    int length_ = 0;
};

// By semantic: outside the entry point the front end has not yet made
// system values built-ins.
bool carries_clip_or_cull(const glslang::TType& type) {
    std::string semantic;
    uint32_t index = 0;
    split_semantic(type.getQualifier().semanticName, &semantic, &index);
    if (semantic == "SV_CLIPDISTANCE" || semantic == "SV_CULLDISTANCE")
        return true;
    if (const glslang::TTypeList* members = type.isStruct() ? type.getStruct() : nullptr)
        for (const glslang::TTypeLoc& m : *members)
            if (m.type && carries_clip_or_cull(*m.type))
                return true;
    return false;
}

// The source parsed with no function as its entry point ("-" names none):
// its functions as written, with the parameters of each. Such a parse has
// errors of its own (a stream's Append needs the entry point), but it still
// builds the tree unless the source has a syntax error.
class EntryFreeParse {
public:
    EntryFreeParse(Source& source, const CompileRequest& request, EShLanguage language, EShMessages messages)
        : shader_(language), includes_(request.include, &log_) {
        if (request.source_name)
            log_.source = request.source_name;
        source.hand_to(&shader_, "-");
        shader_.parse(GetDefaultResources(), 100, false, messages, includes_);
    }

    const char* info_log() { return shader_.getInfoLog(); }
    const std::string& include_errors() const { return log_.text; }

    // Whether there is a tree; calls visit for each definition of a function
    // named name.
    template <class Visit>
    bool definitions_of(const char* name, Visit visit) {
        TIntermNode* root = shader_.getIntermediate()->getTreeRoot();
        glslang::TIntermAggregate* top = root ? root->getAsAggregate() : nullptr;
        if (!top)
            return false;
        std::string prefix = std::string(name) + "(";
        for (TIntermNode* node : top->getSequence()) {
            glslang::TIntermAggregate* function = node ? node->getAsAggregate() : nullptr;
            if (function && function->getOp() == glslang::EOpFunction &&
                function->getName().compare(0, prefix.size(), prefix.c_str()) == 0)
                visit(*function);
        }
        return true;
    }

private:
    CompileLog log_;  // this parse's own include errors (its info log says the rest)
    glslang::TShader shader_;
    IncludeBridge includes_;
};

// glslang 12's HLSL front end crashes the process while it turns a geometry
// shader's SV_ClipDistance or SV_CullDistance input into its entry point's
// input (outputs are fine). A parse that makes no function the entry point
// skips that step and shows the entry's parameters; such an input is refused
// before the real parse. When that parse has no tree (a syntax error), its
// messages are the answer and the real parse, which would reach the entry
// before the error, is not risked.
bool geometry_inputs_supported(Source& source, const CompileRequest& request, EShMessages messages, CompileLog* log) {
    EntryFreeParse parse(source, request, EShLangGeometry, messages);
    std::string refused;
    bool tree = parse.definitions_of(request.entry_point, [&](glslang::TIntermAggregate& function) {
        TIntermNode* first = function.getSequence().empty() ? nullptr : function.getSequence()[0];
        glslang::TIntermAggregate* parameters = first ? first->getAsAggregate() : nullptr;
        if (!parameters || !refused.empty())
            return;
        for (TIntermNode* p : parameters->getSequence()) {
            glslang::TIntermSymbol* symbol = p ? p->getAsSymbolNode() : nullptr;
            if (!symbol || symbol->getQualifier().storage == glslang::EvqOut ||
                symbol->getQualifier().storage == glslang::EvqInOut || !carries_clip_or_cull(symbol->getType()))
                continue;
            refused = symbol->getName().c_str();
            return;
        }
    });
    if (!tree) {
        log->text += parse.include_errors();
        append_info_log(parse.info_log(), log);
        if (log->text.empty())
            log->error("the source could not be read");
        return false;
    }
    if (!refused.empty()) {
        log->error("geometry shader input '" + refused +
                   "' carries SV_ClipDistance or SV_CullDistance, which a geometry shader cannot read here: give "
                   "its input vertices a struct without them (its outputs may carry them)");
        return false;
    }
    return true;
}

// After a compile that failed without an error line: when the source
// defines its entry point more than once, says so (glslang then gives only a
// warning, or fails a later step without a word).
void name_overloaded_entry(Source& source, const CompileRequest& request, EShLanguage language, EShMessages messages,
                           CompileLog* log) {
    EntryFreeParse parse(source, request, language, messages);
    int count = 0;
    parse.definitions_of(request.entry_point, [&](glslang::TIntermAggregate&) { ++count; });
    if (count > 1)
        log->error(std::string("the entry point '") + request.entry_point + "' is overloaded (" +
                   std::to_string(count) +
                   " functions have its name): Direct3D's compiler takes one function of that name; rename the "
                   "others");
}

constexpr uint32_t spv_header_words = 5;

// Direct3D's compiler unrolls [unroll] loops, and any loop whose counter
// feeds a texture offset, so that such offsets become immediates; GL takes
// no other offset. glslang only marks [unroll] loops. Here every loop but a
// [loop] one is marked, and SPIR-V Tools' unroller (which takes marked loops
// only) and folding passes do the rest. Called for modules that need it
// only: elsewhere a loop costs less to compile than its copies.
bool unroll_loops(std::vector<uint32_t>* spirv) {
    bool marked = false;
    for (size_t i = spv_header_words; i < spirv->size();) {
        uint32_t count = (*spirv)[i] >> 16;
        if (((*spirv)[i] & 0xFFFFu) == spv::OpLoopMerge && count >= 4) {
            uint32_t& control = (*spirv)[i + 3];
            if ((control & spv::LoopControlDontUnrollMask) == 0)
                control |= spv::LoopControlUnrollMask;
            marked = marked || (control & spv::LoopControlUnrollMask) != 0;
        }
        i += count ? count : 1;
    }
    if (!marked)
        return true;
    spvtools::Optimizer optimizer(SPV_ENV_VULKAN_1_0);
    optimizer.RegisterPass(spvtools::CreateLoopUnrollPass(true))
        .RegisterPass(spvtools::CreateSimplificationPass())
        .RegisterPass(spvtools::CreateCCPPass())
        .RegisterPass(spvtools::CreateSimplificationPass())
        .RegisterPass(spvtools::CreateDeadBranchElimPass())
        .RegisterPass(spvtools::CreateBlockMergePass())
        .RegisterPass(spvtools::CreateAggressiveDCEPass())
        .RegisterPass(spvtools::CreateCFGCleanupPass());
    spvtools::OptimizerOptions options;
    options.set_run_validator(false);  // glslang's code is not always valid as the validator sees it
    std::vector<uint32_t> out;
    if (!optimizer.Run(spirv->data(), spirv->size(), &out, options))
        return false;
    spirv->swap(out);
    return true;
}

// Whether a sample, fetch or load takes an offset that is no constant (GLSL
// accepts one only for gathers).
bool has_variable_texture_offset(const std::vector<uint32_t>& spirv) {
    std::set<uint32_t> constants;
    for (size_t i = spv_header_words; i < spirv.size();) {
        uint32_t op = spirv[i] & 0xFFFFu;
        uint32_t count = spirv[i] >> 16;
        if (count == 0 || i + count > spirv.size())
            return false;
        // The word of the image-operands mask, counted from the opcode.
        uint32_t mask_at = 0;
        switch (op) {
            case spv::OpConstantTrue:
            case spv::OpConstantFalse:
            case spv::OpConstant:
            case spv::OpConstantComposite:
            case spv::OpConstantNull:
            case spv::OpSpecConstantTrue:
            case spv::OpSpecConstantFalse:
            case spv::OpSpecConstant:
            case spv::OpSpecConstantComposite:
            case spv::OpSpecConstantOp:
                if (count > 2)
                    constants.insert(spirv[i + 2]);
                break;
            case spv::OpImageSampleImplicitLod:
            case spv::OpImageSampleExplicitLod:
            case spv::OpImageSampleProjImplicitLod:
            case spv::OpImageSampleProjExplicitLod:
            case spv::OpImageFetch:
            case spv::OpImageRead:
                mask_at = 5;
                break;
            case spv::OpImageSampleDrefImplicitLod:
            case spv::OpImageSampleDrefExplicitLod:
            case spv::OpImageSampleProjDrefImplicitLod:
            case spv::OpImageSampleProjDrefExplicitLod:
                mask_at = 6;
                break;
            default:
                break;
        }
        if (mask_at && count > mask_at && (spirv[i + mask_at] & spv::ImageOperandsOffsetMask)) {
            uint32_t mask = spirv[i + mask_at];
            uint32_t at = mask_at + 1;
            at += (mask & spv::ImageOperandsBiasMask) ? 1 : 0;
            at += (mask & spv::ImageOperandsLodMask) ? 1 : 0;
            at += (mask & spv::ImageOperandsGradMask) ? 2 : 0;
            at += (mask & spv::ImageOperandsConstOffsetMask) ? 1 : 0;
            if (at < count && !constants.count(spirv[i + at]))
                return true;
        }
        i += count;
    }
    return false;
}

// glslang 12 reads a cast of a scalar to a matrix ("(float4x4)0",
// "(float3x3)s") as that matrix built of as many copies of the scalar, none of
// them converted to the matrix's component type. Built from a variable, the
// SPIR-V makes float vectors of ints (invalid; Mesa draws zeros). Built from
// a constant, the folded matrix keeps the scalar's int, uint or bool values,
// which SPIR-V generation reads as the matrix's type: a double out of a 4-byte
// int, the rest whatever the memory held (-nan, or garbage, from one run to the
// next). The copies are converted and the constants put in their node's type
// before the tree reaches the generator.
class ScalarToMatrixMender final : public glslang::TIntermTraverser {
public:
    explicit ScalarToMatrixMender(glslang::TIntermediate& intermediate) : intermediate_(intermediate) {}

    bool visitAggregate(glslang::TVisit, glslang::TIntermAggregate* node) override {
        if (!node->isConstructor() || !node->getType().isMatrix())
            return true;
        for (TIntermNode*& child : node->getSequence()) {
            glslang::TIntermTyped* typed = child ? child->getAsTyped() : nullptr;
            if (typed && typed->getType().isScalar() && typed->getBasicType() != node->getBasicType())
                if (glslang::TIntermTyped* converted = intermediate_.createConversion(node->getBasicType(), typed))
                    child = converted;
        }
        return true;
    }
    void visitConstantUnion(glslang::TIntermConstantUnion* node) override {
        mend(node->getConstArray(), node->getBasicType());
    }
    void visitSymbol(glslang::TIntermSymbol* node) override { mend(node->getConstArray(), node->getBasicType()); }

private:
    // The array is a handle on the node's shared values: a copy writes them.
    static void mend(glslang::TConstUnionArray values, glslang::TBasicType type) {
        for (int i = 0; i < values.size(); ++i) {
            glslang::TConstUnion& v = values[static_cast<size_t>(i)];
            double d = 0;
            switch (v.getType()) {
                case glslang::EbtDouble:
                    d = v.getDConst();
                    break;
                case glslang::EbtInt:
                    d = v.getIConst();
                    break;
                case glslang::EbtUint:
                    d = v.getUConst();
                    break;
                case glslang::EbtBool:
                    d = v.getBConst() ? 1 : 0;
                    break;
                default:
                    continue;
            }
            switch (type) {
                case glslang::EbtFloat:
                case glslang::EbtFloat16:
                case glslang::EbtDouble:
                    if (v.getType() != glslang::EbtDouble)
                        v.setDConst(d);
                    break;
                case glslang::EbtInt:
                    if (v.getType() != glslang::EbtInt)
                        v.setIConst(static_cast<int>(d));
                    break;
                case glslang::EbtUint:
                    if (v.getType() != glslang::EbtUint)
                        v.setUConst(static_cast<unsigned>(static_cast<long long>(d)));
                    break;
                case glslang::EbtBool:
                    if (v.getType() != glslang::EbtBool)
                        v.setBConst(d != 0);
                    break;
                default:
                    break;
            }
        }
    }

    glslang::TIntermediate& intermediate_;
};

}  // namespace

bool hlsl_to_spirv(const CompileRequest& request, ShaderStage stage, std::vector<uint32_t>* spirv,
                   std::vector<ShaderVarying>* entry_inputs, CompileLog* log) {
    initialise_once();
    EShLanguage language = language_of(stage);
    Source source(request);
    auto messages = static_cast<EShMessages>(EShMsgSpvRules | EShMsgVulkanRules | EShMsgReadHlsl | EShMsgHlslOffsets |
                                             EShMsgHlslLegalization);
    if (stage == ShaderStage::geometry && !geometry_inputs_supported(source, request, messages, log))
        return false;

    glslang::TShader shader(language);
    source.hand_to(&shader, request.entry_point);
    IncludeBridge includes(request.include, log);
    // glslang's messages miss the cause only in some failures; the source is
    // not read a second time for the others.
    auto failed = [&] {
        if (!log->has_error())
            name_overloaded_entry(source, request, language, messages, log);
        return false;
    };
    bool parsed = shader.parse(GetDefaultResources(), 100, false, messages, includes);
    append_info_log(shader.getInfoLog(), log);
    if (!parsed)
        return failed();
    if (TIntermNode* root = shader.getIntermediate()->getTreeRoot()) {
        ScalarToMatrixMender mender(*shader.getIntermediate());
        root->traverse(&mender);
    }

    glslang::TProgram program;
    program.addShader(&shader);
    bool linked = program.link(messages);
    append_info_log(program.getInfoLog(), log);
    if (!linked)
        return failed();

    RegisterResolver resolver(*program.getIntermediate(language));
    if (!program.mapIO(&resolver)) {
        append_info_log(program.getInfoLog(), log);
        failed();
        if (!log->has_error())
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
    if (has_variable_texture_offset(*spirv) && (!unroll_loops(spirv) || has_variable_texture_offset(*spirv))) {
        log->error(
            "a texture offset is not a constant: write it as a literal, or take it from the counter of a loop "
            "whose bounds are constants (and that is not marked [loop])");
        return false;
    }
    return true;
}

}  // namespace OrvGpu
