// The engine-side holder of the renderer library: passes itself as the
// callbacks, keeps the connector and hands it back to delete_renderer.
#pragma once

#include "os/Report.h"

#include "OrvRenderer/RendererConnector.h"

#include <cstdlib>

namespace OrvRenderer {

class RendererInterface : public RendererCallbacks {
public:
    // Ends the process with code 1 when the library gives no renderer.
    RendererInterface() : connector(new_renderer(this)) {
        if (!connector) {
            OrvOs::report("OrvRenderer: new_renderer failed, no renderer\n");
            std::exit(1);
        }
    }
    RendererInterface(const RendererInterface&) = delete;
    RendererInterface& operator=(const RendererInterface&) = delete;

    // A holder without a file system finds no file.
    bool read_file(const char*, FileBuffer*) override { return false; }
    void extra_callback(void*) override {}

    virtual ~RendererInterface() { delete_renderer(connector); }

    RendererConnector* const connector;
};

}  // namespace OrvRenderer
