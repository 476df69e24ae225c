// What deferred_fill.vs hands the full-screen passes: the target's texture
// coordinates, (0, 0) at its top left.

struct FillInput
{
    float4 position : SV_Position;
    float2 uv : TEXCOORD0;
};

// Renderer constants (b7): one over the bound target's width and height.
cbuffer RendererConstants : register(b7)
{
    float2 inverse_target_size;
};

SamplerState point_sampler : register(s2);
SamplerState clamp_sampler : register(s3);
