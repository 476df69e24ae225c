// The mesh drawer; without a device it draws nothing.
#pragma once

#include "OrvRenderer/MeshRendererConnector.h"

namespace OrvRenderer {

class MeshRenderer final : public MeshRendererConnector {
public:
    void draw(const MeshDrawRecord*) override {}
    // Its shaders and buffers; nothing yet.
    void load() {}
};

}  // namespace OrvRenderer
