// The scene's shader constants at b8: four directional lights (light 0 is
// the sun; a direction is the way the light travels), the fog colour (its
// alpha scales the fog) and the fog parameters (x, y: where the fog starts
// and is full, as fractions of the far plane).

cbuffer SceneParams : register(b8)
{
    float4 light_color[4];
    float4 light_direction[4];
    float4 fog_color;
    float4 fog_params[2];
};

// The light every surface gets besides the sun.
static const float3 ambient_light = float3(0.2, 0.2, 0.2);
