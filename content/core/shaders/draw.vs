// The immediate drawer's vertices: each carries the index of its transform
// (Model_ID) and of its draw state (Material_ID, passed on to the pixel
// shader). Positions go through the transform, then the camera at b4; the
// world position goes on for the depth the geometry targets keep.

cbuffer Transforms : register(b0)
{
    float4x4 transforms[128];
};

cbuffer Camera : register(b4)
{
    float4x4 view;
    float4x4 inverse_view;
    float4x4 projection;
    float4x4 inverse_projection;
    float4x4 view_projection;
    float4x4 inverse_view_projection;
    float3 eye;
    float near_plane;
};

// The second camera (a scene's sun camera); the drawer's shapes do not read it.
cbuffer SecondCamera : register(b5)
{
    float4x4 second_view_projection_block[8];
};

struct Input
{
    float3 position : Position;
    float2 texcoord : Texcoord;
    float4 color : Color;
    float3 normal : Normal;
    uint model_id : Model_ID;
    uint material_id : Material_ID;
};

struct Output
{
    float4 position : SV_Position;
    float2 texcoord : TEXCOORD0;
    float4 color : COLOR0;
    float3 normal : NORMAL;
    float3 world_position : TEXCOORD1;
    nointerpolation uint material_id : MATERIAL;
};

Output main(Input input)
{
    float4x4 m = transforms[min(input.model_id, 127u)];
    float4 p = mul(float4(input.position, 1.0), m);
    Output output;
    output.position = mul(p, view_projection);
    output.texcoord = input.texcoord;
    output.color = input.color;
    output.normal = mul(float4(input.normal, 0.0), m).xyz;
    output.world_position = p.xyz;
    output.material_id = input.material_id;
    return output;
}
