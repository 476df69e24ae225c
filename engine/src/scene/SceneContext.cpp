/*
 * Keeps the stacked scenes and runs their callbacks with the scene on `active`, so nested
 * callbacks unwind in order. A scene is already on the stack when on_enter runs and is still there
 * during on_leave. Those callbacks may change the stack, so the loops that run them go by index
 * and compare it with the current size. set_main and pop_history keep only the main pointer and
 * history and move no scene on the stack.
 */
#include "scene/SceneContext.h"

#include "scene/Scene.h"

#include <algorithm>

namespace OrvEngine {

SceneContext::SceneContext(bool tooltips_) : tooltips(tooltips_) {}

void SceneContext::end_callback(Scene* scene) {
    // base() points one past the element of its reverse iterator, so std::next(it).base() is the
    // entry at `it`. Finding none is normal after leave_all ran inside the callback and cleared
    // `active`.
    for (auto it = active.rbegin(); it != active.rend(); ++it) {
        if (*it == scene) {
            active.erase(std::next(it).base());
            return;
        }
    }
}

bool SceneContext::contains(const Scene* scene) const {
    return std::find(stack.begin(), stack.end(), scene) != stack.end();
}

bool SceneContext::push_scene(Scene* scene) {
    if (!scene || (scene->only_one && contains(scene)))
        return false;
    stack.push_back(scene);
    begin_callback(scene);
    scene->on_enter();
    end_callback(scene);
    return true;
}

bool SceneContext::insert_scene(Scene* scene, Scene* reference, bool before) {
    if (!scene || (scene->only_one && contains(scene)))
        return false;
    if (!reference && !stack.empty())
        reference = stack.front();
    // With two scenes and the bottom one as reference, `before` gives index 0, otherwise index 1,
    // between them.
    auto at = std::find(stack.begin(), stack.end(), reference);
    if (at == stack.end() || !reference)
        at = stack.end();
    else if (!before)
        ++at;
    stack.insert(at, scene);
    begin_callback(scene);
    scene->on_enter();
    end_callback(scene);
    return true;
}

void SceneContext::remove_scene(Scene* scene) {
    if (!scene) {
        if (stack.empty())
            return;
        scene = stack.back();
    }
    if (!contains(scene))
        return;
    begin_callback(scene);
    scene->on_leave(false);
    end_callback(scene);
    // The callback may have changed the stack; erase the scene where it is now.
    auto at = std::find(stack.begin(), stack.end(), scene);
    if (at != stack.end())
        stack.erase(at);
}

void SceneContext::leave_all(Scene* target) {
    // By index: a leave callback may change the stack while it is walked.
    for (std::size_t i = stack.size(); i-- > 0;) {
        // If the callback at index 2 leaves one scene on the stack, index 1 is skipped and index 0
        // still leaves.
        if (i >= stack.size())
            continue;
        Scene* scene = stack[i];
        const bool keep = scene == target && target == main;
        begin_callback(scene);
        scene->on_leave(keep);
        end_callback(scene);
    }
    stack.clear();
    active.clear();
}

void SceneContext::set_main(Scene* scene) {
    main = scene;
    jump_target = nullptr;
    if (history.empty() || history.back() != scene)
        history.push_back(scene);
    while (history.size() > max_history)
        history.pop_front();
}

void SceneContext::update(bool& blocked) {
    bool focus = !blocked;
    bool updates_blocked = false;
    for (std::size_t i = stack.size(); i-- > 0;) {
        if (i >= stack.size())
            continue;
        Scene* scene = stack[i];
        // Read before set_focus overwrites the old state, so on_focus runs only on the step the
        // focus arrives.
        const bool gains = !scene->has_focus() && focus;
        scene->set_focus(focus);
        begin_callback(scene);
        if (gains)
            scene->on_focus();
        // Holds what the scenes above decided; this scene's own blocks_updates counts only from
        // the next one down.
        scene->updates_blocked = updates_blocked;
        StepResult result;
        scene->update(result);
        end_callback(scene);
        if (result.takes_focus)
            focus = false;
        if (result.blocks_updates)
            updates_blocked = true;
    }
    blocked = !focus;
}

void SceneContext::render(bool covered) {
    // With block_input set at 1 and 2 of four scenes, cover becomes 2: scenes 0 and 1 draw hidden,
    // 2 and 3 do not.
    std::size_t cover = stack.size();  // none
    for (std::size_t i = stack.size(); i-- > 0;) {
        if (stack[i]->block_input) {
            cover = i;
            break;
        }
    }
    for (std::size_t i = 0; i < stack.size(); ++i) {
        Scene* scene = stack[i];
        RenderParams params;
        params.hidden = covered || (cover < stack.size() && i < cover);
        params.tooltips = i + 1 == stack.size() && tooltips;
        begin_callback(scene);
        scene->render(params);
        end_callback(scene);
    }
    if (main && main->transition != 0)
        main->render_transition();
}

void SceneContext::update_pointer(float x, float y) {
    for (Scene* scene : stack) {
        scene->pointer_ray = scene->camera.get_pick_ray(x, y);
        Vector3 point;
        if (scene->heightmap.intersect(scene->pointer_ray, point))
            scene->pointer_point = point;
        else
            scene->camera.pick_on_plane(x, y, &scene->pointer_point, 0);
        scene->pointer_position[0] = x;
        scene->pointer_position[1] = y;
    }
}

Scene* SceneContext::current_scene() const { return active.empty() ? nullptr : active.back(); }

Scene* SceneContext::get_scene(int index) const {
    const long long size = static_cast<long long>(stack.size());
    // In a stack of 3, -1 gives 2, -3 gives 0, and -4 gives -1, hence null.
    const long long at = index >= 0 ? index : size + index;
    if (at < 0 || at >= size)
        return nullptr;
    return stack[static_cast<std::size_t>(at)];
}

Scene* SceneContext::pop_history() {
    if (history.size() < 2)
        return nullptr;
    // The returned scene stays the last entry, so passing it to set_main adds no duplicate.
    history.pop_back();
    return history.back();
}

}  // namespace OrvEngine
