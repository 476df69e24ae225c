// What the particle shaders pass on: one point per particle from the vertex
// stage, a quad of four corners from the geometry stage.

struct ParticlePoint
{
    float3 position : TEXCOORD0;
    float3 normal : TEXCOORD1;
    float4 color : COLOR0;
    float4 map : TEXCOORD2;
    // size, stretch, angle, life
    float4 shape : TEXCOORD3;
    // the face mode, then the two random bytes as 0..1
    float4 property : TEXCOORD4;
};

struct ParticleCorner
{
    float4 position : SV_Position;
    float4 color : COLOR0;
    float2 uv : TEXCOORD0;
    float2 local : TEXCOORD1;
    float depth : TEXCOORD2;  // linear: view z / far
};
