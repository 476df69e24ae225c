// libFuzzer target over the HLSL compiler. An input's first byte picks the
// profile (vs_4_0, ps_4_0 or gs_4_0, by its value modulo 3); the rest is the
// source, whose #includes are served from the engine's core shaders.
//
// The fuzzer compiles in its own process (compile_here, the code the helper
// program runs) so that it sees the coverage of our steps around glslang;
// glslang's parser ends it on some inputs, which the guard exists for, so
// the phase runs it in libFuzzer's fork mode past such crashes and replays
// each through compile() with ORV_FUZZ_GUARDED=1: there every input must
// answer, a failure with an error line.
// With ORV_FUZZ_WRITE_SEEDS=<folder> it writes its seeds there (each core
// shader under the profile of its extension) and exits.
#include "gpu/ShaderTranslation.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#ifndef ORV_FUZZ_SHADERS
#error "ORV_FUZZ_SHADERS names the core shaders' folder"
#endif

namespace {

using namespace OrvGpu;

const char* const kProfiles[] = {"vs_4_0", "ps_4_0", "gs_4_0"};

std::string read_file(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// The core shaders' folder, by plain names only.
class CoreIncludes final : public IncludeHandler {
public:
    bool open(IncludeKind, const char* name, const void*, const void** data, uint32_t* size) override {
        if (!name || !*name || std::strchr(name, '/') || std::strstr(name, ".."))
            return false;
        const std::filesystem::path path = std::filesystem::path(ORV_FUZZ_SHADERS) / name;
        std::error_code error;
        if (!std::filesystem::is_regular_file(path, error))
            return false;
        files_.push_back(read_file(path));
        *data = files_.back().data();
        *size = static_cast<uint32_t>(files_.back().size());
        return true;
    }
    void close(const void*) override {}
    void clear() { files_.clear(); }

private:
    std::deque<std::string> files_;
};

// Small sources beside them: the forms a mutation of a whole shader seldom
// reaches (a conditional, parameters with semantics, a buffer, a stream).
const char* const kSmallSeeds[] = {
    "\0float n(float v) { return v > 0 ? v : -v; }\n"
    "float4 main(float4 p : POSITION, float2 uv : TEXCOORD0) : SV_Position { return p * n(uv.x); }\n",
    "\1Texture2D t : register(t0);\nSamplerState s : register(s0);\n"
    "float4 main(float4 p : SV_Position, float2 uv : TEXCOORD0) : SV_Target { return t.Sample(s, uv); }\n",
    "\1ByteAddressBuffer b;\ncbuffer C : register(b0) { float4x4 m; float4 c; };\n"
    "float4 main() : SV_Target { return mul(m, c) + b.Load(0); }\n",
    "\2struct V { float4 p : SV_Position; };\n[maxvertexcount(3)]\n"
    "void main(triangle V i[3], inout TriangleStream<V> s) { for (int k = 0; k < 3; ++k) s.Append(i[k]); }\n",
};

int write_seeds(const char* folder) {
    int n = 0;
    for (const char* seed : kSmallSeeds) {
        std::ofstream out(std::filesystem::path(folder) / ("small" + std::to_string(++n)), std::ios::binary);
        out.write(seed, static_cast<std::streamsize>(1 + std::strlen(seed + 1)));
    }
    for (const auto& entry : std::filesystem::directory_iterator(ORV_FUZZ_SHADERS)) {
        const std::string extension = entry.path().extension().string();
        char profile = extension == ".vs" ? 0 : extension == ".ps" ? 1 : extension == ".gs" ? 2 : -1;
        if (profile < 0)
            continue;
        std::ofstream out(std::filesystem::path(folder) / entry.path().filename(), std::ios::binary);
        out << profile << read_file(entry.path());
        ++n;
    }
    return n > 0 ? 0 : 1;
}

bool guarded = false;

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    const char* folder = std::getenv("ORV_FUZZ_WRITE_SEEDS");
    if (folder && *folder)
        std::exit(write_seeds(folder));
    const char* mode = std::getenv("ORV_FUZZ_GUARDED");
    guarded = mode && std::strcmp(mode, "1") == 0;
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0)
        return 0;
    static CoreIncludes includes;
    const std::string source(reinterpret_cast<const char*>(data) + 1, size - 1);
    CompileRequest request;
    request.source = source.data();
    request.source_size = source.size();
    request.source_name = "fuzz.hlsl";
    request.include = &includes;
    request.profile = kProfiles[data[0] % 3];
    Ref<Blob> code, messages;
    Result result = (guarded ? compile : compile_here)(request, &code, &messages);
    includes.clear();
    // A failure says why.
    if (result != Result::ok) {
        CompileLog log;
        if (messages)
            log.text.assign(static_cast<const char*>(messages->get_buffer_pointer()), messages->get_buffer_size());
        if (!log.has_error())
            std::abort();
    } else if (!code) {
        std::abort();
    }
    return 0;
}
