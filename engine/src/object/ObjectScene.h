// What an object asks of the scene it lives in: its id and table (written
// into the object's table at creation), the per-scene state of a subsystem
// (to make components there), and listing and unlisting the object. The
// scene implements it; declaring it here keeps the object folder free of the
// scene's own headers.
#pragma once

#include <cstdint>

namespace OrvLua {
class Object;
}

namespace OrvEngine {

class Object;
struct SubsystemState;

class ObjectScene {
public:
    virtual std::uint32_t get_id() const = 0;
    // The scene's own table; null before it has one.
    virtual OrvLua::Object* get_table() const = 0;
    // The state of the first subsystem with that id; null when none.
    virtual SubsystemState* get_subsystem_state(std::uint32_t subsystem_id) = 0;
    virtual void add_instance(Object* object) = 0;
    // Null and objects not listed are ignored.
    virtual void remove_instance(Object* object) = 0;
    // Takes the object over from the scene it lives in.
    virtual void move_instance(Object* object) = 0;
    // Takes what the object's creation recorded off the scene's undo list
    // (a creation that was refused is no edit to take back).
    virtual void forget_undo(std::uint32_t uid) = 0;

protected:
    ObjectScene() = default;
    ObjectScene(const ObjectScene&) = default;
    ObjectScene& operator=(const ObjectScene&) = default;
    ~ObjectScene() = default;
};

}  // namespace OrvEngine
