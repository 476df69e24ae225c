// Arrays of samplers, split into one sampler per element.
//
// GLSL has no separate samplers: SPIRV-Cross pairs each texture with the
// sampler it is sampled with, and it cannot pair one with an element of a
// sampler array. Direct3D's compiler needs the element known when it
// compiles too, so every element used is read through a constant index:
// each becomes a sampler variable of its own at the array's register plus
// its index, and the array goes. An element picked at run time is refused
// with a line naming the texture it is sampled with.
#include <map>
#include <set>
#include <string>
#include <unordered_map>
#include <vector>

#include <glslang/SPIRV/spirv.hpp>

#include "gpu/ShaderTranslation.h"
#include "gpu/SpirvInstructions.h"

namespace OrvGpu {

namespace {

using Words = SpirvWords;

// The text of a literal string operand starting at word `at`.
std::string literal_string(const Words& in, size_t at) {
    std::string out;
    for (size_t i = at; i < in.size(); ++i)
        for (int b = 0; b < 4; ++b) {
            char c = static_cast<char>((in[i] >> (8 * b)) & 0xFFu);
            if (c == 0)
                return out;
            out += c;
        }
    return out;
}

Words name_instruction(uint32_t id, const std::string& name) {
    Words w{0, id};
    for (size_t i = 0; i <= name.size(); i += 4) {
        uint32_t word = 0;
        for (size_t b = 0; b < 4 && i + b < name.size(); ++b)
            word |= static_cast<uint32_t>(static_cast<unsigned char>(name[i + b])) << (8 * b);
        w.push_back(word);
    }
    w[0] = static_cast<uint32_t>(spv::OpName) | static_cast<uint32_t>(w.size()) << 16;
    return w;
}

class Split {
public:
    explicit Split(const std::vector<uint32_t>& spirv) {
        broken_ = !split_spirv(spirv, &header_, &insts_);
        bound_ = broken_ ? 0 : header_[3];
    }

    // False with *why when an array cannot be split; *out gets the code
    // when it had an array to split.
    bool run(std::vector<uint32_t>* out, std::string* why) {
        if (broken_)
            return true;  // the GLSL writer says what it makes of it
        index();
        if (arrays_.empty())
            return true;
        for (size_t k = 0; k < insts_.size(); ++k) {
            const Words& in = insts_[k];
            uint32_t op = spirv_opcode(in);
            if ((op == spv::OpAccessChain || op == spv::OpInBoundsAccessChain) && in.size() > 3 &&
                arrays_.count(in[3])) {
                Array& a = arrays_[in[3]];
                uint32_t element = 0;
                if (in.size() != 5 || !constant(in[4], &element)) {
                    *why = picked_at_run_time(a, in[2]);
                    return false;
                }
                if (element >= a.length) {
                    *why = "sampler array '" + a.name + "' has " + std::to_string(a.length) + " elements; element " +
                           std::to_string(element) + " is read";
                    return false;
                }
                uint32_t& var = a.elements[element];
                if (var == 0)
                    var = bound_++;
                replaced_[in[2]] = var;
                dropped_.insert(k);
            }
        }
        for (size_t k = 0; k < insts_.size(); ++k) {
            Words& in = insts_[k];
            uint32_t op = spirv_opcode(in);
            if (dropped_.count(k))
                continue;
            if (op == spv::OpLoad && in.size() > 3 && replaced_.count(in[3])) {
                in[3] = replaced_[in[3]];
                continue;
            }
            const bool about_array =
                (op == spv::OpName || op == spv::OpDecorate) && in.size() > 1 && arrays_.count(in[1]);
            const bool declares_array = op == spv::OpVariable && in.size() > 2 && arrays_.count(in[2]);
            if (about_array || declares_array) {
                dropped_.insert(k);
                continue;
            }
            // Any other use of an array or of one of its elements: loaded or
            // passed on whole, stored, chosen between.
            if (uint32_t used = pointer_use(in)) {
                const Array& a = arrays_.count(used) ? arrays_[used] : arrays_.begin()->second;
                *why = "sampler array '" + a.name + "' is used other than by sampling with one of its elements";
                return false;
            }
        }
        *out = words();
        return true;
    }

private:
    struct Array {
        std::string name;
        uint32_t element_type = 0;  // the sampler type
        uint32_t pointer_type = 0;  // to one sampler
        uint32_t length = 0;
        uint32_t binding = 0, set = 0;
        bool has_binding = false, has_set = false;
        std::map<uint32_t, uint32_t> elements;  // index -> new variable
    };

    void index() {
        std::set<uint32_t> samplers;
        std::unordered_map<uint32_t, std::pair<uint32_t, uint32_t>> sampler_arrays;  // type -> (element, length id)
        std::unordered_map<uint32_t, uint32_t> array_pointers;                       // pointer type -> array type
        std::unordered_map<uint32_t, uint32_t> sampler_pointers;  // sampler type -> its UniformConstant pointer
        for (size_t k = 0; k < insts_.size(); ++k) {
            const Words& in = insts_[k];
            switch (spirv_opcode(in)) {
                case spv::OpTypeSampler:
                    if (in.size() > 1)
                        samplers.insert(in[1]);
                    break;
                case spv::OpTypeArray:
                    if (in.size() > 3 && samplers.count(in[2]))
                        sampler_arrays[in[1]] = {in[2], in[3]};
                    break;
                case spv::OpTypePointer:
                    if (in.size() > 3 && in[2] == spv::StorageClassUniformConstant) {
                        if (sampler_arrays.count(in[3]))
                            array_pointers[in[1]] = in[3];
                        if (samplers.count(in[3]))
                            sampler_pointers[in[3]] = in[1];
                    }
                    break;
                case spv::OpConstant:
                    if (in.size() > 3)
                        constants_[in[2]] = in[3];
                    break;
                case spv::OpVariable:
                    if (in.size() > 3 && array_pointers.count(in[1])) {
                        auto [element, length_id] = sampler_arrays[array_pointers[in[1]]];
                        Array& a = arrays_[in[2]];
                        constant(length_id, &a.length);
                        a.element_type = element;
                    }
                    break;
                default:
                    break;
            }
        }
        for (const Words& in : insts_) {
            uint32_t op = spirv_opcode(in);
            if (op == spv::OpName && in.size() > 2 && arrays_.count(in[1]))
                arrays_[in[1]].name = literal_string(in, 2);
            if (op == spv::OpName && in.size() > 2)
                names_[in[1]] = literal_string(in, 2);
            if (op == spv::OpDecorate && in.size() > 3 && in[2] == spv::DecorationBinding) {
                bindings_[in[1]] = in[3];
                if (arrays_.count(in[1])) {
                    arrays_[in[1]].binding = in[3];
                    arrays_[in[1]].has_binding = true;
                }
            }
            if (op == spv::OpDecorate && in.size() > 3 && in[2] == spv::DecorationDescriptorSet &&
                arrays_.count(in[1])) {
                arrays_[in[1]].set = in[3];
                arrays_[in[1]].has_set = true;
            }
        }
        // The pointer to one sampler is often declared after the array. An
        // array no element of which is read (there is no such pointer) is
        // left alone: nothing pairs with it.
        for (auto it = arrays_.begin(); it != arrays_.end();) {
            auto pointer = sampler_pointers.find(it->second.element_type);
            it->second.pointer_type = pointer != sampler_pointers.end() ? pointer->second : 0;
            it = it->second.pointer_type ? std::next(it) : arrays_.erase(it);
        }
    }

    // The array or element pointer that an instruction taking pointers
    // (other than a load of an element) is given, else 0.
    uint32_t pointer_use(const Words& in) const {
        size_t first = 0, step = 1;
        switch (spirv_opcode(in)) {
            case spv::OpStore:
            case spv::OpCopyMemory:
            case spv::OpCopyMemorySized:
                first = 1;
                break;
            case spv::OpLoad:
            case spv::OpCopyObject:
            case spv::OpAccessChain:
            case spv::OpInBoundsAccessChain:
            case spv::OpPtrAccessChain:
            case spv::OpPhi:
                first = 3;
                step = spirv_opcode(in) == spv::OpPhi ? 2 : 1;
                break;
            case spv::OpSelect:
            case spv::OpFunctionCall:
                first = 4;
                break;
            default:
                return 0;
        }
        for (size_t w = first; w < in.size(); w += step)
            if (arrays_.count(in[w]) || replaced_.count(in[w]))
                return in[w];
        return 0;
    }

    bool constant(uint32_t id, uint32_t* value) const {
        auto it = constants_.find(id);
        if (it == constants_.end())
            return false;
        *value = it->second;
        return true;
    }

    // The line for an element of `a` chosen at run time, read through
    // pointer: it names the texture that element samples.
    std::string picked_at_run_time(const Array& a, uint32_t pointer) const {
        std::set<uint32_t> loaded;
        for (const Words& in : insts_)
            if (spirv_opcode(in) == spv::OpLoad && in.size() > 3 && in[3] == pointer)
                loaded.insert(in[2]);
        std::string texture;
        for (const Words& in : insts_)
            if (spirv_opcode(in) == spv::OpSampledImage && in.size() > 4 && loaded.count(in[4])) {
                texture = texture_of(in[3]);
                break;
            }
        std::string sampler = "sampler array '" + a.name + "'" +
                              (a.has_binding ? " (s" + std::to_string(a.binding) + ")" : std::string());
        return (texture.empty() ? "a texture" : "texture " + texture) + " is sampled with an element of " + sampler +
               " whose index is not a constant: each texture must be paired with one sampler when the shader is "
               "compiled; index the array with a literal";
    }

    // "'name' (t#)" of the texture variable an image value was loaded from.
    std::string texture_of(uint32_t image) const {
        std::unordered_map<uint32_t, uint32_t> from;  // a loaded or chained value -> its source
        for (const Words& in : insts_) {
            uint32_t op = spirv_opcode(in);
            if ((op == spv::OpLoad || op == spv::OpAccessChain || op == spv::OpInBoundsAccessChain) && in.size() > 3)
                from[in[2]] = in[3];
        }
        uint32_t id = image;
        for (int hops = 0; hops < 8 && from.count(id); ++hops)
            id = from.at(id);
        auto name = names_.find(id);
        auto binding = bindings_.find(id);
        if (name == names_.end())
            return std::string();
        return "'" + name->second + "'" +
               (binding != bindings_.end() ? " (t" + std::to_string(binding->second) + ")" : std::string());
    }

    std::vector<uint32_t> words() const {
        std::map<size_t, std::vector<Words>> after;  // new instructions after instruction k
        // Names and decorations must come before the types: after the array's own first ones.
        // The variables after every type and global, before the first function.
        size_t first_name = insts_.size(), first_decoration = insts_.size(), last_global = 0;
        for (size_t k = 0; k < insts_.size(); ++k) {
            if (spirv_opcode(insts_[k]) == spv::OpName && first_name == insts_.size())
                first_name = k;
            if (spirv_opcode(insts_[k]) == spv::OpDecorate && first_decoration == insts_.size())
                first_decoration = k;
            if (spirv_opcode(insts_[k]) == spv::OpFunction) {
                last_global = k > 0 ? k - 1 : 0;
                break;
            }
        }
        for (const auto& [id, a] : arrays_) {
            for (const auto& [element, var] : a.elements) {
                after[last_global].push_back(
                    spirv_instruction(spv::OpVariable, {a.pointer_type, var, spv::StorageClassUniformConstant}));
                if (a.has_binding)
                    after[first_decoration].push_back(
                        spirv_instruction(spv::OpDecorate, {var, spv::DecorationBinding, a.binding + element}));
                if (a.has_set)
                    after[first_decoration].push_back(
                        spirv_instruction(spv::OpDecorate, {var, spv::DecorationDescriptorSet, a.set}));
                if (first_name < insts_.size())
                    after[first_name].push_back(name_instruction(var, a.name + "_" + std::to_string(element)));
            }
        }
        return join_spirv(header_, bound_, insts_, after, dropped_);
    }

    Words header_;
    std::vector<Words> insts_;
    uint32_t bound_ = 0;
    bool broken_ = false;
    std::map<uint32_t, Array> arrays_;  // variable id -> the array
    std::unordered_map<uint32_t, uint32_t> constants_;
    std::unordered_map<uint32_t, std::string> names_;
    std::unordered_map<uint32_t, uint32_t> bindings_;
    std::unordered_map<uint32_t, uint32_t> replaced_;  // an element's pointer -> its new variable
    std::set<size_t> dropped_;
};

}  // namespace

bool split_sampler_arrays(const std::vector<uint32_t>& spirv, std::vector<uint32_t>* out, std::string* why) {
    out->clear();
    // Most shaders have no sampler array: one look at the types, no copy.
    std::set<uint32_t> samplers;
    bool any = false;
    for (size_t i = 5; i < spirv.size() && !any;) {
        uint32_t n = spirv[i] >> 16, op = spirv[i] & 0xFFFFu;
        if (n == 0 || i + n > spirv.size())
            break;
        if (op == spv::OpTypeSampler && n > 1)
            samplers.insert(spirv[i + 1]);
        any = op == spv::OpTypeArray && n > 2 && samplers.count(spirv[i + 2]);
        if (op == spv::OpFunction)
            break;
        i += n;
    }
    return !any || Split(spirv).run(out, why);
}

}  // namespace OrvGpu
