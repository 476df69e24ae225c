// A SPIR-V module as a list of instructions, for the rewrites done before
// the GLSL writer reads it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <map>
#include <set>
#include <vector>

namespace OrvGpu {

using SpirvWords = std::vector<uint32_t>;

inline uint32_t spirv_opcode(const SpirvWords& in) { return in[0] & 0xFFFFu; }

inline SpirvWords spirv_instruction(uint32_t op, std::initializer_list<uint32_t> operands) {
    SpirvWords w{op | static_cast<uint32_t>(operands.size() + 1) << 16};
    w.insert(w.end(), operands);
    return w;
}

// Splits a module into its five header words and its instructions; false
// when it is cut short (the instructions before the cut are kept).
inline bool split_spirv(const std::vector<uint32_t>& spirv, SpirvWords* header, std::vector<SpirvWords>* insts) {
    header->assign(spirv.begin(), spirv.begin() + static_cast<std::ptrdiff_t>(std::min<size_t>(5, spirv.size())));
    for (size_t i = 5; i < spirv.size();) {
        uint32_t n = spirv[i] >> 16;
        if (n == 0 || i + n > spirv.size())
            return false;
        insts->emplace_back(spirv.begin() + static_cast<std::ptrdiff_t>(i),
                            spirv.begin() + static_cast<std::ptrdiff_t>(i + n));
        i += n;
    }
    return header->size() == 5;
}

// The module again, with `bound` as its id bound: the instructions but
// those in `dropped`, each followed by those after[k] adds after it.
inline std::vector<uint32_t> join_spirv(const SpirvWords& header, uint32_t bound, const std::vector<SpirvWords>& insts,
                                        const std::map<size_t, std::vector<SpirvWords>>& after,
                                        const std::set<size_t>& dropped = {}) {
    std::vector<uint32_t> out = header;
    out[3] = bound;
    for (size_t k = 0; k < insts.size(); ++k) {
        if (!dropped.count(k))
            out.insert(out.end(), insts[k].begin(), insts[k].end());
        auto extra = after.find(k);
        if (extra != after.end())
            for (const SpirvWords& w : extra->second)
                out.insert(out.end(), w.begin(), w.end());
    }
    return out;
}

}  // namespace OrvGpu
