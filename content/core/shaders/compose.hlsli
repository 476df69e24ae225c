// The "32:high" composition shared by its two effects: albedo times the light
// arriving, plus glow and bloom, the heat haze bending the look-up through the
// noise texture, mixed towards the fog colour by depth.

#include "fill.hlsli"
#include "scene.hlsli"

Texture2D diffuse : register(t0);
Texture2D geometry2 : register(t1);
Texture2D geometry3 : register(t2);
Texture2D light : register(t3);
Texture2D bloom : register(t4);
Texture2D heat_haze : register(t5);
Texture2D noise : register(t6);

float2 hazed_uv(float2 uv)
{
    float heat = heat_haze.Sample(clamp_sampler, uv).r;
    float2 bend = noise.Sample(clamp_sampler, uv * 4.0).rg - 0.5;
    return uv + bend * heat * 0.02;
}

float depth_fog(float depth)
{
    float start = fog_params[0].x, end = fog_params[0].y;
    return end > start ? saturate((depth - start) / (end - start)) * fog_color.a : 0.0;
}

float4 compose(float2 uv, float3 light_arriving)
{
    float4 albedo = diffuse.Sample(clamp_sampler, uv);
    float4 glow = geometry3.Sample(clamp_sampler, uv);
    float3 bloomed = bloom.Sample(clamp_sampler, uv).rgb;
    float3 colour = albedo.rgb * light_arriving + glow.rgb + bloomed;
    float fog = depth_fog(geometry2.Sample(clamp_sampler, uv).r);
    float coverage = saturate(max(albedo.a, max(bloomed.r, max(bloomed.g, bloomed.b))));
    return float4(lerp(colour, fog_color.rgb, fog), coverage);
}
