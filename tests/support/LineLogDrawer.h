// An immediate drawer that writes colours, textures, rectangles and lines
// into a text log ("line x1 y1 z1 x2 y2 z2"), values near zero read as 0.
#pragma once

#include "NullRenderer.h"

#include <cmath>
#include <cstdio>
#include <initializer_list>
#include <string>
#include <vector>

namespace OrvTestSupport {

class LineLogDrawer : public NullDrawer {
public:
    void set_color(float r, float g, float b, float a) override { add("colour", {r, g, b, a}); }
    void set_texture(TextureConnector* t) override { log.push_back(t ? "texture" : "no texture"); }
    void draw_line(float x1, float y1, float z1, float x2, float y2, float z2) override {
        add("line", {x1, y1, z1, x2, y2, z2});
    }
    void draw_rect(const QuadRecord*) override { log.push_back("rect"); }

    void add(const char* what, std::initializer_list<float> values) {
        std::string text = what;
        for (float v : values) {
            char b[32];
            std::snprintf(b, sizeof b, " %.4g", std::fabs(v) < 5e-5f ? 0.0f : v);
            text += b;
        }
        log.push_back(text);
    }

    std::vector<std::string> log;
};

}  // namespace OrvTestSupport
