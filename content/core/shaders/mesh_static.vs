// The background: meshes around the camera that never come nearer, drawn
// with the view's rotation only and pinned to the far plane.

#include "camera.hlsli"

cbuffer Draw : register(b0)
{
    float4 draw[4];
};

cbuffer Matrices : register(b1)
{
    float4x4 world[45];
};

struct Input
{
    float3 position : Position;
    float3 normal : Normal;
    float2 texcoord : Texcoord;
    uint transform_index : TransformIndex;
};

struct Output
{
    float4 position : SV_Position;
    float3 normal : NORMAL;
    float2 texcoord : TEXCOORD0;
    float3 world_position : TEXCOORD1;
};

Output main(Input input)
{
    float4 p = mul(float4(input.position, 1.0), world[0]);
    float4 v = mul(float4(p.xyz, 0.0), view);
    Output output;
    // Just inside the far plane, so it passes a depth test against a cleared depth.
    float4 clip = mul(float4(v.xyz, 1.0), projection);
    output.position = float4(clip.xy, clip.w * 0.99999, clip.w);
    output.normal = normalize(mul(float4(input.normal, 0.0), world[0]).xyz);
    output.texcoord = input.texcoord;
    output.world_position = eye + p.xyz;
    return output;
}
