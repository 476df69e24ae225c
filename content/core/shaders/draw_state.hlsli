// The immediate drawer's pixels: the draw state that Material_ID names gives
// the colour, the texture slice and how much of the texture (t0, an array; a
// single texture is an array of one) multiplies in, the solid-alpha value
// (0 keeps the alpha, 1 makes every covered pixel opaque) and the texture's
// option (1: the texture is a coverage mask, only its alpha counts).

struct DrawState
{
    float4 color;
    float slice;
    float amount;
    float solid;
    float option;
};

cbuffer States : register(b0)
{
    DrawState states[256];
};

Texture2DArray diffuse : register(t0);
SamplerState linear_sampler : register(s0);

struct DrawInput
{
    float4 position : SV_Position;
    float2 texcoord : TEXCOORD0;
    float4 color : COLOR0;
    float3 normal : NORMAL;
    float3 world_position : TEXCOORD1;
    nointerpolation uint material_id : MATERIAL;
};

float4 draw_color(DrawInput input)
{
    DrawState s = states[min(input.material_id, 255u)];
    float4 texel = float4(1, 1, 1, 1);
    if (s.amount > 0.0)
    {
        texel = diffuse.Sample(linear_sampler, float3(input.texcoord, s.slice));
        if (s.option > 0.5 && s.option < 1.5)
            texel.rgb = float3(1, 1, 1);
        texel = lerp(float4(1, 1, 1, 1), texel, s.amount);
    }
    float4 result = s.color * input.color * texel;
    result.a = lerp(result.a, ceil(saturate(result.a)), saturate(s.solid));
    return result;
}
