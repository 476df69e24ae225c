// libFuzzer target for what the network subsystems decode from other
// processes: arbitrary bytes to deserialize_remote (object messages, peer
// synchronisations, server parameters), with the object-reference hooks
// installed as a network subsystem installs them. A value that decodes is
// rendered for the trace lines and serialised again, and those bytes must
// decode too; the plain decoder accepts whatever the remote one does; no
// Lua reference outlives an input.
#include "OrvLua/Object.h"
#include "OrvLua/StateConnector.h"
#include "QuietLuaCallbacks.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>

namespace {

struct World {
    QuietLuaCallbacks callbacks;
    OrvLua::StateConnector* lua = nullptr;
    OrvLua::Object instance;  // the one synchronised object: network id 5
    int baseline = 0;
};

World& world() {
    static World* w = [] {
        auto* made = new World;
        made->lua = new_state(&made->callbacks);
        made->instance = made->lua->create_table();
        made->instance.set("__synced", true);
        made->instance.set("id", 9);
        made->lua->set_userdata_packer([](std::uint32_t uid, void*) -> std::uint32_t { return uid == 9 ? 5 : 0; },
                                       nullptr);
        made->lua->set_userdata_unpacker(
            [](std::uint32_t id, void* context) -> std::uint32_t {
                auto* self = static_cast<World*>(context);
                return id == 5 ? static_cast<std::uint32_t>(self->instance.reference) : 0;
            },
            made);
        made->lua->set_userdata_pack_size(8);
        made->baseline = made->lua->live_references();
        return made;
    }();
    return *w;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    World& w = world();
    OrvLua::StateConnector* lua = w.lua;
    const auto length = static_cast<std::uint32_t>(size > 0xFFFFFFFFu ? 0xFFFFFFFFu : size);
    {
        OrvLua::Object remote = lua->deserialize_remote(data, length);
        OrvLua::Object plain = lua->deserialize(data, length);
        if (remote.is_valid() && !plain.is_valid())
            __builtin_trap();
        if (remote.is_valid()) {
            lua->to_display_string(&remote, 8);
            char* bytes = nullptr;
            std::uint32_t count = 0;
            if (lua->serialize(&remote, bytes, count)) {
                OrvLua::Object again = lua->deserialize_remote(bytes, count);
                if (!again.is_valid())
                    __builtin_trap();
            }
        }
    }
    if (lua->live_references() != w.baseline)
        __builtin_trap();
    lua->collect_step(50);
    return 0;
}
