// The engine-side holder of the renderer library: passes itself as the
// callbacks, keeps the connector and hands it back to delete_renderer (or to
// the release of the library it was given).
#pragma once

#include "OrvOs/Report.h"

#include "OrvRenderer/RendererConnector.h"

#include <cstdlib>

namespace OrvRenderer {

// The pair that makes and releases a connector: the library's own exports
// by default; a test hands its own stand-in here instead.
struct RendererLibrary {
    RendererConnector* (*make)(RendererCallbacks* callbacks) = &new_renderer;
    void (*release)(RendererConnector* connector) = &delete_renderer;
};

class RendererInterface : public RendererCallbacks {
public:
    // Ends the process with code 1 when the library gives no renderer.
    explicit RendererInterface(RendererLibrary library_ = {}) : library(library_), connector(library.make(this)) {
        if (!connector) {
            OrvOs::fatal("OrvRenderer: new_renderer failed, no renderer", 1);
        }
    }
    RendererInterface(const RendererInterface&) = delete;
    RendererInterface& operator=(const RendererInterface&) = delete;

    // A holder without a file system finds no file.
    bool read_file(const char*, FileBuffer*) override { return false; }
    void extra_callback(void*) override {}

    virtual ~RendererInterface() { library.release(connector); }

    const RendererLibrary library;
    RendererConnector* const connector;
};

}  // namespace OrvRenderer
