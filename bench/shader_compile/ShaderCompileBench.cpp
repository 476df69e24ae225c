// A 100-line pixel shader compiled, translated and created through
// compile + create_pixel_shader, against the same glslang -> SPIRV-Cross ->
// glCompileShader calls written directly with none of the layer's work
// (registers, semantics, binding table, GL binding check, the round trip to
// the helper program that compile() runs them in). Each round
// salts the source so no cache can answer it.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <string>
#include <vector>

// Has to come before the GL header, which declares the functions as directly callable prototypes
// only when this is defined.
#define GL_GLEXT_PROTOTYPES 1
#include <GL/glcorearb.h>

#include <glslang/Public/ResourceLimits.h>
#include <glslang/Public/ShaderLang.h>
#include <glslang/SPIRV/GlslangToSpv.h>
#include <spirv_cross/spirv_cross_c.h>

#include "gpu/Gpu.h"
#include "gpu/ShaderCompiler.h"

using namespace OrvGpu;

namespace {

// Returns the same shader for every salt except for one constant, so the amount of work stays
// equal while the text differs each time. Salt 7 puts the factor 7.0e-9 into the helper.
std::string pixel_shader(int salt) {
    // main calls point_clamp_probe, which this text does not define; the string is complete only
    // after the helper has been inserted.
    std::string s = R"(cbuffer Material : register(b0)
{
    float4 diffuse;
    float4 specular;
    float4 ambient;
    float4 light_dir;
    float4 light_color;
    float4 fog_color;
    float4 params;
};

cbuffer Frame : register(b1)
{
    float4x4 view;
    float4 camera;
    float time;
    float3 pad;
};

Texture2D albedo : register(t0);
Texture2D normals : register(t1);
Texture2D shadow_map : register(t2);
Texture2DArray detail : register(t3);
SamplerState linear_wrap : register(s0);
SamplerState point_clamp : register(s1);
SamplerComparisonState shadow_cmp : register(s2);

struct PSIn
{
    float4 pos : SV_Position;
    float2 uv : TEXCOORD0;
    float3 world : TEXCOORD1;
    float3 normal : NORMAL;
    float4 shadow_pos : TEXCOORD2;
    float4 color : COLOR0;
};

float3 unpack_normal(float2 uv, float3 n)
{
    float3 t = normals.Sample(linear_wrap, uv).xyz * 2 - 1;
    return normalize(n + t * params.x);
}

float shadow_term(float4 sp)
{
    float2 uv = sp.xy / sp.w * float2(0.5, -0.5) + 0.5;
    float depth = sp.z / sp.w - params.y;
    float sum = 0;
    [unroll] for (int k = 0; k < 9; ++k)
    {
        float2 offset = float2(k % 3 - 1, k / 3 - 1);
        sum += shadow_map.SampleCmp(shadow_cmp, uv + offset * params.z, depth);
    }
    return sum / 9;
}

float3 fog(float3 c, float3 world)
{
    float d = length(world - camera.xyz);
    float f = saturate((d - fog_color.w) * params.w);
    return lerp(c, fog_color.rgb, f);
}

float4 main(PSIn input) : SV_Target
{
    float4 base = albedo.Sample(linear_wrap, input.uv) * diffuse * input.color;
    float4 layer = detail.Sample(linear_wrap, float3(input.uv * 8, time));
    base.rgb = lerp(base.rgb, base.rgb * layer.rgb * 2, layer.a);
    float3 n = unpack_normal(input.uv, input.normal);
    float ndl = saturate(dot(n, -light_dir.xyz));
    float3 v = normalize(camera.xyz - input.world);
    float3 h = normalize(v - light_dir.xyz);
    float spec = pow(saturate(dot(n, h)), specular.w) * ndl;
    float sh = shadow_term(input.shadow_pos);
    float3 lit = base.rgb * (ambient.rgb + light_color.rgb * ndl * sh) + specular.rgb * spec * sh;
    float2 texel = albedo.Load(int3(input.pos.xy, 0)).rg;
    lit += texel.xyy * 0.001;
    lit += point_clamp_probe(input.uv);
    return float4(fog(lit, input.world), base.a);
}
)";
    // The salt goes into a helper placed before its first use.
    std::string helper = "float3 point_clamp_probe(float2 uv)\n{\n    return albedo.Sample(point_clamp, uv).rgb * " +
                         std::to_string(salt) + ".0e-9;\n}\n\n";
    // The helper reads albedo and point_clamp, so it must follow their declarations, and main
    // calls it, so it must precede main. This spot meets both. If the marker text were renamed,
    // find would return npos and the second substr would throw.
    size_t at = s.find("struct PSIn");
    return s.substr(0, at) + helper + s.substr(at);
}

// The same steps written directly: glslang with its own settings for HLSL,
// SPIRV-Cross with combined samplers, glCompileShader.
bool compile_directly(const std::string& source) {
    static std::once_flag once;
    // glslang needs its process-wide setup once before any shader is parsed; later calls skip it.
    std::call_once(once, [] { glslang::InitializeProcess(); });
    glslang::TShader shader(EShLangFragment);
    // glslang keeps the pointer to this array instead of copying the text, so both text and source
    // have to live until parse has run.
    const char* text = source.c_str();
    shader.setStrings(&text, 1);
    shader.setEntryPoint("main");
    shader.setSourceEntryPoint("main");
    shader.setEnvInput(glslang::EShSourceHlsl, EShLangFragment, glslang::EShClientVulkan, 100);
    shader.setEnvClient(glslang::EShClientVulkan, glslang::EShTargetVulkan_1_0);
    shader.setEnvTarget(glslang::EShTargetSpv, glslang::EShTargetSpv_1_0);
    shader.setEnvTargetHlslFunctionality1();
    shader.setHlslIoMapping(true);
    // The stage inputs carry semantics but no explicit locations. These two settings let mapIO
    // assign whatever numbers the source leaves open.
    shader.setAutoMapLocations(true);
    shader.setAutoMapBindings(true);
    auto messages = static_cast<EShMessages>(EShMsgSpvRules | EShMsgVulkanRules | EShMsgReadHlsl | EShMsgHlslOffsets |
                                             EShMsgHlslLegalization);
    glslang::TShader::ForbidIncluder includer;
    if (!shader.parse(GetDefaultResources(), 100, false, messages, includer))
        return false;
    // Declared after the shader so that it is destroyed first; the program refers to the shader it
    // was given.
    glslang::TProgram program;
    program.addShader(&shader);
    // The intermediate form read below exists only after a successful link, and mapIO is what
    // applies the automatic locations and bindings.
    if (!program.link(messages) || !program.mapIO())
        return false;
    glslang::SpvOptions options;
    options.disableOptimizer = false;
    std::vector<unsigned> spirv;
    spv::SpvBuildLogger logger;
    glslang::GlslangToSpv(*program.getIntermediate(EShLangFragment), spirv, &logger, &options);

    // The context owns everything created from it, including the parsed code, the compiler and the
    // GLSL text, so one destroy call at the end frees it all.
    spvc_context ctx = nullptr;
    spvc_context_create(&ctx);
    spvc_parsed_ir ir = nullptr;
    spvc_compiler comp = nullptr;
    spvc_context_parse_spirv(ctx, spirv.data(), spirv.size(), &ir);
    // The compiler takes over the parsed module instead of copying it, so ir is not to be used
    // again after this.
    spvc_context_create_compiler(ctx, SPVC_BACKEND_GLSL, ir, SPVC_CAPTURE_MODE_TAKE_OWNERSHIP, &comp);
    spvc_compiler_options opts = nullptr;
    spvc_compiler_create_compiler_options(comp, &opts);
    spvc_compiler_options_set_uint(opts, SPVC_COMPILER_OPTION_GLSL_VERSION, 450);
    spvc_compiler_options_set_bool(opts, SPVC_COMPILER_OPTION_GLSL_ES, SPVC_FALSE);
    // Plain OpenGL GLSL has no separate textures and samplers, which is why the pairs have to be
    // combined below.
    spvc_compiler_options_set_bool(opts, SPVC_COMPILER_OPTION_GLSL_VULKAN_SEMANTICS, SPVC_FALSE);
    // The options set above have no effect on the compiler until they are installed.
    spvc_compiler_install_compiler_options(comp, opts);
    spvc_variable_id dummy = 0;
    spvc_compiler_build_dummy_sampler_for_combined_images(comp, &dummy);
    spvc_compiler_build_combined_image_samplers(comp);
    // Without flattening the shader's blocks would not translate; the
    // direct path flattens every block, the cheapest way through.
    spvc_resources res = nullptr;
    spvc_compiler_create_shader_resources(comp, &res);
    const spvc_reflected_resource* list = nullptr;
    size_t count = 0;
    spvc_resources_get_resource_list_for_type(res, SPVC_RESOURCE_TYPE_UNIFORM_BUFFER, &list, &count);
    // Flattening turns a block into a plain array of vectors; the shader's cbuffers, Material and
    // Frame, contain only floats, which lets each become a single array.
    for (size_t i = 0; i < count; ++i)
        spvc_compiler_flatten_buffer_block(comp, list[i].id);
    const char* glsl = nullptr;
    bool ok = spvc_compiler_compile(comp, &glsl) == SPVC_SUCCESS;
    if (ok) {
        GLuint object = glCreateShader(GL_FRAGMENT_SHADER);
        // GL copies the text here, so the later destruction of the context that owns glsl does no
        // harm.
        glShaderSource(object, 1, &glsl, nullptr);
        glCompileShader(object);
        GLint status = 0;
        // Reading the status also waits for the result should the driver compile in the
        // background, which keeps that work inside the measured time.
        glGetShaderiv(object, GL_COMPILE_STATUS, &status);
        ok = status != 0;
        glDeleteShader(object);
    }
    spvc_context_destroy(ctx);
    return ok;
}

// Times both halves of the layer: compile turns the source into a code blob, and the device then
// builds a pixel shader from that blob. The request only points into source, which must outlive
// the call.
bool compile_through_layer(Device* device, const std::string& source) {
    CompileRequest request;
    request.source = source.data();
    request.source_size = source.size();
    request.profile = "ps_4_0";
    Ref<Blob> code, messages;
    if (compile(request, &code, &messages) != Result::ok) {
        // The text is printed by its length, so it does not depend on a terminating zero.
        if (messages)
            std::fprintf(stderr, "%.*s", static_cast<int>(messages->get_buffer_size()),
                         static_cast<const char*>(messages->get_buffer_pointer()));
        return false;
    }
    Ref<PixelShader> shader;
    return device->create_pixel_shader(code->get_buffer_pointer(), code->get_buffer_size(), &shader) == Result::ok;
}

// Runs f on freshly salted sources and returns the median time in milliseconds. The salt is taken
// by reference so that numbering goes on across calls and no source repeats. rounds must be at
// least 1, because the middle element is read without a check.
template <class F>
double median_ms(int rounds, int& salt, F&& f) {
    std::vector<double> times;
    for (int i = 0; i < rounds; ++i) {
        // Built before the clock starts, so generating the text is not counted.
        std::string source = pixel_shader(++salt);
        auto start = std::chrono::steady_clock::now();
        if (!f(source)) {
            std::fprintf(stderr, "compile failed\n");
            return -1;
        }
        // Waits for outstanding GL work, so that neither side can leave some of it out of its own
        // time.
        glFinish();
        times.push_back(std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count());
    }
    std::sort(times.begin(), times.end());
    // With 25 rounds this is element 12, the 13th smallest, so a few slow outliers do not shift
    // the result. An even count would give the upper of the two middle values.
    return times[times.size() / 2];
}

}  // namespace

int main() {
    // Mesa's shader cache would answer repeated work and write into $HOME.
    setenv("MESA_SHADER_CACHE_DISABLE", "true", 1);
    Ref<Device> device;
    Ref<Context> context;
    // Has to come before any direct compile as well: that path makes bare GL calls, which need a
    // current context.
    if (create_device(DeviceSetup{}, &device, &context, nullptr) != Result::ok) {
        std::fprintf(stderr, "no GL 4.5 device\n");
        return 1;
    }
    // One counter serves the warm-up and both sides. The warm-up uses 1 and 2, and three passes of
    // 25 rounds for each side bring it to 152.
    int salt = 0;
    // The first compile in a process builds glslang's symbol tables.
    compile_directly(pixel_shader(++salt));
    // Warms up the layer's own path too, so its first-use costs stay out of the measured rounds.
    compile_through_layer(device.get(), pixel_shader(++salt));
    const int rounds = 25;
    double layer = 0, direct = 0;
    // Interleaved passes so a change in machine load hits both alike.
    for (int pass = 0; pass < 3; ++pass) {
        layer += median_ms(rounds, salt, [&](const std::string& s) { return compile_through_layer(device.get(), s); });
        direct += median_ms(rounds, salt, compile_directly);
    }
    // Each sum holds three medians, so dividing by 3 gives their mean. The ratio uses the sums
    // directly, as the 3 cancels: sums of 30 and 24 print 10.00 ms, 8.00 ms and 1.25x.
    std::printf("compile + create_pixel_shader: %.2f ms\n", layer / 3);
    std::printf("glslang -> SPIRV-Cross -> glCompileShader: %.2f ms\n", direct / 3);
    std::printf("compile / direct: %.2fx\n", layer / direct);
    return 0;
}
