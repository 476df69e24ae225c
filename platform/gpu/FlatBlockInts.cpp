// Int and uint members of a cbuffer that is flattened into a vec4 array.
//
// SPIRV-Cross flattens only a block of one basic type, and the layer uploads
// a flattened block as vec4s. So before the GLSL is written, such a block's
// int and uint members (scalars, vectors, arrays of them, and those inside
// its structs) are declared float, and every load of one reads the float and
// bitcasts it back: the value arrives bit for bit at the offset Direct3D gave
// it. Types the rewrite needs and the module lacks (or declares too late) are
// added right after the type they stand in for.
#include <algorithm>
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

uint32_t opcode(const Words& in) { return spirv_opcode(in); }

Words instruction(spv::Op op, std::initializer_list<uint32_t> operands) { return spirv_instruction(op, operands); }

class Rewrite {
public:
    explicit Rewrite(const std::vector<uint32_t>& spirv) : bound_(spirv.size() > 3 ? spirv[3] : 0) {
        broken_ = !split_spirv(spirv, &header_, &insts_);
        for (size_t k = 0; k < insts_.size(); ++k) {
            const Words& in = insts_[k];
            uint32_t op = opcode(in);
            if (op >= spv::OpTypeVoid && op < spv::OpTypeForwardPointer && in.size() > 1)
                def_[in[1]] = k;
            else if (op == spv::OpVariable && in.size() > 3)
                def_[in[2]] = k;
        }
    }

    bool run(const std::vector<uint32_t>& blocks, std::string* why) {
        if (broken_)
            return fail(why, "the compiled code is cut short");
        for (uint32_t block : blocks) {
            const Words* var = find(block, spv::OpVariable);
            const Words* pointer = var ? find((*var)[1], spv::OpTypePointer) : nullptr;
            if (!pointer)
                return fail(why, "a cbuffer could not be found in the compiled code");
            as_float((*pointer)[3]);
        }
        if (!error_.empty())
            return fail(why, error_);
        // Every variable that reaches a struct changed above reads through
        // the new types (a struct may be shared with another block).
        std::unordered_map<uint32_t, uint32_t> pointee;  // pointer id -> its type as declared
        for (const Words& in : insts_)
            if (opcode(in) == spv::OpVariable && in.size() > 3)
                if (const Words* p = find(in[1], spv::OpTypePointer); p && reaches_change((*p)[3]))
                    pointee[in[2]] = (*p)[3];
        for (size_t k = 0; k < insts_.size(); ++k) {
            Words& in = insts_[k];
            uint32_t op = opcode(in);
            if ((op == spv::OpAccessChain || op == spv::OpInBoundsAccessChain || op == spv::OpCopyObject) &&
                in.size() > 3 && pointee.count(in[3])) {
                size_t at = def_.count(in[1]) ? def_[in[1]] : insts_.size();
                if (at == insts_.size() || opcode(insts_[at]) != spv::OpTypePointer)
                    return fail(why, "a cbuffer is read through a pointer of unknown type");
                uint32_t storage = insts_[at][2], type = insts_[at][3];
                pointee[in[2]] = type;
                uint32_t mapped = as_float(type);
                if (mapped != type)
                    in[1] = pointer_to(storage, mapped, at);
            } else if (op == spv::OpLoad && in.size() > 3 && pointee.count(in[3])) {
                uint32_t type = in[1];
                if (!reaches_change(type))
                    continue;
                const Words* t = def_.count(type) ? &insts_[def_[type]] : nullptr;
                if (!t || (opcode(*t) != spv::OpTypeInt && opcode(*t) != spv::OpTypeVector))
                    return fail(why,
                                "a struct or array of a cbuffer that also holds ints is read whole; read its members "
                                "one by one");
                uint32_t loaded = bound_++;
                uint32_t result = in[2];
                in[1] = as_float(type);
                in[2] = loaded;
                after_[k].push_back(instruction(spv::OpBitcast, {type, result, loaded}));
            }
        }
        if (!error_.empty())
            return fail(why, error_);
        return true;
    }

    std::vector<uint32_t> words() const { return join_spirv(header_, bound_, insts_, after_); }

private:
    static bool fail(std::string* why, const std::string& text) {
        *why = text;
        return false;
    }

    const Words* find(uint32_t id, spv::Op op) const {
        auto it = def_.find(id);
        return it != def_.end() && opcode(insts_[it->second]) == op ? &insts_[it->second] : nullptr;
    }

    // A type declared before instruction `before` with exactly these words
    // after its result id, else a new one added right after `before`.
    uint32_t declared(spv::Op op, const Words& operands, size_t before) {
        for (size_t k = 0; k < before && k < insts_.size(); ++k) {
            const Words& in = insts_[k];
            if (opcode(in) == op && in.size() == operands.size() + 2 &&
                std::equal(operands.begin(), operands.end(), in.begin() + 2))
                return in[1];
        }
        for (const Words& in : after_[before])
            if (opcode(in) == op && in.size() == operands.size() + 2 &&
                std::equal(operands.begin(), operands.end(), in.begin() + 2))
                return in[1];
        uint32_t id = bound_++;
        Words w{static_cast<uint32_t>(op) | static_cast<uint32_t>(operands.size() + 2) << 16, id};
        w.insert(w.end(), operands.begin(), operands.end());
        after_[before].push_back(std::move(w));
        return id;
    }

    uint32_t pointer_to(uint32_t storage, uint32_t type, size_t original) {
        return declared(spv::OpTypePointer, {storage, type}, original);
    }

    // The type to store `type` as: itself when it holds no int; structs
    // change in place.
    uint32_t as_float(uint32_t type) {
        auto memo = mapped_.find(type);
        if (memo != mapped_.end())
            return memo->second;
        auto it = def_.find(type);
        if (it == def_.end())
            return type;
        size_t at = it->second;
        uint32_t result = type;
        switch (opcode(insts_[at])) {
            case spv::OpTypeInt:
                if (insts_[at][2] != 32)
                    error_ = "a cbuffer holds an integer of " + std::to_string(insts_[at][2]) + " bits";
                else
                    result = declared(spv::OpTypeFloat, {32}, at);
                break;
            case spv::OpTypeVector: {
                uint32_t component = as_float(insts_[at][2]);
                if (component != insts_[at][2])
                    result = declared(spv::OpTypeVector, {component, insts_[at][3]}, at);
                break;
            }
            case spv::OpTypeArray:
            case spv::OpTypeRuntimeArray: {
                uint32_t element = as_float(insts_[at][2]);
                if (element == insts_[at][2])
                    break;
                result = bound_++;
                Words w = insts_[at];
                w[1] = result;
                w[2] = element;
                after_[at].push_back(std::move(w));
                // The new array keeps the old one's stride.
                for (size_t k = 0; k < insts_.size(); ++k)
                    if (opcode(insts_[k]) == spv::OpDecorate && insts_[k].size() > 2 && insts_[k][1] == type) {
                        Words d = insts_[k];
                        d[1] = result;
                        after_[k].push_back(std::move(d));
                    }
                break;
            }
            case spv::OpTypeStruct:
                for (size_t m = 2; m < insts_[at].size(); ++m) {
                    uint32_t member = as_float(insts_[at][m]);
                    if (member != insts_[at][m]) {
                        insts_[at][m] = member;
                        changed_.insert(type);
                    }
                }
                break;
            default:
                break;
        }
        mapped_[type] = result;
        return result;
    }

    // Whether a value of `type` read from a changed block needs a bitcast.
    bool holds_int(uint32_t type) const {
        if (changed_.count(type))
            return true;
        auto memo = mapped_.find(type);
        return memo != mapped_.end() && memo->second != type;
    }

    bool reaches_change(uint32_t type) const {
        if (holds_int(type))
            return true;
        auto it = def_.find(type);
        if (it == def_.end())
            return false;
        const Words& in = insts_[it->second];
        switch (opcode(in)) {
            case spv::OpTypeArray:
            case spv::OpTypeRuntimeArray:
                return reaches_change(in[2]);
            case spv::OpTypeStruct:
                for (size_t m = 2; m < in.size(); ++m)
                    if (reaches_change(in[m]))
                        return true;
                return false;
            default:
                return false;
        }
    }

    Words header_;
    std::vector<Words> insts_;
    std::map<size_t, std::vector<Words>> after_;  // instructions added after instruction k
    std::unordered_map<uint32_t, size_t> def_;    // type or variable id -> instruction
    std::unordered_map<uint32_t, uint32_t> mapped_;
    std::set<uint32_t> changed_;  // structs whose members changed
    uint32_t bound_;
    bool broken_ = false;
    std::string error_;
};

}  // namespace

bool store_block_ints_as_floats(std::vector<uint32_t>* spirv, const std::vector<uint32_t>& blocks, std::string* why) {
    Rewrite rewrite(*spirv);
    if (!rewrite.run(blocks, why))
        return false;
    *spirv = rewrite.words();
    return true;
}

}  // namespace OrvGpu
