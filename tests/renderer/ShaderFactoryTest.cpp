// Shaders compiled from files served in memory: the cache, effects and the
// stages they bind, includes, reloads, compile errors, the input-layout
// builder, and the fatal missing file.
#include "RendererFixture.h"
#include "ReportCapture.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>

namespace {

using namespace RendererTestSupport;
using OrvRenderer::GeometryShader;
using OrvRenderer::InputLayoutRecord;
using OrvRenderer::PixelShader;
using OrvRenderer::Texture;
using OrvRenderer::VertexShader;
using OrvRenderer::VertexStreamDescription;

// Builds a full-screen quad from the vertex number alone, with no vertex buffer. Numbers 0 to 3
// give (-1, 1), (1, 1), (-1, -1) and (1, -1), the order a triangle strip needs.
const char* const kQuadVs = R"(
float4 main(uint id : SV_VertexID) : SV_Position
{
    float2 c = float2((id & 1) ? 1.0 : 0.0, (id & 2) ? 1.0 : 0.0);
    return float4(c.x * 2 - 1, 1 - c.y * 2, 0.5, 1);
}
)";

// The argument is pasted into the source as it stands, so it must be four numbers with commas
// between them, such as "0, 0, 1, 1" for blue.
std::string colour_ps(const char* colour) {
    return std::string("float4 main(float4 pos : SV_Position) : SV_Target { return float4(") + colour + "); }\n";
}

const char* const kParticleVs = R"(
struct V { float4 pos : SV_Position; float4 col : COLOR0; };
V main(uint id : SV_VertexID) { V o; o.pos = float4(0, 0, 0.5, 1); o.col = float4(1, 1, 1, 1); return o; }
)";
// Turns one point into a strip of four corners, 0.25 to each side of it: top left, top right,
// bottom left, bottom right.
const char* const kParticleGs = R"(
struct V { float4 pos : SV_Position; float4 col : COLOR0; };
[maxvertexcount(4)]
void main(point V input[1], inout TriangleStream<V> stream)
{
    for (int k = 0; k < 4; ++k) {
        V o;
        o.pos = input[0].pos + float4((k & 1) ? 0.25 : -0.25, (k & 2) ? -0.25 : 0.25, 0, 0);
        o.col = input[0].col;
        stream.Append(o);
    }
}
)";
const char* const kParticlePs =
    "float4 main(float4 pos : SV_Position, float4 col : COLOR0) : SV_Target { return col; }\n";

// Serves every shader from a map of paths to sources, so a test changes a shader by assigning to
// the map and reloading it. The helpers compare what the context has bound with what the renderer
// keeps under a name.
class ShaderFactory : public RendererFixture {
protected:
    void SetUp() override {
        RendererFixture::SetUp();
        auto& f = files.files;
        // An effect name leads to files as follows: mesh@normal uses the mesh_normal pair, depth
        // its pixel shader alone, im@normal the draw pair, and ps@normal the three particle_normal
        // files.
        f["shaders/mesh_normal.vs"] = kQuadVs;
        f["shaders/mesh_normal.ps"] = colour_ps("0, 0, 1, 1");
        f["shaders/depth.ps"] = colour_ps("1, 1, 1, 1");
        f["shaders/draw.vs"] = kQuadVs;
        f["shaders/draw.ps"] = colour_ps("1, 0, 0, 1");
        f["shaders/particle_normal.vs"] = kParticleVs;
        f["shaders/particle_normal.gs"] = kParticleGs;
        f["shaders/particle_normal.ps"] = kParticlePs;
        // The sources are entered before this call because the renderer reads shader files while
        // it starts.
        ASSERT_TRUE(start(nullptr));
    }

    // The reference taken here is dropped on return. The pointer serves for comparison and stays
    // valid just as long as the context or the renderer's shader holds the object.
    OrvGpu::VertexShader* bound_vs() {
        Ref<OrvGpu::VertexShader> s;
        renderer->get_context()->vs_get_shader(&s);
        return s.get();
    }
    OrvGpu::GeometryShader* bound_gs() {
        Ref<OrvGpu::GeometryShader> s;
        renderer->get_context()->gs_get_shader(&s);
        return s.get();
    }
    OrvGpu::PixelShader* bound_ps() {
        Ref<OrvGpu::PixelShader> s;
        renderer->get_context()->ps_get_shader(&s);
        return s.get();
    }
    // get_shader takes the name without its folder and loads the file if it is not cached yet. The
    // cast is unchecked, so the extension must be .vs here, .gs and .ps in the next two.
    OrvGpu::VertexShader* vs_of(const char* name) {
        return static_cast<VertexShader*>(renderer->get_shader(name).get())->get();
    }
    OrvGpu::GeometryShader* gs_of(const char* name) {
        return static_cast<GeometryShader*>(renderer->get_shader(name).get())->get();
    }
    OrvGpu::PixelShader* ps_of(const char* name) {
        return static_cast<PixelShader*>(renderer->get_shader(name).get())->get();
    }
    // Takes the short name and adds the folder, since the cache is keyed by the full path. Unlike
    // get_shader, asking here does not load anything.
    bool cached(const char* name) { return renderer->get_shader_factory().cached(std::string("shaders/") + name); }

    // The colour of a quad drawn with the shaders bound now.
    std::uint32_t drawn() {
        // Each call draws on a new, cleared target, so the colour read cannot be left over from an
        // earlier draw.
        Texture target(renderer.get());
        target.create_render_target(2, 2, 6);
        target.clear();
        renderer->bind_single_target(&target);
        renderer->draw_vertices(4);
        return Debug::read_pixels(target.get_resource()).at(0, 0);
    }
};

TEST_F(ShaderFactory, DepthEffectChangesOnlyThePixelShader) {
    renderer->use_effect("mesh@normal");
    // Rules out null first, because two null pointers would also compare equal on the next line.
    ASSERT_NE(vs_of("mesh_normal.vs"), nullptr);
    EXPECT_EQ(bound_vs(), vs_of("mesh_normal.vs"));
    EXPECT_EQ(bound_ps(), ps_of("mesh_normal.ps"));
    renderer->use_effect("depth");
    EXPECT_EQ(bound_vs(), vs_of("mesh_normal.vs"));
    ASSERT_NE(ps_of("depth.ps"), nullptr);
    EXPECT_EQ(bound_ps(), ps_of("depth.ps"));
}

// An effect without a geometry shader does not unbind the one in place. Code that draws meshes
// after particles has to reckon with the particle stage still being bound.
TEST_F(ShaderFactory, ParticleGeometryShaderStaysBoundThroughATwoShaderEffect) {
    renderer->use_effect("ps@normal");
    ASSERT_NE(gs_of("particle_normal.gs"), nullptr);
    EXPECT_EQ(bound_gs(), gs_of("particle_normal.gs"));
    EXPECT_EQ(bound_vs(), vs_of("particle_normal.vs"));
    renderer->use_effect("mesh@normal");
    EXPECT_EQ(bound_gs(), gs_of("particle_normal.gs"));
    EXPECT_EQ(bound_ps(), ps_of("mesh_normal.ps"));
}

TEST_F(ShaderFactory, NamesAreExactAndCaseSensitive) {
    renderer->use_effect("mesh@normal");
    OrvGpu::PixelShader* before = bound_ps();
    // Case, a trailing space and unknown words all make a name miss. A miss, like a null name,
    // leaves the bound shaders alone and does not end the process, as a missing file would.
    for (const char* name : {"Depth", "DEPTH", "depth ", "", "no such effect"})
        renderer->use_effect(name);
    renderer->use_effect(nullptr);
    EXPECT_EQ(bound_ps(), before);
    EXPECT_FALSE(cached("depth.ps"));
}

TEST_F(ShaderFactory, OtherExtensionsGiveNothingAndCacheNothing) {
    files.files["shaders/x.fx"] = colour_ps("1, 1, 1, 1");
    files.asked.clear();  // the device's own shaders were read at start
    // The extension picks the kind of shader, and a name with an unknown one or with none gives
    // null before the file is looked for.
    EXPECT_EQ(renderer->get_shader("x.fx"), nullptr);
    EXPECT_EQ(renderer->get_shader("noextension"), nullptr);
    EXPECT_FALSE(cached("x.fx"));
    EXPECT_TRUE(files.asked.empty());  // not even read
}

TEST_F(ShaderFactory, IncludesAreReadUnderShadersAndEscapingNamesFail) {
    files.files["shaders/colour.h"] = "#define COLOUR float4(0, 1, 0, 1)\n";
    files.files["shaders/inc.ps"] =
        "#include \"colour.h\"\nfloat4 main(float4 pos : SV_Position) : SV_Target { return COLOUR; }\n";
    // Present under every spelling, so only the name check can refuse it.
    files.files["secret.h"] = files.files["shaders/../secret.h"] = files.files["shaders/colour.h"];
    files.files["shaders/escape.ps"] =
        "#include \"../secret.h\"\nfloat4 main(float4 pos : SV_Position) : SV_Target { return COLOUR; }\n";

    EXPECT_TRUE(renderer->get_shader("inc.ps")->has_code());
    // The include was written as "colour.h" and must have been asked for under the shaders folder.
    EXPECT_NE(std::find(files.asked.begin(), files.asked.end(), "shaders/colour.h"), files.asked.end());

    files.asked.clear();
    EXPECT_FALSE(renderer->get_shader("escape.ps")->has_code());
    // The refusal has to come from the name itself: no path with the forbidden file in it may even
    // be requested.
    for (const std::string& path : files.asked)
        EXPECT_EQ(path.find("secret"), std::string::npos) << path;
}

TEST_F(ShaderFactory, ReloadTakesTheFullKeyAndRecompilesInPlace) {
    renderer->use_effect("im@normal");
    EXPECT_EQ(drawn(), 0xFF0000FFu);
    // Holding the pointer across the reload lets the test tell a recompile in place from a new
    // object put into the cache.
    std::shared_ptr<OrvRenderer::Shader> held = renderer->get_shader("draw.ps");

    files.files["shaders/draw.ps"] = colour_ps("0, 1, 0, 1");
    // These three calls match no cached key: a name without its folder, an unknown path and null.
    // The source is already green, so a draw that is still red proves that nothing was recompiled.
    renderer->reload_shader("draw.ps");
    renderer->reload_shader("shaders/unknown.ps");
    renderer->reload_shader(nullptr);
    renderer->use_effect("im@normal");
    EXPECT_EQ(drawn(), 0xFF0000FFu);

    renderer->reload_shader("shaders/draw.ps");
    // The same object must come back, so that code which keeps a shader pointer gets the new
    // program without asking again.
    EXPECT_EQ(renderer->get_shader("draw.ps"), held);
    // Using the effect again binds the GPU shader that the kept object holds now.
    renderer->use_effect("im@normal");
    EXPECT_EQ(drawn(), 0x00FF00FFu);
    EXPECT_EQ(bound_ps(), static_cast<PixelShader*>(held.get())->get());
}

// A file that cannot be read is fatal on first load, but a reload has a working shader to fall
// back on and keeps it.
TEST_F(ShaderFactory, ReloadOfAnUnreadableFileKeepsTheShader) {
    renderer->use_effect("im@normal");
    files.files.erase("shaders/draw.ps");
    renderer->reload_shader("shaders/draw.ps");
    EXPECT_TRUE(renderer->get_shader("draw.ps")->has_code());
    EXPECT_EQ(drawn(), 0xFF0000FFu);
}

TEST_F(ShaderFactory, CompileErrorIsCachedWithoutCodeAndBindingItClearsTheStage) {
    files.files["shaders/depth.ps"] = "float4 main( : SV_Target { this is not a shader }\n";
    renderer->use_effect("mesh@normal");
    // A pixel shader must be bound at this point, or the null found after the failed effect would
    // prove nothing.
    ASSERT_NE(bound_ps(), nullptr);
    renderer->use_effect("depth");
    // The failure is cached too, as a shader object without code. Binding it puts null on the
    // pixel stage and leaves the vertex stage as it was.
    EXPECT_TRUE(cached("depth.ps"));
    EXPECT_FALSE(renderer->get_shader("depth.ps")->has_code());
    EXPECT_EQ(bound_ps(), nullptr);
    EXPECT_EQ(bound_vs(), vs_of("mesh_normal.vs"));
}

TEST_F(ShaderFactory, AShaderThatCannotBeMadeSaysWhichFile) {
    struct Case {
        const char* file;
        const char* effect;
        std::string source;
        // Text that must occur somewhere in the report. It holds the full path, so that a reader
        // can find the file at fault.
        std::string said;
    };
    // One texture more than the driver gives a shader.
    std::uint32_t units = renderer->get_device()->shader_texture_units();
    std::string many = "SamplerState s;\n";
    std::string sum = "0";
    for (std::uint32_t i = 0; i <= units; ++i) {
        many += "Texture2D t" + std::to_string(i) + ";\n";
        // Each texture is sampled into the sum, so a compiler cannot drop it as unused and bring
        // the count back under the limit.
        sum += " + t" + std::to_string(i) + ".Sample(s, uv)";
    }
    many += "float4 main(float2 uv : TEXCOORD0) : SV_Target { return " + sum + "; }\n";
    const Case cases[] = {
        {"depth.ps", "depth", "float4 main( : SV_Target { this is not a shader }\n", "shaders/depth.ps(1): error"},
        // Compiles as HLSL, but GL takes no offset that is not a constant.
        {"depth.ps", "depth",
         "cbuffer C { int n; };\nTexture2D t;\nSamplerState s;\n"
         "float4 main(float2 uv : TEXCOORD0) : SV_Target\n{\n    float d = 0;\n"
         "    [unroll] for (int x = -n; x < n; ++x) d += t.Sample(s, uv, int2(x, 0)).r;\n    return d;\n}\n",
         "shaders/depth.ps: error: a texture offset is not a constant"},
        // Crashed the compiler, and the program with it.
        {"particle_normal.gs", "ps@normal",
         "struct V { float4 pos : SV_Position; float3 c : SV_ClipDistance0; };\n[maxvertexcount(3)]\n"
         "void main(triangle V input[3], inout TriangleStream<V> stream)\n"
         "{\n    for (int k = 0; k < 3; ++k) stream.Append(input[k]);\n}\n",
         "shaders/particle_normal.gs: error: geometry shader input 'input'"},
        // glslang said only "'immediate sampler state' : unimplemented".
        {"depth.ps", "depth",
         "Texture2D tex;\nSamplerState smp { Filter = MIN_MAG_MIP_LINEAR; };\n"
         "float4 main(float4 pos : SV_Position) : SV_Target { return tex.Sample(smp, pos.xy); }\n"
         "float4 main(float2 uv : TEXCOORD0) : SV_Target { return tex.Sample(smp, uv); }\n",
         "shaders/depth.ps: error: the entry point 'main' is overloaded"},
        {"depth.ps", "depth", many,
         "shaders/depth.ps: error: the shader reads " + std::to_string(units + 1) +
             " textures, and the GPU driver has " + std::to_string(units) + " texture units for a shader"},
    };
    for (const Case& c : cases) {
        std::string key = std::string("shaders/") + c.file;
        files.files[key] = c.source;
        // The capture starts before both calls because either may be the one that compiles:
        // depth.ps is not cached at its first case, but it is at the later ones, where the reload
        // finds it.
        OrvTestSupport::ReportCapture reports;
        renderer->reload_shader(key.c_str());
        renderer->use_effect(c.effect);
        EXPECT_FALSE(renderer->get_shader(c.file)->has_code());
        EXPECT_NE(reports.text().find(c.said), std::string::npos) << reports.text();
    }
}

// Describes one vertex stream. A disabled one stays in the list but must add nothing to the
// layout.
VertexStreamDescription stream(std::initializer_list<OrvRenderer::StreamElement> elements, bool enabled = true) {
    VertexStreamDescription s;
    s.enabled = enabled;
    s.elements = elements;
    return s;
}

TEST_F(ShaderFactory, InputLayoutTextOfOneStream) {
    // The format gives the type in the text, three floats becoming float3 and two float2, while
    // the fields are named a1, a2 and so on in order.
    auto streams = {stream({{"Position", Formats::r32g32b32_float}, {"Texcoord", Formats::r32g32_float}})};
    EXPECT_EQ(
        OrvRenderer::input_layout_text(streams),
        "struct Input\n{\n\tfloat3 a1 : Position;\n\tfloat2 a2 : Texcoord;\n};\n\nvoid main(Input input)\n{\n}\n");
}

// A disabled stream uses up neither an input slot nor a field number. Normal comes from the third
// stream, yet it gets slot 1 and the name a2. In the text an unknown format falls back to float.
TEST_F(ShaderFactory, InputLayoutOfTwoEnabledStreamsUsesSlotOneAndNumbersOn) {
    std::vector<VertexStreamDescription> streams = {
        stream({{"Position", Formats::r32g32b32_float}}),
        stream({{"Color", Formats::r8g8b8a8_unorm}}, false),
        stream({{"Normal", Formats::r32g32b32_float}, {"Index", Formats::r8_uint}, {"Other", Formats::unknown}}),
    };
    EXPECT_EQ(OrvRenderer::input_layout_text(streams),
              "struct Input\n{\n\tfloat3 a1 : Position;\n\tfloat3 a2 : Normal;\n\tuint a3 : Index;\n"
              "\tfloat a4 : Other;\n};\n\nvoid main(Input input)\n{\n}\n");
    streams[2].elements.pop_back();  // an unknown format makes no valid layout
    InputLayoutRecord record;
    OrvRenderer::build_input_layout(*renderer, streams, &record);
    ASSERT_EQ(record.elements.size(), 3u);
    EXPECT_EQ(record.elements[0].input_slot, 0u);
    EXPECT_EQ(record.elements[1].input_slot, 1u);
    EXPECT_EQ(record.elements[2].input_slot, 1u);
    EXPECT_STREQ(record.elements[1].semantic_name, "Normal");
    ASSERT_TRUE(record.layout);
    OrvGpu::InputLayout* built = record.layout.get();
    // Even with an empty list of streams the finished record must stay as it is, because a record
    // that has a layout is not built again.
    OrvRenderer::build_input_layout(*renderer, {}, &record);  // built once
    EXPECT_EQ(record.layout.get(), built);
    EXPECT_EQ(record.elements.size(), 3u);
}

// A program called pause placed first on PATH, which leaves a mark if run.
class ShaderFactoryDeathTest : public ::testing::Test {
protected:
    void SetUp() override {
        // In this style the child process runs the test program again from its start and does not
        // carry on from a fork, which suits a process that may have other threads.
        GTEST_FLAG_SET(death_test_style, "threadsafe");
        // The process number in the name keeps test programs that run at the same time out of each
        // other's folder.
        dir = std::filesystem::temp_directory_path() / ("orv_pause_" + std::to_string(::getpid()));
        std::filesystem::create_directories(dir);
        std::ofstream(dir / "pause") << "#!/bin/sh\ntouch '" << (dir / "ran").string() << "'\n";
        ::chmod((dir / "pause").c_str(), 0755);
    }
    void TearDown() override { std::filesystem::remove_all(dir); }
    std::filesystem::path dir;
};

TEST_F(ShaderFactoryDeathTest, MissingFileExitsWithCode1AndRunsNoCommand) {
    std::string path = dir.string() + ":" + (std::getenv("PATH") ? std::getenv("PATH") : "");
    // EXPECT_EXIT compares its pattern with what the child writes to standard error, so reports
    // are sent there first. No initialize is needed, as the missing file ends the process before a
    // device is used.
    EXPECT_EXIT(
        {
            ::setenv("PATH", path.c_str(), 1);
            OrvTestSupport::report_to_standard_error();
            MemoryFiles none;
            Renderer renderer(&none);
            renderer.get_shader("missing.ps");
        },
        ::testing::ExitedWithCode(1), "SHADER FILE NOT FOUND shaders/missing.ps\n");
    EXPECT_FALSE(std::filesystem::exists(dir / "ran"));
}

// The vertex shader of the effect is supplied, so the report must name the pixel shader, the file
// that is really absent. If initialize failed, the block would end without exiting and the test
// would fail, not pass by accident.
TEST_F(ShaderFactoryDeathTest, MissingFileOfAnEffectEndsTheProcess) {
    EXPECT_EXIT(
        {
            OrvTestSupport::report_to_standard_error();
            MemoryFiles some;
            add_core_shaders(some);
            some.files["shaders/deferred_fill.vs"] = kQuadVs;
            Renderer renderer(&some);
            OrvRenderer::WindowDescription headless;
            if (renderer.initialize(&headless))
                renderer.use_effect("bloom");
        },
        ::testing::ExitedWithCode(1), "SHADER FILE NOT FOUND shaders/bloom.ps");
}

}  // namespace
