// Component handles, input queries and the small globals for scripts.
//
// A component handle is a light userdata holding (subsystem index × 2^24) +
// pool index; the metatable that all light userdata share sends reads and
// writes of its fields to that subsystem. The handle is checked here (a
// string key, a registered subsystem) and by the subsystem's pool (an index
// inside the pool, a live entry), so a stale or forged handle reads nil and
// writes nothing.
//
// Key queries ask one input subscriber: the scene whose callback is running
// (the last entry of the current context's `active` list), a scene by id, or
// the sandbox itself, which hears every key the engine receives. A subscriber
// that is not enabled (a scene without focus) answers false.
//
// send_service_request hands the script's callback to the network loopback,
// which answers it some steps later from the engine's update. Main thread only.
#include "lua/HandleInputFunctions.h"

#include "core/InputSubscriber.h"
#include "core/Program.h"

#include "object/SystemFactory.h"
#include "scene/Scene.h"
#include "scene/SceneContext.h"
#include "scene/SceneSystem.h"
#include "service/NetworkLoopback.h"

#include "os/Os.h"
#include "os/Report.h"

#include "OrvMath/Vector.h"

#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace OrvEngine::Script {

namespace {

constexpr std::uintptr_t handle_index_bits = 24;
constexpr std::uintptr_t handle_index_mask = (std::uintptr_t{1} << handle_index_bits) - 1;
constexpr int print_r_depth = 10;
const char* const default_game_guide_address = "https://www.tasmorin.com/guide";

enum class KeyQuery { down, pressed, released };

bool ask(const InputSubscriber* subscriber, int key, KeyQuery query) {
    if (!subscriber || !subscriber->is_enabled())
        return false;
    switch (query) {
        case KeyQuery::down:
            return (subscriber->key_state(key) & InputSubscriber::key_down) != 0;
        case KeyQuery::pressed:
            return (subscriber->step_state(key) & InputSubscriber::step_pressed) != 0;
        case KeyQuery::released:
            return (subscriber->step_state(key) & InputSubscriber::step_released) != 0;
    }
    return false;
}

// The scene whose callback is running, or null.
Scene* current_scene(const SceneSystem* scenes) {
    if (!scenes)
        return nullptr;
    const SceneContext* context = scenes->get_current_context();
    return context ? context->current_scene() : nullptr;
}

// The subsystem a handle names, or null.
ObjectSubsystem* subsystem_of(const SystemFactory* systems, void* handle) {
    if (!systems)
        return nullptr;
    const std::uintptr_t index = reinterpret_cast<std::uintptr_t>(handle) >> handle_index_bits;
    const auto& list = systems->get_systems();
    if (index < 1 || index > list.size())
        return nullptr;
    return list[index - 1].get();
}

std::uint32_t pool_index_of(void* handle) {
    return static_cast<std::uint32_t>(reinterpret_cast<std::uintptr_t>(handle) & handle_index_mask);
}

// The script's callback of a service request. The loopback may outlive the
// Lua state at shutdown; a reference into a closed state is then dropped
// without being released.
struct ServiceCallback {
    std::weak_ptr<OrvLua::StateInterface> state;
    OrvLua::Object function;

    ServiceCallback(std::weak_ptr<OrvLua::StateInterface> state_, OrvLua::Object function_)
        : state(std::move(state_)), function(std::move(function_)) {}
    ServiceCallback(const ServiceCallback&) = delete;
    ServiceCallback& operator=(const ServiceCallback&) = delete;
    ~ServiceCallback() {
        if (state.expired())
            function.owned = false;
    }
};

}  // namespace

// ---- component handles ----------------------------------------------------------------

OrvLua::VarReturn component_index(ScriptContext* script, void* handle, OrvLua::Object& key) {
    if (!key.is_string())
        return {0};
    ObjectSubsystem* subsystem = subsystem_of(script->systems->system_factory, handle);
    if (!subsystem)
        return {0};
    return subsystem->get_component_params(pool_index_of(handle), key.to_string());
}

void component_newindex(ScriptContext* script, void* handle, OrvLua::Object& key, OrvLua::Object& value) {
    if (!key.is_string())
        return;
    ObjectSubsystem* subsystem = subsystem_of(script->systems->system_factory, handle);
    if (!subsystem)
        return;
    subsystem->set_component_params(pool_index_of(handle), key.to_string(), value);
}

// ---- input of the running scene and of the engine -------------------------------------

bool is_input_down(ScriptContext* script, int key) {
    return ask(current_scene(script->systems->scene_system), key, KeyQuery::down);
}

bool is_input_pressed(ScriptContext* script, int key) {
    Scene* scene = current_scene(script->systems->scene_system);
    return ask(scene ? static_cast<InputSubscriber*>(scene) : script->input, key, KeyQuery::pressed);
}

bool is_input_released(ScriptContext* script, int key) {
    Scene* scene = current_scene(script->systems->scene_system);
    return ask(scene ? static_cast<InputSubscriber*>(scene) : script->input, key, KeyQuery::released);
}

bool is_global_input_pressed(ScriptContext* script, int key) { return ask(script->input, key, KeyQuery::pressed); }

bool is_global_input_released(ScriptContext* script, int key) { return ask(script->input, key, KeyQuery::released); }

std::string get_input_string(ScriptContext* script) {
    Scene* scene = current_scene(script->systems->scene_system);
    return scene ? scene->text : std::string();
}

void set_input_string(ScriptContext* script, std::string& text) {
    if (Scene* scene = current_scene(script->systems->scene_system))
        scene->text = text;
}

// ---- input of a scene by id --------------------------------------------------------------

bool scene_is_input_down(ScriptContext* script, OrvLua::Object& scene, int key) {
    return ask(scene_of(script, scene), key, KeyQuery::down);
}

bool scene_is_input_pressed(ScriptContext* script, OrvLua::Object& scene, int key) {
    return ask(scene_of(script, scene), key, KeyQuery::pressed);
}

bool scene_is_input_released(ScriptContext* script, OrvLua::Object& scene, int key) {
    return ask(scene_of(script, scene), key, KeyQuery::released);
}

OrvLua::VarReturn scene_get_input_string(ScriptContext* script, OrvLua::Object& scene) {
    if (!script->lua || !script->lua->connector)
        return {0};
    // A missing scene has typed nothing: "", so callers can always treat the
    // result as text.
    Scene* found = scene_of(script, scene);
    script->lua->push_string(found ? found->text : std::string());
    return {1};
}

void scene_set_input_string(ScriptContext* script, OrvLua::Object& scene, std::string& text) {
    if (Scene* found = scene_of(script, scene))
        found->text = text;
}

bool scene_has_input(ScriptContext* script) {
    Scene* scene = current_scene(script->systems->scene_system);
    return scene && scene->is_enabled();
}

// ---- small globals -------------------------------------------------------------------------

void breakpoint(ScriptContext*) {}

void quit_to_desktop(ScriptContext* script) {
    // The server never stops by itself.
    if (is_server_program())
        return;
    if (script->request_quit)
        script->request_quit();
}

void print_r(ScriptContext* script, OrvLua::Object& value) {
    if (!script->lua || !script->lua->connector)
        return;
    const char* text = script->lua->connector->to_display_string(&value, print_r_depth);
    OrvOs::report(std::string(text ? text : "") + "\n");
}

OrvLua::VarReturn point_on_curve(OrvLua::StateConnector* state, OrvLua::Object& p0, OrvLua::Object& p1,
                                 OrvLua::Object& p2, OrvLua::Object& p3, float t) {
    if (!state)
        return {0};
    auto point = [state](OrvLua::Object& array) {
        return Vector3(state->get_float_at(&array, 1), state->get_float_at(&array, 2), state->get_float_at(&array, 3));
    };
    const Vector3 p = OrvMath::catmull_rom(point(p0), point(p1), point(p2), point(p3), t);
    state->push_float(p.x);
    state->push_float(p.y);
    state->push_float(p.z);
    return {3};
}

void open_game_guide_page(ScriptContext* script) {
    if (is_server_program())
        return;
    const std::string address =
        script->game_guide_address.empty() ? std::string(default_game_guide_address) : script->game_guide_address;
    // The address goes to the opener as one argument; no shell sees it.
    const std::vector<std::string> argv = {"xdg-open", address};
    if (script->start_program)
        script->start_program(argv);
    else
        OrvOs::spawn_detached(argv);
}

OrvLua::VarReturn send_service_request(ScriptContext* script, OrvLua::Object& name, OrvLua::Object& request,
                                       OrvLua::Object& callback) {
    (void)request;  // the loopback answers every request alike
    if (!script->lua || !script->lua->connector)
        return {0};
    bool posted = false;
    if (script->systems->network_loopback) {
        auto answer = std::make_shared<ServiceCallback>(script->lua_holder, std::move(callback));
        posted = script->systems->network_loopback->post_request(name.to_string(std::string()), [answer](bool result) {
            if (!answer->state.expired() && answer->function.is_function())
                answer->function.call(result);
        });
    }
    script->lua->push_bool(posted);
    return {1};
}

}  // namespace OrvEngine::Script
