// The material constants of a drawn part: sixteen floats laid out as the mesh
// drawer's pixel-stage material block reads them. The owner of a renderable
// keeps the record and points the renderable's draw record at it, so one
// record serves any number of renderables.
#pragma once

#include <cstddef>

namespace OrvEngine {

struct MaterialRecord {
    float color[4];       // red, green, blue, alpha
    float fog;            // a draw component's "fog"
    float reserved[3];    // written by nothing
    float uv_scale[2];    // a draw component's "uv"
    float uv_offset[2];   // a draw component's "uvt"
    float mask_color[4];  // "set_model_mask_color"

    MaterialRecord() { init(); }
    // Colour, fog and mask zero, UV scale 1, UV offset 0.
    MaterialRecord& init();
    void set_color(float r, float g, float b, float a) {
        color[0] = r;
        color[1] = g;
        color[2] = b;
        color[3] = a;
    }
    // The 16 floats as the drawer copies them.
    const float* data() const { return color; }
};
static_assert(sizeof(MaterialRecord) == 64, "the mesh drawer copies 64 bytes");
static_assert(offsetof(MaterialRecord, uv_scale) == 32 && offsetof(MaterialRecord, mask_color) == 48);

}  // namespace OrvEngine
