// An immediate drawer that keeps the rectangles it is given and the texture
// they were drawn with (or only counts them), and does nothing else.
#pragma once

#include "NullRenderer.h"

#include <vector>

namespace OrvTestSupport {

class RecordingDrawer final : public NullDrawer {
public:
    using TextureConnector = OrvRenderer::TextureConnector;
    using QuadRecord = OrvRenderer::QuadRecord;
    using TriangleRecord = OrvRenderer::TriangleRecord;
    using VertexBlock = OrvRenderer::VertexBlock;
    using MeshDrawRecord = OrvRenderer::MeshDrawRecord;

    struct Drawn {
        QuadRecord quad;
        TextureConnector* texture = nullptr;
    };

    explicit RecordingDrawer(bool keep_ = true) : keep(keep_) {}
    virtual ~RecordingDrawer() = default;

    void set_texture(TextureConnector* texture_) override {
        texture = texture_;
        ++texture_binds;
    }
    void draw_rect(const QuadRecord* quad) override {
        ++count;
        if (keep)
            drawn.push_back({*quad, texture});
    }

    bool keep;
    TextureConnector* texture = nullptr;
    int texture_binds = 0;
    long count = 0;
    std::vector<Drawn> drawn;
};

}  // namespace OrvTestSupport
