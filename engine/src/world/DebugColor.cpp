/*
 * Writes one RGBA colour to the immediate drawer, if there is one, and to the top canvas, which
 * must already exist.
 */
#include "world/DebugColor.h"

#include "render/MediaRenderer.h"

namespace OrvEngine {

void set_debug_color(MediaRenderer& media, float r, float g, float b, float a) {
    if (OrvRenderer::IntermediateRendererConnector* immediate = media.get_immediate())
        immediate->set_color(r, g, b, a);
    float* colour = media.top().colour;
    colour[0] = r;
    colour[1] = g;
    colour[2] = b;
    colour[3] = a;
}

}  // namespace OrvEngine
