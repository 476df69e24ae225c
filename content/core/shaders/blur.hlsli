// A five-tap Gaussian (weights 1, 4, 6, 4, 1 over 16) along one axis of the
// source at t0, the taps one texel of the bound target apart.

#include "fill.hlsli"

Texture2D source : register(t0);

float4 blur(float2 uv, float2 axis)
{
    float2 step = axis * inverse_target_size;
    return source.Sample(clamp_sampler, uv) * 0.375 +
           (source.Sample(clamp_sampler, uv + step) + source.Sample(clamp_sampler, uv - step)) * 0.25 +
           (source.Sample(clamp_sampler, uv + step * 2.0) + source.Sample(clamp_sampler, uv - step * 2.0)) * 0.0625;
}
