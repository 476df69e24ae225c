// The engine object the render pipeline is made from: it carries the
// resource factory and the renderer holder that every deferred context gets.
#pragma once

#include "core/EngineSystems.h"

#include <map>

namespace OrvEngine {

class Renderer;
class ResourceFactory;

class DeferredRenderer {
public:
    explicit DeferredRenderer(const EngineSystems& systems)
        : resource_factory(systems.resource_factory), renderer(systems.renderer) {}

    ResourceFactory* resource_factory;
    Renderer* renderer;
    unsigned counter = 0;
    std::map<unsigned, unsigned> targets;
};

}  // namespace OrvEngine
