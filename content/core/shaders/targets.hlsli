// What every effect that draws into the geometry targets writes, so that one
// file serves a frame drawn forward (only the first target is bound) and a
// deferred one:
//   0 diffuse:   albedo, coverage in alpha
//   1 geometry1: world normal x 0.5 + 0.5, specular weight in alpha
//   2 geometry2: linear depth (view z / far) in red, the fog amount in green
//   3 geometry3: glow, its alpha the bloom weight
// Blended layers blend every target by its own alpha, so the normal, depth
// and glow alphas carry the coverage too.

#include "camera.hlsli"

struct GeometryTargets
{
    float4 diffuse : SV_Target0;
    float4 normal : SV_Target1;
    float4 depth : SV_Target2;
    float4 glow : SV_Target3;
};

float linear_depth(float3 world_position)
{
    float4 v = mul(float4(world_position, 1.0), view);
    return saturate(v.z / far_plane);
}

GeometryTargets geometry_targets(float4 albedo, float3 world_normal, float3 world_position, float specular, float fog,
                                 float4 glow)
{
    GeometryTargets t;
    float3 n = length(world_normal) > 0.0 ? normalize(world_normal) : float3(0, 1, 0);
    t.diffuse = albedo;
    t.normal = float4(n * 0.5 + 0.5, specular * albedo.a);
    t.depth = float4(linear_depth(world_position), fog, 0.0, albedo.a);
    t.glow = float4(glow.rgb, glow.a * albedo.a);
    return t;
}
