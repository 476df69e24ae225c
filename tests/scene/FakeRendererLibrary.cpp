// The fake's recording calls and the library pair that hands it out.
#include "FakeRenderer.h"

#include <cstdio>

void FakeRenderer::set_color(float r, float g, float b, float a) {
    char text[96];
    // Alpha is cut to four significant digits, which keeps small rounding noise out of the text.
    std::snprintf(text, sizeof text, "color:%g,%g,%g,%.4g", r, g, b, a);
    record(text);
}

void FakeRenderer::draw_rect(const OrvRenderer::QuadRecord* quad) {
    char text[96];
    // Adding 0.0f turns a negative zero into a positive one, so a quad at x = -0.0 gives
    // "rect:0,..." as expected.
    std::snprintf(text, sizeof text, "rect:%g,%g,%g,%g", quad->x + 0.0f, quad->y + 0.0f, quad->width,
                  quad->height);  // no "-0"
    record(text);
}

OrvRenderer::RendererLibrary fake_renderer_library() {
    OrvRenderer::RendererLibrary library;
    library.make = [](OrvRenderer::RendererCallbacks*) -> OrvRenderer::RendererConnector* {
        return new FakeRenderer();
    };
    // The cast back makes delete run on the type that make() created.
    library.release = [](OrvRenderer::RendererConnector* connector) { delete static_cast<FakeRenderer*>(connector); };
    return library;
}
