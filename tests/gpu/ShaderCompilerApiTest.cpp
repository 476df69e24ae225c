// compile() as the renderer calls it: blobs, includes and messages.
#include <gtest/gtest.h>

#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "gpu/ShaderCode.h"
#include "gpu/ShaderCompiler.h"

using namespace OrvGpu;

namespace {

struct Outcome {
    Result result = Result::fail;
    Ref<Blob> code;
    std::string messages;
};

Outcome run(const std::string& source, const char* profile, IncludeHandler* include = nullptr,
            const char* name = nullptr) {
    CompileRequest request;
    request.source = source.data();
    request.source_size = source.size();
    request.source_name = name;
    request.include = include;
    request.profile = profile;
    request.flags = compile_debug;
    Outcome o;
    Ref<Blob> messages;
    o.result = compile(request, &o.code, &messages);
    if (messages)
        o.messages.assign(static_cast<const char*>(messages->get_buffer_pointer()), messages->get_buffer_size());
    return o;
}

// Files by name; records every open with the parent's bytes.
class MapIncludes final : public IncludeHandler {
public:
    std::map<std::string, std::string> files;
    struct Asked {
        std::string name;
        IncludeKind kind;
        std::string parent;  // the parent's bytes, empty for the top source
    };
    std::vector<Asked> asked;
    int open_count = 0;

    bool open(IncludeKind kind, const char* name, const void* parent, const void** data, uint32_t* size) override {
        std::string parent_text;
        for (auto& [n, text] : files)
            if (parent == text.data())
                parent_text = text;
        asked.push_back({name, kind, parent_text});
        auto it = files.find(name);
        if (it == files.end())
            return false;
        *data = it->second.data();
        *size = static_cast<uint32_t>(it->second.size());
        ++open_count;
        return true;
    }
    void close(const void*) override { --open_count; }
};

TEST(ShaderCompilerApi, CodeBlobHoldsARecordOfItsStage) {
    struct Case {
        const char* profile;
        ShaderStage stage;
        const char* source;
    };
    const Case cases[] = {
        {"vs_4_0", ShaderStage::vertex, "float4 main(float3 p : POSITION) : SV_Position { return float4(p, 1); }\n"},
        {"ps_4_0", ShaderStage::pixel, "float4 main() : SV_Target { return float4(1, 0, 0, 1); }\n"},
        {"gs_4_0", ShaderStage::geometry,
         "struct V { float4 p : SV_Position; };\n[maxvertexcount(1)] void main(point V i[1], inout PointStream<V> s) "
         "{ s.Append(i[0]); }\n"},
    };
    for (const Case& c : cases) {
        Outcome o = run(c.source, c.profile);
        ASSERT_EQ(o.result, Result::ok) << c.profile << ": " << o.messages;
        ASSERT_TRUE(o.code);
        ShaderCode record;
        ASSERT_TRUE(decode_shader_code(o.code->get_buffer_pointer(), o.code->get_buffer_size(), &record));
        EXPECT_EQ(record.stage, c.stage) << c.profile;
        EXPECT_EQ(record.glsl.rfind("#version 450", 0), 0u);
    }
}

TEST(ShaderCompilerApi, SyntaxErrorGivesLineAndNoCode) {
    Outcome o = run("float4 main() : SV_Target\n{\n    return float4(1, 0, 0, 1)\n}\n", "ps_4_0", nullptr, "broken.ps");
    EXPECT_EQ(o.result, Result::fail);
    EXPECT_FALSE(o.code);
    EXPECT_NE(o.messages.find("broken.ps(4): error"), std::string::npos) << o.messages;
    // One message a line, each naming the source.
    size_t start = 0;
    while (start < o.messages.size()) {
        size_t end = o.messages.find('\n', start);
        ASSERT_NE(end, std::string::npos);
        EXPECT_EQ(o.messages.compare(start, 9, "broken.ps"), 0) << o.messages.substr(start, end - start);
        start = end + 1;
    }
}

TEST(ShaderCompilerApi, WrongOrUnknownProfileFails) {
    const std::string pixel = "float4 main() : SV_Target { return float4(1, 0, 0, 1); }\n";
    Outcome wrong = run(pixel, "vs_4_0");
    EXPECT_EQ(wrong.result, Result::fail);
    EXPECT_FALSE(wrong.code);
    EXPECT_NE(wrong.messages.find("SV_TARGET"), std::string::npos) << wrong.messages;

    Outcome unknown = run(pixel, "cs_5_0");
    EXPECT_EQ(unknown.result, Result::invalid_argument);
    EXPECT_FALSE(unknown.code);
    EXPECT_NE(unknown.messages.find("cs_5_0"), std::string::npos) << unknown.messages;
}

TEST(ShaderCompilerApi, IncludesAskedByWrittenNameNestedToo) {
    MapIncludes inc;
    inc.files["common.hlsl"] = "#include \"colours/red.hlsl\"\nfloat4 tint() { return red() * 0.5; }\n";
    inc.files["colours/red.hlsl"] = "float4 red() { return float4(1, 0, 0, 1); }\n";
    Outcome o = run("#include \"common.hlsl\"\nfloat4 main() : SV_Target { return tint(); }\n", "ps_4_0", &inc);
    ASSERT_EQ(o.result, Result::ok) << o.messages;
    ASSERT_EQ(inc.asked.size(), 2u);
    EXPECT_EQ(inc.asked[0].name, "common.hlsl");
    EXPECT_EQ(inc.asked[0].kind, IncludeKind::local);
    EXPECT_EQ(inc.asked[0].parent, "");
    EXPECT_EQ(inc.asked[1].name, "colours/red.hlsl");
    EXPECT_EQ(inc.asked[1].parent, inc.files["common.hlsl"]);
    EXPECT_EQ(inc.open_count, 0);
}

TEST(ShaderCompilerApi, MissingIncludeNamesIt) {
    MapIncludes inc;
    inc.files["a.hlsl"] = "#include <missing_file.hlsl>\n";
    Outcome o = run("#include \"a.hlsl\"\nfloat4 main() : SV_Target { return 1; }\n", "ps_4_0", &inc, "top.ps");
    EXPECT_EQ(o.result, Result::fail);
    EXPECT_FALSE(o.code);
    EXPECT_NE(o.messages.find("missing_file.hlsl"), std::string::npos) << o.messages;
    // Asked once, as a system include.
    ASSERT_EQ(inc.asked.size(), 2u);
    EXPECT_EQ(inc.asked[1].kind, IncludeKind::system);
    EXPECT_EQ(inc.open_count, 0);
}

TEST(ShaderCompilerApi, NoIncludeHandlerFailsTheInclude) {
    Outcome o = run("#include \"x.hlsl\"\nfloat4 main() : SV_Target { return 1; }\n", "ps_4_0");
    EXPECT_EQ(o.result, Result::fail);
    EXPECT_NE(o.messages.find("x.hlsl"), std::string::npos) << o.messages;
}

}  // namespace
