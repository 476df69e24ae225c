// Meshes of the mesh layout: one world matrix, or the palette entry that
// TransformIndex names when the draw has several; the camera at b4.

// Byte 0: the several-matrix flag (an int); bytes 4 to 19 the parameters;
// then the default material's first 44 bytes.
cbuffer Draw : register(b0)
{
    float4 draw[4];
};

cbuffer Matrices : register(b1)
{
    float4x4 world[45];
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
    bool several = asint(draw[0].x) != 0;
    float4x4 m = world[several ? min(input.transform_index, 44u) : 0];
    float4 p = mul(float4(input.position, 1.0), m);
    Output output;
    output.position = mul(p, view_projection);
    output.normal = normalize(mul(float4(input.normal, 0.0), m).xyz);
    output.texcoord = input.texcoord;
    output.world_position = p.xyz;
    return output;
}
