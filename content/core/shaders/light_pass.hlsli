// What the sections drawn after "light_diffuse" write: light added to the
// light target (0) and glow to geometry3 (1, where the architecture has it).

struct LightTargets
{
    float4 light : SV_Target0;
    float4 glow : SV_Target1;
};
