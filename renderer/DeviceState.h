// A cached device state: a full description, its key, and the state objects
// made from it. Objects are cached per key, and within a key per whole
// description, so two descriptions that happen to share a key never share an
// object (the keys drop fields and overflow for some values).
#pragma once

#include "gpu/Gpu.h"

#include <cstdint>
#include <map>
#include <utility>
#include <vector>

namespace OrvRenderer {

class Renderer;

template <class DESC, class IFACE>
class DeviceState {
public:
    virtual ~DeviceState() = default;
    virtual std::uint32_t compute_key() = 0;
    // Null when the device refuses the description.
    virtual OrvGpu::Ref<IFACE> create(Renderer& renderer) = 0;
    virtual void bind(Renderer& renderer, IFACE* state) = 0;

    // Binds the object of the current description (made on first need).
    void apply(Renderer& renderer) {
        if (!dirty)
            return;
        ++lookups;
        std::vector<std::pair<DESC, OrvGpu::Ref<IFACE>>>& bucket = cache[key];
        IFACE* found = nullptr;
        for (auto& entry : bucket)
            if (entry.first == desc)
                found = entry.second.get();
        if (!found) {
            OrvGpu::Ref<IFACE> made = create(renderer);
            if (made) {
                found = made.get();
                bucket.emplace_back(desc, std::move(made));
            }
        }
        bind(renderer, found);
        applied_key = key;
        applied_desc = desc;
        dirty = false;
    }

    // After a field changed: a new key, and dirty when the description is not
    // the one applied. A change undone before the draw stays dirty.
    void changed() {
        key = compute_key();
        if (!(desc == applied_desc))
            dirty = true;
    }

    DESC desc{};
    bool dirty = true;
    std::uint32_t key = 0;
    std::uint32_t applied_key = 0;
    DESC applied_desc{};
    std::map<std::uint32_t, std::vector<std::pair<DESC, OrvGpu::Ref<IFACE>>>> cache;
    int lookups = 0;  // cache look-ups made by apply
};

class DeviceBlendState final : public DeviceState<OrvGpu::BlendDesc, OrvGpu::BlendState> {
public:
    DeviceBlendState();
    std::uint32_t compute_key() override;
    OrvGpu::Ref<OrvGpu::BlendState> create(Renderer& renderer) override;
    void bind(Renderer& renderer, OrvGpu::BlendState* state) override;
};

class DeviceRasterizerState final : public DeviceState<OrvGpu::RasterizerDesc, OrvGpu::RasterizerState> {
public:
    DeviceRasterizerState();
    std::uint32_t compute_key() override;
    OrvGpu::Ref<OrvGpu::RasterizerState> create(Renderer& renderer) override;
    void bind(Renderer& renderer, OrvGpu::RasterizerState* state) override;
};

}  // namespace OrvRenderer
