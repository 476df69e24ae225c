// The camera block a drawing pass is given at b4 (the scene's view camera for
// the geometry sections, its sun camera for the shadow pass, the screen
// camera for the overlay): matrices as HLSL reads them, row vectors first
// (mul(v, m)).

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
    float3 look;
    float far_plane;
};
