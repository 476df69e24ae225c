// Encoding of the shader code record: a tag, the version, then every field
// in declaration order as little-endian 32-bit words and length-prefixed
// texts. The decoder checks every length against the bytes left.
#include "gpu/ShaderCode.h"

#include <cstring>

namespace OrvGpu {

namespace {

// Shifting bytes out low end first makes the record the same on any host: 0x0102 is stored as 02
// 01 00 00.
class Writer {
public:
    void word(std::uint32_t v) {
        for (int i = 0; i < 4; ++i)
            bytes.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
    }
    void text(const std::string& s) {
        word(static_cast<std::uint32_t>(s.size()));
        bytes.insert(bytes.end(), s.begin(), s.end());
    }
    std::vector<std::uint8_t> bytes;
};

// Walks over bytes it does not own, which must outlive it. Each read tests the bytes left before
// it touches them. A failed read may already have consumed its length or value word, so callers
// give up at the first false.
class Reader {
public:
    Reader(const std::uint8_t* p, std::size_t n) : p(p), left(n) {}
    bool word(std::uint32_t* v) {
        if (left < 4)
            return false;
        *v = std::uint32_t(p[0]) | std::uint32_t(p[1]) << 8 | std::uint32_t(p[2]) << 16 | std::uint32_t(p[3]) << 24;
        p += 4;
        left -= 4;
        return true;
    }
    // Brings back the -1 that slots and locations use: it is written as the word 0xFFFFFFFF and
    // cast back here.
    bool signed_word(std::int32_t* v) {
        std::uint32_t u = 0;
        if (!word(&u))
            return false;
        *v = static_cast<std::int32_t>(u);
        return true;
    }
    bool flag(bool* v) {
        std::uint32_t u = 0;
        if (!word(&u) || u > 1)
            return false;
        *v = u != 0;
        return true;
    }
    bool text(std::string* s) {
        std::uint32_t n = 0;
        // word() has already taken the prefix off left, so n is compared with the bytes that can
        // really hold the text.
        if (!word(&n) || n > left)
            return false;
        s->assign(reinterpret_cast<const char*>(p), n);
        p += n;
        left -= n;
        return true;
    }
    // A count of records each at least min_bytes long.
    bool count(std::uint32_t* n, std::size_t min_bytes) { return word(n) && *n <= left / min_bytes; }
    std::size_t remaining() const { return left; }

private:
    const std::uint8_t* p;
    std::size_t left;
};

void write_varyings(Writer& w, const std::vector<ShaderVarying>& list) {
    w.word(static_cast<std::uint32_t>(list.size()));
    for (const ShaderVarying& v : list) {
        w.text(v.semantic);
        w.word(v.index);
        w.word(static_cast<std::uint32_t>(v.location));
    }
}

bool read_varyings(Reader& r, std::vector<ShaderVarying>* list) {
    std::uint32_t n = 0;
    // 12 bytes is the smallest varying: the length of an empty semantic, the index and the
    // location, a word each. With 30 bytes left a count above 2 is refused, so a corrupt count
    // cannot cause a huge resize.
    if (!r.count(&n, 12))
        return false;
    list->resize(n);
    for (ShaderVarying& v : *list)
        if (!r.text(&v.semantic) || !r.word(&v.index) || !r.signed_word(&v.location) || v.location < -1)
            return false;
    return true;
}

}  // namespace

// The order of the writes is the format: decode_shader_code reads the same fields in the same
// order. A change to either needs the other changed too, and a new kShaderCodeVersion so that
// older records are refused.
std::vector<std::uint8_t> encode_shader_code(const ShaderCode& code) {
    Writer w;
    w.bytes.assign(kShaderCodeTag, kShaderCodeTag + sizeof kShaderCodeTag);
    w.word(kShaderCodeVersion);
    w.word(static_cast<std::uint32_t>(code.stage));
    w.text(code.glsl);
    w.word(static_cast<std::uint32_t>(code.blocks.size()));
    for (const ShaderBlock& b : code.blocks) {
        w.word(b.slot);
        w.word(b.binding);
        w.text(b.name);
        w.word(b.flattened ? 1 : 0);
        w.word(b.size);
    }
    w.word(static_cast<std::uint32_t>(code.samplers.size()));
    for (const ShaderSampler& s : code.samplers) {
        w.text(s.name);
        w.word(s.texture_slot);
        w.word(static_cast<std::uint32_t>(s.sampler_slot));
        w.word(s.unit);
        w.word(s.array ? 1 : 0);
        w.word(s.comparison ? 1 : 0);
        w.word(s.count);
    }
    write_varyings(w, code.inputs);
    write_varyings(w, code.outputs);
    // A member of a local is not moved by a plain return, so the move is spelled out to spare a
    // copy of the whole record.
    return std::move(w.bytes);
}

bool decode_shader_code(const void* bytes, std::size_t size, ShaderCode* out) {
    if (!bytes || size < sizeof kShaderCodeTag || std::memcmp(bytes, kShaderCodeTag, sizeof kShaderCodeTag) != 0)
        return false;
    Reader r(static_cast<const std::uint8_t*>(bytes) + sizeof kShaderCodeTag, size - sizeof kShaderCodeTag);
    // Filled in place of *out, which is assigned only after the last check; that is how a refused
    // record leaves the caller's object as it was.
    ShaderCode code;
    std::uint32_t version = 0;
    std::uint32_t stage = 0;
    // The stage has to be limited to 2 here because it indexes the three entries of
    // kBlockBindingBase further down.
    if (!r.word(&version) || version != kShaderCodeVersion || !r.word(&stage) || stage > 2)
        return false;
    code.stage = static_cast<ShaderStage>(stage);
    if (!r.text(&code.glsl))
        return false;
    std::uint32_t n = 0;
    // 20 bytes are the five words of a block with an empty name: slot, binding, name length, flag
    // and size.
    if (!r.count(&n, 20))
        return false;
    code.blocks.resize(n);
    for (ShaderBlock& b : code.blocks) {
        if (!r.word(&b.slot) || !r.word(&b.binding) || !r.text(&b.name) || !r.flag(&b.flattened) || !r.word(&b.size))
            return false;
        // A pixel shader (stage 2, base 16) with slot 3 must say binding 19. Slots below 16 keep
        // each stage inside its own range of 16 bindings.
        if (b.slot >= 16 || b.binding != kBlockBindingBase[stage] + b.slot || b.name.empty())
            return false;
    }
    if (!r.count(&n, 24))
        return false;
    code.samplers.resize(n);
    for (ShaderSampler& s : code.samplers) {
        if (!r.text(&s.name) || !r.word(&s.texture_slot) || !r.signed_word(&s.sampler_slot) || !r.word(&s.unit) ||
            !r.flag(&s.array) || !r.flag(&s.comparison) || !r.word(&s.count))
            return false;
        // The unit is either the texture's own register or a spare one: a sampler on t5 may name
        // unit 5 or one from 64 up, while unit 6 is refused.
        if (s.name.empty() || s.count == 0 || s.count > kTextureRegisters ||
            s.texture_slot + s.count > kTextureRegisters || s.sampler_slot < -1 || s.sampler_slot >= 16 ||
            (s.unit != s.texture_slot && s.unit < kSpareTextureUnit) || s.unit + s.count > kMaxTextureUnits)
            return false;
    }
    // Bytes left over after the outputs mean the record does not have this layout, so they are
    // refused as well.
    if (!read_varyings(r, &code.inputs) || !read_varyings(r, &code.outputs) || r.remaining() != 0)
        return false;
    *out = std::move(code);
    return true;
}

}  // namespace OrvGpu
