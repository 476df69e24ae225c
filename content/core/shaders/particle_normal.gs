// One quad per particle, its plane chosen by the face mode: 0 towards the
// camera, 1 upright and turned towards the camera, 2 flat on the ground, 3
// along the direction of motion, 4 across it. Half a side is the size, the
// second axis is stretched, both are turned by the angle; the corners carry
// the particle's atlas rectangle and the 0..1 square for the mask.

#include "camera.hlsli"
#include "particle.hlsli"

float3 unit_or(float3 v, float3 fallback)
{
    float n = length(v);
    return n > 0.0001 ? v / n : fallback;
}

[maxvertexcount(4)]
void main(point ParticlePoint input[1], inout TriangleStream<ParticleCorner> stream)
{
    ParticlePoint p = input[0];
    if (p.shape.w <= 0.0)
        return;
    float3 camera_right = inverse_view[0].xyz;
    float3 camera_up = inverse_view[1].xyz;
    float3 to_eye = unit_or(eye - p.position, -inverse_view[2].xyz);
    int face = int(p.property.x + 0.5);
    float3 right = camera_right;
    float3 up = camera_up;
    if (face == 1) {
        up = float3(0, 1, 0);
        right = unit_or(cross(up, to_eye), camera_right);
    } else if (face == 2) {
        right = float3(1, 0, 0);
        up = float3(0, 0, 1);
    } else if (face == 3) {
        up = unit_or(p.normal, camera_up);
        right = unit_or(cross(up, to_eye), camera_right);
    } else if (face == 4) {
        float3 n = unit_or(p.normal, to_eye);
        float3 helper = abs(n.y) < 0.99 ? float3(0, 1, 0) : float3(1, 0, 0);
        right = normalize(cross(helper, n));
        up = cross(n, right);
    }
    float c = cos(p.shape.z);
    float s = sin(p.shape.z);
    float3 r = (right * c + up * s) * p.shape.x;
    float3 u = (up * c - right * s) * (p.shape.x * p.shape.y);
    const float2 corners[4] = {float2(-1, 1), float2(1, 1), float2(-1, -1), float2(1, -1)};
    for (int i = 0; i < 4; ++i) {
        float2 k = corners[i];
        ParticleCorner corner;
        float3 world = p.position + r * k.x + u * k.y;
        corner.position = mul(float4(world, 1.0), view_projection);
        corner.depth = saturate(mul(float4(world, 1.0), view).z / far_plane);
        corner.color = p.color;
        float2 square = float2(k.x * 0.5 + 0.5, 0.5 - k.y * 0.5);
        corner.uv = lerp(p.map.xy, p.map.zw, square);
        corner.local = square;
        stream.Append(corner);
    }
    stream.RestartStrip();
}
