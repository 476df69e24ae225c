// compile() as the renderer calls it: blobs, includes and messages.
#include <gtest/gtest.h>

#include <cstring>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "gpu/ShaderCode.h"
#include "gpu/ShaderCompiler.h"

using namespace OrvGpu;

namespace {

// What one compile gave, with the messages copied out of their blob so that the tests can search
// them as a string.
struct Outcome {
    Result result = Result::fail;
    Ref<Blob> code;
    std::string messages;
};

// The request only points into source, name and the handler, so they have to live until compile
// returns; temporaries passed by the tests do, as they last to the end of the call. Without a
// handler or a name the request carries null.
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
    // There may be no message blob at all, which leaves the string empty. The text is taken by its
    // size, so it need not end in a null.
    if (messages)
        o.messages.assign(static_cast<const char*>(messages->get_buffer_pointer()), messages->get_buffer_size());
    return o;
}

// Files by name; records every open with the parent's bytes.
class MapIncludes final : public IncludeHandler {
public:
    // open hands out pointers into these strings. A std::map does not move its entries when others
    // are added, so the pointers hold as long as a file's text is not changed.
    std::map<std::string, std::string> files;
    struct Asked {
        std::string name;
        IncludeKind kind;
        std::string parent;  // the parent's bytes, empty for the top source
    };
    std::vector<Asked> asked;
    // Opens that succeeded less closes: 0 after a compile means each opened file was given back,
    // on the failing paths too.
    int open_count = 0;

    // The parent arrives as the data pointer handed out when that file was opened, so comparing
    // addresses finds its text. The top source is not in the map and leaves parent_text empty.
    bool open(IncludeKind kind, const char* name, const void* parent, const void** data, uint32_t* size) override {
        std::string parent_text;
        for (auto& [n, text] : files)
            if (parent == text.data())
                parent_text = text;
        // Noted before the lookup, so a name that is not found is in the list too.
        asked.push_back({name, kind, parent_text});
        auto it = files.find(name);
        if (it == files.end())
            return false;
        *data = it->second.data();
        *size = static_cast<uint32_t>(it->second.size());
        // Counted only on success: a refused open has nothing to close.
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
    // The record must carry the stage the profile asked for, since the decoder checks its bindings
    // against that stage.
    for (const Case& c : cases) {
        Outcome o = run(c.source, c.profile);
        ASSERT_EQ(o.result, Result::ok) << c.profile << ": " << o.messages;
        ASSERT_TRUE(o.code);
        ShaderCode record;
        ASSERT_TRUE(decode_shader_code(o.code->get_buffer_pointer(), o.code->get_buffer_size(), &record));
        EXPECT_EQ(record.stage, c.stage) << c.profile;
        // rfind with position 0 tests the start only: the version line has to come first in GLSL,
        // with nothing put before it.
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
    // Walks the text line by line. A last message without its newline fails the ASSERT, which also
    // keeps start from running on from npos; 9 is the length of "broken.ps".
    while (start < o.messages.size()) {
        size_t end = o.messages.find('\n', start);
        ASSERT_NE(end, std::string::npos);
        EXPECT_EQ(o.messages.compare(start, 9, "broken.ps"), 0) << o.messages.substr(start, end - start);
        start = end + 1;
    }
}

TEST(ShaderCompilerApi, WrongOrUnknownProfileFails) {
    const std::string pixel = "float4 main() : SV_Target { return float4(1, 0, 0, 1); }\n";
    // A known profile that does not suit the source is a failed compile: SV_Target is no output of
    // a vertex shader, and the message gives the semantic in capitals.
    Outcome wrong = run(pixel, "vs_4_0");
    EXPECT_EQ(wrong.result, Result::fail);
    EXPECT_FALSE(wrong.code);
    EXPECT_NE(wrong.messages.find("SV_TARGET"), std::string::npos) << wrong.messages;

    // A profile that is not known is the caller's mistake and has a result of its own, yet it too
    // comes with a message naming the profile.
    Outcome unknown = run(pixel, "cs_5_0");
    EXPECT_EQ(unknown.result, Result::invalid_argument);
    EXPECT_FALSE(unknown.code);
    EXPECT_NE(unknown.messages.find("cs_5_0"), std::string::npos) << unknown.messages;
}

// The handler is asked for the name exactly as written between the quotes. Finding the file
// relative to its parent is left to the handler, which gets the parent's bytes for that purpose.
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
    // The second request comes from inside common.hlsl, so its parent is that file's text and not
    // the top source.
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
    // Angle brackets make the request a system one. There are two entries in all, a.hlsl and the
    // missing file, so a refused name is not tried again as a local include.
    EXPECT_EQ(inc.asked[1].kind, IncludeKind::system);
    // a.hlsl was open when the include inside it failed, and it is closed all the same.
    EXPECT_EQ(inc.open_count, 0);
}

// Without a handler an include is an error that names the file; it is not skipped, which would
// surface later as puzzling undeclared names.
TEST(ShaderCompilerApi, NoIncludeHandlerFailsTheInclude) {
    Outcome o = run("#include \"x.hlsl\"\nfloat4 main() : SV_Target { return 1; }\n", "ps_4_0");
    EXPECT_EQ(o.result, Result::fail);
    EXPECT_NE(o.messages.find("x.hlsl"), std::string::npos) << o.messages;
}

TEST(ShaderCompilerApi, GeometryShaderClipOrCullInputsAreRefusedWithALine) {
    // glslang's front end crashed the process on such inputs; the same
    // struct for input and output vertices is the common way to write it.
    auto geometry = [](const char* in_member, const char* out_member, const char* body_end) {
        return std::string("struct I { float4 pos : SV_Position; ") + in_member +
               " };\nstruct O { float4 pos : SV_Position; " + out_member +
               " };\n[maxvertexcount(3)]\nvoid main(triangle I input[3], inout TriangleStream<O> stream)\n{\n"
               "    for (int k = 0; k < 3; ++k) { O o = (O)0; o.pos = input[k].pos; stream.Append(o); }" +
               body_end + "\n}\n";
    };
    struct Case {
        std::string source;
        Result result;
        const char* said;  // in the messages
    };
    // The refusal goes by the input struct alone and ignores the letter case of the semantic:
    // sv_culldistance1 is caught, while SV_ClipDistance on the output with a plain colour on the
    // input compiles. With a syntax error present, that error is what gets reported.
    const Case cases[] = {
        {geometry("float3 c : SV_ClipDistance0;", "float3 c : SV_ClipDistance0;", ""), Result::fail,
         "clip.gs: error: geometry shader input 'input' carries SV_ClipDistance"},
        {geometry("float c : sv_culldistance1;", "", ""), Result::fail, "input 'input' carries"},
        {geometry("float4 c : COLOR0;", "float3 c : SV_ClipDistance0;", ""), Result::ok, ""},
        // A syntax error in the entry's body: the error, and no crash.
        {geometry("float c : SV_ClipDistance0;", "", " int k = ;"), Result::fail, "clip.gs(6): error"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.source);
        Outcome o = run(c.source, "gs_4_0", nullptr, "clip.gs");
        EXPECT_EQ(o.result, c.result) << o.messages;
        // An empty said is found at position 0, so the cases that should compile pass this check
        // whatever the messages hold.
        EXPECT_NE(o.messages.find(c.said), std::string::npos) << o.messages;
    }
}

TEST(ShaderCompilerApi, ByteOrderMarkIsSkippedInSourcesAndIncludes) {
    // The UTF-8 byte order mark. In an include it ends up in the middle of the joined source, so
    // skipping it at the very start of the top source would not be enough.
    const std::string bom = "\xEF\xBB\xBF";
    MapIncludes inc;
    inc.files["tint.hlsl"] = bom + "float4 tint() { return float4(1, 0, 0, 1); }\n";
    Outcome o = run(bom + "#include \"tint.hlsl\"\nfloat4 main() : SV_Target { return tint(); }\n", "ps_4_0", &inc);
    EXPECT_EQ(o.result, Result::ok) << o.messages;
    // Lines are still counted from the mark's line.
    Outcome bad = run(bom + "float4 main() : SV_Target\n{\n    return 1\n}\n", "ps_4_0", nullptr, "bom.ps");
    EXPECT_EQ(bad.result, Result::fail);
    EXPECT_NE(bad.messages.find("bom.ps(4): error"), std::string::npos) << bad.messages;
}

// The pair of words is accepted as uint however it is spaced, inside macros and across a line
// break. The other cases guard the limits: identifiers, comments, include names and unsigned by
// itself keep their meaning, and no line may be gained or lost.
TEST(ShaderCompilerApi, UnsignedIntIsReadAsUintElsewhereNothingChanges) {
    struct Case {
        const char* what;
        std::string source;
        Result result;
        const char* said;
    };
    const std::string ret = "float4 main() : SV_Target { return float4(x, 0, 0, 1); }\n";
    const Case cases[] = {
        {"declaration", "static const unsigned int x = 3u;\n" + ret, Result::ok, ""},
        {"cast and macro", "#define U unsigned int\nstatic const uint x = (U)3 + (unsigned  int)1;\n" + ret, Result::ok,
         ""},
        {"across lines: later lines keep their numbers",
         "static const unsigned\n\tint x = 3u;\n// unsigned int in a comment\nfloat4 main() : SV_Target\n{\n"
         "    return float4(x, 0, 0, 1)\n}\n",
         Result::fail, "u.ps(7): error"},
        {"a longer name is a name",
         "static const float unsigned_int = 2;\nstatic const float x = unsigned_int;\n" + ret, Result::ok, ""},
        {"unsigned alone stays refused", "static const unsigned x = 3u;\n" + ret, Result::fail, "u.ps(1): error"},
    };
    for (const Case& c : cases) {
        Outcome o = run(c.source, "ps_4_0", nullptr, "u.ps");
        EXPECT_EQ(o.result, c.result) << c.what << ": " << o.messages;
        EXPECT_NE(o.messages.find(c.said), std::string::npos) << c.what << ": " << o.messages;
    }
    // An include's name is a string: asked for as written.
    MapIncludes inc;
    // The words stand in the file's name and in its text: the name must reach the handler
    // untouched, while the declaration inside must still be read as uint.
    inc.files["unsigned int.hlsl"] = "static const unsigned int x = 1;\n";
    Outcome o = run("#include \"unsigned int.hlsl\"\n" + ret, "ps_4_0", &inc);
    EXPECT_EQ(o.result, Result::ok) << o.messages;
    ASSERT_EQ(inc.asked.size(), 1u);
    EXPECT_EQ(inc.asked[0].name, "unsigned int.hlsl");
}

// Each texture is paired with one sampler when the shader is compiled: an
// element of a sampler array picked at run time is refused with a line
// that names the texture; constant elements compile (the draw tests draw them).
TEST(ShaderCompilerApi, ASamplerArrayElementPickedAtRunTimeIsRefusedNamingTheTexture) {
    // The registers are given so that the message can be held to them: the texture at t2, and the
    // array by its first register, s1. In the refused source the index depends on pos.x, which is
    // known only while drawing.
    const std::string declarations = "Texture2D shade : register(t2);\nSamplerState samplers[2] : register(s1);\n";
    Outcome o = run(declarations +
                        "float4 main(float4 pos : SV_Position) : SV_Target\n"
                        "{ return shade.Sample(samplers[uint(pos.x) % 2], float2(0.5, 0.5)); }\n",
                    "ps_4_0", nullptr, "pick.ps");
    EXPECT_EQ(o.result, Result::fail);
    EXPECT_NE(o.messages.find("pick.ps: error: texture 'shade' (t2) is sampled with an element of sampler array "
                              "'samplers' (s1) whose index is not a constant"),
              std::string::npos)
        << o.messages;
    // The same declarations with the index 1 compile, so it is the index that is refused and not
    // the sampler array.
    o = run(declarations + "float4 main() : SV_Target { return shade.Sample(samplers[1], float2(0.5, 0.5)); }\n",
            "ps_4_0", nullptr, "pick.ps");
    EXPECT_EQ(o.result, Result::ok) << o.messages;
}

TEST(ShaderCompilerApi, TypeNamesInAnyLetterCaseOnlyWhereTheyDeclare) {
    struct Case {
        const char* what;
        std::string source;
        Result result;
        const char* said;
    };
    // Returns x, which each case but the one with its own main has to declare; a wrong reading of
    // a type name therefore shows up as a failed compile.
    const std::string ret = "float4 main() : SV_Target { return x; }\n";
    const Case cases[] = {
        {"a shared header's Matrix",
         "cbuffer C { Matrix reflectWorld; };\nstatic const float4 x = reflectWorld[0];\n" + ret, Result::ok, ""},
        {"templates and objects",
         "cbuffer C { VECTOR<float, 4> v; MATRIX<float, 2, 2> m; };\nTEXTURE2D t;\nTexture2darray a;\n"
         "TextureCUBE c;\nSamplerstate s;\nsamplerComparisonState k;\n"
         "float4 main() : SV_Target { return v + t.Sample(s, 0) + a.Sample(s, 0) + m[0].x; }\n",
         Result::ok, ""},
        {"names of those spellings stay names",
         "struct S { float Matrix; };\nstatic const S s = { 2 };\nstatic const float Texture2d = s.Matrix;\n"
         "static const float4 x = Texture2d;\n" +
             ret,
         Result::ok, ""},
        {"across lines: later lines keep their numbers",
         "cbuffer C { Matrix\n  m; };\n// Matrix in a comment\nstatic const float4 x = m[0]\n" + ret, Result::fail,
         "m.ps(5): error"},
        {"texture alone is case sensitive", "Texture t;\nstatic const float4 x = 1;\n" + ret, Result::fail,
         "m.ps(1): error"},
        {"constructors and casts",
         "static const float4x4 m = Matrix(1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1) + (MATRIX) 0;\n"
         "static const float4 x = Vector (1, 2, 3, 4) + (Vector)(m[0]);\n" +
             ret,
         Result::ok, ""},
        {"a variable of that spelling in parentheses stays a variable",
         "static const float Matrix = 2;\nstatic const float4 x = (Matrix) * 3 + (Matrix).x + ( Matrix );\n" + ret,
         Result::ok, ""},
    };
    for (const Case& c : cases) {
        Outcome o = run(c.source, "ps_4_0", nullptr, "m.ps");
        EXPECT_EQ(o.result, c.result) << c.what << ": " << o.messages;
        EXPECT_NE(o.messages.find(c.said), std::string::npos) << c.what << ": " << o.messages;
    }
    // Here the name of the file has the spelling with the capital, and a changed letter would make
    // the lookup in files fail.
    MapIncludes inc;
    inc.files["Matrix world.hlsl"] = "cbuffer C { matrix World; };\nstatic const float4 x = World[1];\n";
    Outcome o = run("#include \"Matrix world.hlsl\"\n" + ret, "ps_4_0", &inc);
    EXPECT_EQ(o.result, Result::ok) << o.messages;
    ASSERT_EQ(inc.asked.size(), 1u);
    EXPECT_EQ(inc.asked[0].name, "Matrix world.hlsl");
}

TEST(ShaderCompilerApi, AFailedCompileAlwaysSaysWhy) {
    struct Case {
        const char* what;
        const char* source;
        const char* said;
    };
    // The count is part of the text: both sources below define main twice, with different
    // parameters.
    const char* overloaded = "the entry point 'main' is overloaded (2 functions have its name)";
    const Case cases[] = {
        // glslang says only "'immediate sampler state' : unimplemented".
        {"an overloaded entry point after an effect sampler block",
         "Texture2D tex;\nSamplerState smp { Filter = MIN_MAG_MIP_LINEAR; };\n"
         "float4 main(float4 pos : SV_Position) : SV_Target { return tex.Sample(smp, pos.xy); }\n"
         "float4 main(float4 pos : SV_Position, float2 uv : TEXCOORD0) : SV_Target { return tex.Sample(smp, uv); "
         "}\n",
         overloaded},
        // glslang fails to give registers, without a word.
        {"an overloaded entry point",
         "Texture2D tex;\nSamplerState smp;\n"
         "float4 main(float4 pos : SV_Position) : SV_Target { return tex.Sample(smp, pos.xy); }\n"
         "float4 main(float4 pos : SV_Position, float2 uv : TEXCOORD0) : SV_Target { return tex.Sample(smp, uv); "
         "}\n",
         overloaded},
    };
    for (const Case& c : cases) {
        Outcome o = run(c.source, "ps_4_0", nullptr, "fx.ps");
        EXPECT_EQ(o.result, Result::fail) << c.what;
        // The whole start of the message is compared, so a bare failure or only the parser's own
        // complaint about something else does not pass.
        EXPECT_NE(o.messages.find(std::string("fx.ps: error: ") + c.said), std::string::npos)
            << c.what << ": " << o.messages;
    }
}

TEST(ShaderCompilerApi, TextureOffsetsThatCannotBeConstantsFailTheCompile) {
    // GL takes only constant offsets: unless the loop can be unrolled, the
    // compile fails with a line rather than the shader later.
    struct Case {
        const char* what;
        const char* loop;
        Result result;
    };
    // The bounds -1 and 2 unroll to the three offsets -1, 0 and 1, each a constant. With n from a
    // cbuffer the number of turns is unknown, so [unroll] cannot help, and [loop] keeps the loop
    // even though its bounds are constant.
    const Case cases[] = {
        {"[unroll], constant bounds", "[unroll] for (int x = -1; x < 2; ++x)", Result::ok},
        {"no attribute, constant bounds", "for (int x = -1; x < 2; ++x)", Result::ok},
        {"bounds from a cbuffer", "[unroll] for (int x = -n; x < n; ++x)", Result::fail},
        {"[loop]", "[loop] for (int x = -1; x < 2; ++x)", Result::fail},
    };
    for (const Case& c : cases) {
        // Only the loop head differs between the cases; the offset int2(x, 0) uses the loop's
        // variable, so it is constant only once the loop is gone.
        std::string source = std::string(
                                 "cbuffer C { int n; };\nTexture2D t;\nSamplerState s;\n"
                                 "float4 main(float2 uv : TEXCOORD0) : SV_Target\n{\n    float d = 0;\n    ") +
                             c.loop + " d += t.Sample(s, uv, int2(x, 0)).r;\n    return d;\n}\n";
        Outcome o = run(source, "ps_4_0", nullptr, "blur.ps");
        EXPECT_EQ(o.result, c.result) << c.what << ": " << o.messages;
        // The text is looked for only where a failure is expected.
        if (c.result != Result::ok) {
            EXPECT_NE(o.messages.find("blur.ps: error: a texture offset is not a constant"), std::string::npos)
                << c.what << ": " << o.messages;
        }
    }
}

}  // namespace

TEST(ShaderCompilerApi, SourcesThatCrashTheParserGiveALineNamingTheFile) {
    // Each ends glslang's HLSL front end by a null read; the compile runs in
    // a helper program, so here it is one failed compile with a line.
    struct Case {
        const char* what;
        const char* profile;
        const char* source;
    };
    // Vertex, pixel and geometry profiles all occur, and both unfinished and complete sources,
    // because the crash does not depend on the text being cut short.
    const Case cases[] = {
        {"an unfinished ?:", "vs_4_0", "float n(float v){return 1? v:"},
        {"an unnamed entry-point parameter", "ps_4_0", "void main(int){}"},
        {"an unnamed parameter beside a named one", "vs_4_0",
         "float4 main(float4 p : POSITION, float2 :TEXCOORD0) : SV_Position { return p; }"},
        {"a buffer type where a value is returned", "ps_4_0", "ByteAddressBuffer main(){"},
        // Found by the HLSL fuzzer.
        {"a lone qualifier", "vs_4_0", "in"},
        {"an unfinished array declaration", "ps_4_0", "void i[i i"},
        {"a struct's name declared again without a body", "ps_4_0", "struct P { float a; };\nvoid P"},
        {"an unnamed geometry-shader parameter", "gs_4_0",
         "struct V { float4 p : SV_Position; };\n[maxvertexcount(1)] void main(point V i[1], int) {}"},
    };
    for (const Case& c : cases) {
        // The name is only a label for the messages: it ends in .vs for the pixel and geometry
        // cases too.
        Outcome o = run(c.source, c.profile, nullptr, "shaders/broken.vs");
        EXPECT_EQ(o.result, Result::fail) << c.what;
        EXPECT_FALSE(o.code) << c.what;
        // The message must begin with the source's name as given, its folder included, so that a
        // failure can be traced to the file; the search after it leaves room for a line number in
        // between.
        EXPECT_EQ(o.messages.rfind("shaders/broken.vs", 0), 0u) << c.what << ": " << o.messages;
        EXPECT_NE(o.messages.find(": error: "), std::string::npos) << c.what << ": " << o.messages;
    }
    // The next compile is served as before.
    Outcome after = run("float4 main() : SV_Target { return 1; }\n", "ps_4_0");
    // A crash in one compile must not use up whatever serves the next one.
    EXPECT_EQ(after.result, Result::ok) << after.messages;
}

TEST(ShaderCompilerApi, AFileThatIncludesItselfIsNamedAndTheDepthBounded) {
    MapIncludes inc;
    inc.files["loop.hlsli"] = "#include \"loop.hlsli\"\n";
    Outcome o =
        run("#include \"loop.hlsli\"\nfloat4 main() : SV_Target { return 1; }\n", "ps_4_0", &inc, "shaders/self.ps");
    EXPECT_EQ(o.result, Result::fail);
    EXPECT_NE(o.messages.find("shaders/self.ps: error: #include \"loop.hlsli\" in loop.hlsli is nested more than 32 "
                              "files deep: does a file include itself?"),
              std::string::npos)
        << o.messages;
    // The top source does not count towards the depth. The handler serves 32 files, and the
    // include after that is refused before the handler is asked, so asked stops at 32.
    EXPECT_EQ(inc.asked.size(), 32u);
    // All 32 files were open at once when the limit was met, and each is closed again.
    EXPECT_EQ(inc.open_count, 0);

    // A chain of 32 files is still read.
    MapIncludes chain;
    // Writes f1 to f31, each including the next; f32 is added below and ends the chain. That is
    // exactly 32 files deep, the last depth allowed, and deep() is usable only if the innermost
    // file was read.
    for (int i = 1; i < 32; ++i)
        chain.files["f" + std::to_string(i)] = "#include \"f" + std::to_string(i + 1) + "\"\n";
    chain.files["f32"] = "float4 deep() { return 1; }\n";
    Outcome deep = run("#include \"f1\"\nfloat4 main() : SV_Target { return deep(); }\n", "ps_4_0", &chain);
    EXPECT_EQ(deep.result, Result::ok) << deep.messages;
}

TEST(ShaderCompilerApi, CompilesOnSeveralThreadsAtOnceEachGetTheirOwnAnswer) {
    // Each thread compiles a source of its own (with an include its handler
    // serves) and, between two of them, one that crashes the parser.
    constexpr int threads = 4;
    // One string for each thread, made before the threads start. Each thread writes to its own
    // element and the vector never grows, so no lock is needed.
    std::vector<std::string> failures(threads);
    std::vector<std::thread> running;
    for (int t = 0; t < threads; ++t) {
        // t is copied because the loop goes on changing it while the thread runs. failures is
        // taken by reference, which holds because the threads are joined before it goes away.
        running.emplace_back([t, &failures] {
            MapIncludes inc;
            // The include has the same name in each thread but another value: thread 2 serves 2.5.
            // An answer or an include delivered to the wrong thread shows up as a foreign number
            // in the GLSL.
            inc.files["value.hlsli"] = "float value() { return " + std::to_string(t) + ".5; }\n";
            const std::string good = "#include \"value.hlsli\"\nfloat4 main() : SV_Target { return value(); }\n";
            for (int round = 0; round < 3; ++round) {
                // Rounds 0 and 2 compile the good source and round 1 the crashing one, so each
                // thread also shows that its own next compile works after a crash, while the
                // others may be in the middle of theirs.
                Outcome o = run(round == 1 ? std::string("void main(int){}") : good, "ps_4_0", &inc, "t.ps");
                ShaderCode record;
                // The order of the tests matters: the code blob is used only if there is one, and
                // record is read only after the decoder has filled it.
                const bool ok = o.result == Result::ok && o.code &&
                                decode_shader_code(o.code->get_buffer_pointer(), o.code->get_buffer_size(), &record) &&
                                record.glsl.find(std::to_string(t) + ".5") != std::string::npos;
                // Round 1 is a failure unless the compile failed with a message that starts with
                // the name; the other rounds are failures unless ok holds.
                if (round == 1 ? o.result != Result::fail || o.messages.rfind("t.ps: error: ", 0) != 0 : !ok)
                    failures[t] += "round " + std::to_string(round) + ": " + o.messages;
            }
            // Checked after all three rounds, so an include left open by any of them counts.
            if (inc.open_count != 0)
                failures[t] += "includes left open";
        });
    }
    for (std::thread& t : running)
        t.join();
    // Compared here, after the joins, when no thread can still be writing; the text shown gives
    // the round and its messages.
    for (int t = 0; t < threads; ++t)
        EXPECT_EQ(failures[t], "") << "thread " << t;
}
