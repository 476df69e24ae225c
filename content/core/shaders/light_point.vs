// Point lights of the light mesh: one vertex per light, already in world
// space. The colour word is stored little-endian, so its bytes arrive as
// alpha, blue, green, red in x, y, z, w.

#include "light_point.hlsli"

struct Input
{
    float3 position : Position;
    float radius : Radius;
    float4 color : Color;
};

PointLight main(Input input)
{
    PointLight light;
    light.position = input.position;
    light.radius = input.radius;
    light.color = input.color.wzy;
    return light;
}
