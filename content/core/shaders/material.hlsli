// The mesh drawer's material block (pixel stage b1) and the part's textures.

cbuffer Material : register(b1)
{
    float4 color;
    float fog;
    // Three floats, not a float3: the same bytes, and a layout GL's blocks can
    // hold (a vec3 there would turn the block into loose uniforms).
    float reserved0;
    float reserved1;
    float reserved2;
    float2 uv_scale;
    float2 uv_offset;
    float4 mask_color;
};

Texture2D diffuse_texture : register(t0);
Texture2D effect_texture : register(t1);
SamplerState linear_sampler : register(s0);

struct MeshInput
{
    float4 position : SV_Position;
    float3 normal : NORMAL;
    float2 texcoord : TEXCOORD0;
    float3 world_position : TEXCOORD1;
};

float2 material_uv(MeshInput input)
{
    return input.texcoord * uv_scale + uv_offset;
}

// The part's texture times its colour; an unbound texture reads as white.
float4 material_albedo(MeshInput input)
{
    uint w, h;
    diffuse_texture.GetDimensions(w, h);
    float4 base = w > 0 ? diffuse_texture.Sample(linear_sampler, material_uv(input)) : float4(1, 1, 1, 1);
    return base * color;
}

// The effect texture's colour under the mask colour; zero where none is bound.
float3 material_effect(MeshInput input)
{
    uint w, h;
    effect_texture.GetDimensions(w, h);
    return w > 0 ? effect_texture.Sample(linear_sampler, material_uv(input)).rgb * mask_color.rgb : float3(0, 0, 0);
}
