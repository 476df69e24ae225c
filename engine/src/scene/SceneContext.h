// One stack of scenes: the scenes drawn over each other (index 0 at the
// bottom), the main scene the stack was last jumped to, and a short history
// of main scenes. The context does not own its scenes; the scene system's map
// does. While the context runs a callback on a scene, the scene is on the
// `active` list (its last entry is the scene scripts see as current).
//
// Updates go from the top down: a scene that takes the focus removes it from
// everything below, one that blocks updates makes everything below skip its
// step. Drawing goes from the bottom up; scenes under the topmost scene with
// `block_input` (and every scene of a covered context) draw as hidden.
// Main thread only.
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <vector>

namespace OrvEngine {

class Scene;

class SceneContext {
public:
    static constexpr std::size_t max_history = 10;

    explicit SceneContext(bool tooltips);

    // --- Stack primitives; on_enter/on_leave run with the scene on `active` ---
    // False (nothing happens) for null, or for an `only_one` scene already on
    // the stack; else the scene goes on top and enters.
    bool push_scene(Scene* scene);
    // Before or after reference (null: the bottom scene; not on the stack, or
    // an empty stack: the top). Same refusals as push_scene.
    bool insert_scene(Scene* scene, Scene* reference, bool before);
    // Null: the top scene. A scene not on the stack is ignored; otherwise it
    // leaves (keep false) and is erased.
    void remove_scene(Scene* scene);
    // Every scene leaves, top down (keep only for target when it is `main`);
    // then the stack and `active` are emptied.
    void leave_all(Scene* target);
    // main = scene (null allowed); appended to the history unless it repeats
    // the last entry; the history keeps its last 10.
    void set_main(Scene* scene);

    // One step of the stack; `blocked` in: a higher context took the focus;
    // out: this context took it (or it was taken above).
    void update(bool& blocked);
    // One frame of the stack, then the main scene's transition fade.
    void render(bool covered);
    // The pick ray and the world point under the cursor for every scene
    // (normalised position, -1..1, y up).
    void update_pointer(float x, float y);

    // The back of `active`, or null.
    Scene* current_scene() const;
    // index >= 0 from the bottom, < 0 from the top (-1 is the top); null outside.
    Scene* get_scene(int index) const;
    // Null with fewer than 2 entries; else drops the newest and returns the one before.
    Scene* pop_history();
    bool contains(const Scene* scene) const;

    Scene* jump_target = nullptr;
    bool tooltips = false;
    std::vector<Scene*> stack;
    std::deque<Scene*> history;
    Scene* main = nullptr;
    std::deque<Scene*> active;

private:
    void begin_callback(Scene* scene) { active.push_back(scene); }
    // Removes the entry begin_callback added (the last one of that scene), so
    // entries that scripts appended meanwhile stay.
    void end_callback(Scene* scene);
};

}  // namespace OrvEngine
