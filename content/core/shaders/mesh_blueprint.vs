// A blueprint (a model shown where it would be placed): the mesh layout,
// one world matrix, the camera at b4.

#include "camera.hlsli"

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
    Output output;
    output.position = mul(p, view_projection);
    output.normal = normalize(mul(float4(input.normal, 0.0), world[0]).xyz);
    output.texcoord = input.texcoord;
    output.world_position = p.xyz;
    return output;
}
