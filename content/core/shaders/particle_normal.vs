// Particles of the particle mesh: the buffer's four streams, already in world
// space, handed to the geometry stage unchanged.

#include "particle.hlsli"

struct Input
{
    float3 position : Position;
    float3 normal : Normal;
    float4 color : Color;
    float4 map : Map;
    float size : Size;
    float stretch : Stretch;
    float angle : Angle;
    float life : Life;
    uint4 property : Property;
};

ParticlePoint main(Input input)
{
    ParticlePoint p;
    p.position = input.position;
    p.normal = input.normal;
    p.color = input.color;
    p.map = input.map;
    p.shape = float4(input.size, input.stretch, input.angle, input.life);
    p.property = float4(float(input.property.w), float(input.property.y) / 255.0, float(input.property.z) / 255.0, 0.0);
    return p;
}
