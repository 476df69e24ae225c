// Each light becomes the screen rectangle that holds its sphere: the
// projections of the corners of the sphere's box in view space bound it.
// A sphere that reaches the near plane (the eye inside it or close) covers
// the whole target. Lights without radius or colour draw nothing.

#include "camera.hlsli"
#include "light_point.hlsli"

[maxvertexcount(4)]
void main(point PointLight input[1], inout TriangleStream<PointLightCorner> stream)
{
    PointLight light = input[0];
    if (light.radius <= 0.0 || all(light.color <= 0.0))
        return;
    float3 centre = mul(float4(light.position, 1.0), view).xyz;
    float r = light.radius;
    float2 low = float2(-1.0, -1.0);
    float2 high = float2(1.0, 1.0);
    if (centre.z - r > near_plane) {
        low = float2(1e30, 1e30);
        high = float2(-1e30, -1e30);
        for (int i = 0; i < 8; ++i) {
            float3 corner = centre + r * float3((i & 1) ? 1.0 : -1.0, (i & 2) ? 1.0 : -1.0, (i & 4) ? 1.0 : -1.0);
            float4 clip = mul(float4(corner, 1.0), projection);
            float2 ndc = clip.xy / clip.w;
            low = min(low, ndc);
            high = max(high, ndc);
        }
        low = max(low, float2(-1.0, -1.0));
        high = min(high, float2(1.0, 1.0));
        if (any(low >= high))
            return;
    }
    const float2 corners[4] = {float2(0, 1), float2(1, 1), float2(0, 0), float2(1, 0)};
    for (int k = 0; k < 4; ++k) {
        PointLightCorner c;
        c.position = float4(lerp(low, high, corners[k]), 0.0, 1.0);
        c.light_position = light.position;
        c.radius = r;
        c.color = light.color;
        stream.Append(c);
    }
    stream.RestartStrip();
}
