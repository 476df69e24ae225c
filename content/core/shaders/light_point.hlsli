// What the point-light shaders pass on: one point per light from the vertex
// stage, the corners of the light's screen rectangle from the geometry stage.

struct PointLight
{
    float3 position : TEXCOORD0;  // world space
    float radius : TEXCOORD1;
    float3 color : COLOR0;
};

struct PointLightCorner
{
    float4 position : SV_Position;
    float3 light_position : TEXCOORD0;
    float radius : TEXCOORD1;
    float3 color : COLOR0;
};
