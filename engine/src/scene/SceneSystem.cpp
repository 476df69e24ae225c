/*
 * Keeps stacks of scenes grouped in contexts and changes them in two stages. A public operation
 * such as jump or push checks its arguments and, for a scene about to enter, its enter condition;
 * request then runs the matching carry_out function at once or, while busy, posts it. Where a
 * transition has to end first, the completion is posted to work_queue, which update runs after its
 * walk over the contexts. These steps share current_context, the active lists and busy, which say
 * whose code is running and whether changes must wait.
 */
#include "scene/SceneSystem.h"

#include "scene/Scene.h"
#include "scene/SceneFactory.h"

#include <algorithm>
#include <utility>
#include <vector>

namespace OrvEngine {

namespace {

// The first jump into a context fades the scene in over this many steps, and
// no jump's leave transition is shorter.
constexpr std::int32_t jump_fade_steps = 12;

bool in_transition(const Scene* scene) { return scene->transition != 0; }

// busy for the length of a deferred leave or pop, then back to what it was.
class BusyScope {
public:
    explicit BusyScope(bool& flag) : flag_(flag), saved_(flag) { flag_ = true; }
    ~BusyScope() { flag_ = saved_; }

private:
    bool& flag_;
    bool saved_;
};

}  // namespace

// The initialisers save current_context and busy before the body overwrites them, and context_
// must stay declared ahead of pushed_, which reads it. Without a main scene no active entry is
// made, yet the context is switched and busy raised.
SceneSystem::MainSceneScope::MainSceneScope(SceneSystem& scenes)
    : scenes_(scenes),
      context_(scenes.default_context.get()),
      pushed_(context_ ? context_->main : nullptr),
      saved_context_(scenes.current_context),
      saved_busy_(scenes.busy) {
    scenes_.current_context = context_;
    if (pushed_)
        context_->active.push_back(pushed_);
    scenes_.busy = true;
}

SceneSystem::MainSceneScope::~MainSceneScope() {
    if (pushed_ && !context_->active.empty() && context_->active.back() == pushed_)
        context_->active.pop_back();
    scenes_.current_context = saved_context_;
    scenes_.busy = saved_busy_;
}

SceneSystem::SceneSystem(Callbacks* callbacks_) : callbacks(callbacks_) {
    default_context = std::make_shared<SceneContext>(true);
    contexts[default_context_key] = default_context;
    add_context("debug", debug_context_key, false);
}

SceneSystem::~SceneSystem() {
    // Queued work holds contexts and plain scene pointers; drop it before the
    // scenes go.
    work_queue.queue.clear();
    work_queue.waiting.clear();
}

std::shared_ptr<SceneContext> SceneSystem::add_context(const std::string& name, std::int32_t key, bool tooltips) {
    if (auto found = contexts_by_name.find(name); found != contexts_by_name.end())
        return found->second;
    // A taken key wins even under a free name, and that name is not registered: add_context("hud",
    // 1000, true) returns the debug context, and find_context("hud") still gives null.
    if (auto found = contexts.find(key); found != contexts.end())
        return found->second;
    auto context = std::make_shared<SceneContext>(tooltips);
    contexts_by_name[name] = context;
    contexts[key] = context;
    return context;
}

std::shared_ptr<SceneContext> SceneSystem::find_context(const std::string& name) const {
    auto found = contexts_by_name.find(name);
    return found == contexts_by_name.end() ? nullptr : found->second;
}

// ---- step, frame and window events ---------------------------------------------

void SceneSystem::update() {
    busy = true;
    first_blocker = 0;
    bool blocked = false;
    for (auto it = contexts.rbegin(); it != contexts.rend(); ++it) {
        current_context = it->second.get();
        it->second->update(blocked);
        // The highest blocking key is kept for render, which hides the contexts below it: if debug
        // blocks, 1000 is stored and key 0 is drawn hidden. If only the default context blocks,
        // the value is 0 and hides neither of the two.
        if (blocked && first_blocker == 0)
            first_blocker = it->first;
    }
    current_context = nullptr;
    // Cleared before the queue pass, so posted operations run outside the walk and what their
    // callbacks request runs at once, except inside a BusyScope.
    busy = false;
    work_queue.run();
}

void SceneSystem::render() {
    busy = true;
    for (auto& [key, context] : contexts) {
        current_context = context.get();
        context->render(key < first_blocker);
    }
    busy = false;
    current_context = nullptr;
}

void SceneSystem::on_input(int key, int state) {
    busy = true;
    for (auto& [context_key, context] : contexts) {
        SceneContext& c = *context;
        for (std::size_t i = c.stack.size(); i-- > 0;) {
            if (i >= c.stack.size())
                continue;
            Scene* scene = c.stack[i];
            c.active.push_back(scene);
            scene->queue_input(key, state);
            // The callback may leave other entries above this one, so the topmost entry for the
            // scene is searched for instead of popping the back. A reverse iterator's base lies
            // one past its element: for B in {A, B, C}, at.base() is C and next(at).base() is B.
            for (auto at = c.active.rbegin(); at != c.active.rend(); ++at) {
                if (*at == scene) {
                    c.active.erase(std::next(at).base());
                    break;
                }
            }
        }
    }
    busy = false;
}

void SceneSystem::on_resize(int width, int height, bool flag) {
    // Shared copies keep each scene alive until its call and let a handler change the map; a scene
    // added meanwhile does not get this event.
    std::vector<std::shared_ptr<Scene>> held;
    held.reserve(scenes.size());
    for (auto& [id, scene] : scenes)
        held.push_back(scene);
    for (auto& scene : held)
        scene->on_resize_window(width, height, flag);
}

void SceneSystem::on_mouse_move(float x, float y) {
    for (auto& [key, context] : contexts)
        context->update_pointer(x, y);
}

// ---- scenes --------------------------------------------------------------------

void SceneSystem::add_scene(std::shared_ptr<Scene> scene) {
    if (!scene)
        return;
    const std::uint32_t id = scene->id;
    scenes.emplace(id, std::move(scene));
}

Scene* SceneSystem::find_scene(std::uint32_t id) const {
    auto found = scenes.find(id);
    return found == scenes.end() ? nullptr : found->second.get();
}

Scene* SceneSystem::find_scene_by_name(const std::string& name) const {
    for (auto& [id, scene] : scenes)
        if (scene->scene_template && scene->scene_template->name == name)
            return scene.get();
    return nullptr;
}

// ---- stack operations ----------------------------------------------------------

void SceneSystem::request(std::function<void()> operation) {
    if (busy)
        work_queue.post(0, false, std::move(operation));
    else
        operation();
}

void SceneSystem::jump(const std::shared_ptr<SceneContext>& context, Scene* scene, bool force) {
    if (!context || !scene)
        return;
    // The flag set by jump_back covers one jump: it short-circuits the check here and is cleared
    // before request, so a jump made from the new scene's callbacks is checked again. A refusal
    // leaves it false, as it was.
    if (!skip_enter_condition && !scene->check_enter_condition())
        return;
    skip_enter_condition = false;
    request([this, context, scene, force] { carry_out_jump(context, scene, force); });
}

void SceneSystem::leave(const std::shared_ptr<SceneContext>& context, Scene* scene) {
    if (!context || !scene)
        return;
    request([this, context, scene] { carry_out_leave(context, scene); });
}

void SceneSystem::push(const std::shared_ptr<SceneContext>& context, Scene* scene) {
    if (!context || !scene || !scene->check_enter_condition())
        return;
    request([this, context, scene] { carry_out_push(context, scene); });
}

void SceneSystem::insert(const std::shared_ptr<SceneContext>& context, Scene* scene, Scene* reference, bool before) {
    if (!context || !scene || !scene->check_enter_condition())
        return;
    request([this, context, scene, reference, before] { carry_out_insert(context, scene, reference, before); });
}

void SceneSystem::pop(const std::shared_ptr<SceneContext>& context, Scene* scene) {
    if (!context || !scene)
        return;
    request([this, context, scene] { carry_out_pop(context, scene); });
}

void SceneSystem::jump_back(const std::shared_ptr<SceneContext>& context) {
    if (!context || !work_queue.empty())
        return;
    Scene* previous = context->pop_history();
    if (!previous)
        return;
    skip_enter_condition = true;
    jump(context, previous, false);
}

void SceneSystem::enter_main(SceneContext& context) {
    Scene* main = context.main;
    if (!main)
        return;
    context.stack.push_back(main);
    context.active.push_back(main);
    main->on_enter();
    for (auto at = context.active.rbegin(); at != context.active.rend(); ++at) {
        if (*at == main) {
            context.active.erase(std::next(at).base());
            break;
        }
    }
}

void SceneSystem::carry_out_jump(const std::shared_ptr<SceneContext>& context, Scene* scene, bool force) {
    Scene* previous = context->main;
    if (!previous) {
        context->leave_all(nullptr);
        context->set_main(scene);
        current_context = context.get();
        enter_main(*context);
        if (callbacks)
            callbacks->on_scene_jump(context->main, scene);
        scene->transition_length = jump_fade_steps;
        scene->transition = -jump_fade_steps;
        return;
    }

    // Dropped before on_before_leave, so a repeated jump to the main scene or the recorded target
    // starts no second transition; force lets it through.
    if ((context->jump_target == scene || previous == scene) && !force)
        return;
    // One length serves the old scene's leave, the queue countdown and the new scene's enter:
    // push_duration 5 gives 12, while 30 gives 30 with the new scene starting at transition -30.
    const std::int32_t d = std::max(previous->push_duration, jump_fade_steps);
    previous->on_before_leave(d);
    work_queue.post(d, false, [this, context, scene, previous, d] {
        context->jump_target = scene;
        context->leave_all(scene);
        context->set_main(scene);
        current_context = context.get();
        enter_main(*context);
        if (callbacks)
            callbacks->on_scene_jump(context->main, scene);
        if (scene) {
            scene->transition_length = d;
            scene->transition = -d;
        }
        previous->on_after_leave();
    });
}

void SceneSystem::carry_out_leave(const std::shared_ptr<SceneContext>& context, Scene* scene) {
    // Empties the whole context whichever scene was named; that scene only supplies the duration
    // and the transition check. The lambda's copy of context keeps it alive in the queue, and the
    // raised busy makes changes requested during leave_all wait.
    auto leave_now = [this, context] {
        BusyScope scope(busy);
        current_context = context.get();
        context->leave_all(nullptr);
        context->set_main(nullptr);
    };
    const std::int32_t d = scene->push_duration;
    if (d <= 0) {
        leave_now();
        return;
    }
    // Counts enter transitions too: after a first jump the transition is -12, so a leave with a
    // duration is ignored until it reaches 0, while one without has already run above.
    if (in_transition(scene))
        return;
    work_queue.post(d, false, leave_now);
    scene->on_before_leave(d);
}

void SceneSystem::carry_out_push(const std::shared_ptr<SceneContext>& context, Scene* scene) {
    const std::int32_t d = scene->push_duration;
    // A refused push (an only_one scene already on the stack) enters nothing,
    // so it neither reports a push nor ends a transition of the scene.
    const bool refused = scene->only_one && context->contains(scene);
    if (d > 0) {
        if (!refused) {
            // The push is reported when its transition ends, not when the scene goes on the stack.
            // Zeroing transition lets leave and pop accept the scene again.
            work_queue.post(d, true, [this, context, scene] {
                current_context = context.get();
                if (callbacks)
                    callbacks->on_scene_push(scene);
                scene->transition = 0;
                scene->transition_length = 0;
            });
        }
        current_context = context.get();
        context->push_scene(scene);
        return;
    }
    current_context = context.get();
    // push_scene stands first so that it runs even without callbacks; its result keeps a refused
    // push from being reported.
    if (context->push_scene(scene) && callbacks)
        callbacks->on_scene_push(scene);
}

void SceneSystem::carry_out_insert(const std::shared_ptr<SceneContext>& context, Scene* scene, Scene* reference,
                                   bool before) {
    const std::int32_t d = scene->push_duration;
    if (d > 0) {
        work_queue.post(d, true, [this, context, scene] {
            current_context = context.get();
            scene->transition = 0;
            scene->transition_length = 0;
        });
        current_context = context.get();
        // Set before insert_scene, so code run by the insertion already finds the scene in
        // transition; with d 8 it starts at -8 and the event above ends it. Inserts are not
        // reported through Callbacks.
        scene->transition_length = d;
        scene->transition = -d;
        context->insert_scene(scene, reference, before);
        return;
    }
    current_context = context.get();
    context->insert_scene(scene, reference, before);
}

void SceneSystem::carry_out_pop(const std::shared_ptr<SceneContext>& context, Scene* scene) {
    auto pop_now = [this, context, scene] {
        // Also covers on_scene_pop, so a stack change requested from that callback is posted and
        // cannot nest inside this pop.
        BusyScope scope(busy);
        current_context = context.get();
        context->remove_scene(scene);
        if (callbacks)
            callbacks->on_scene_pop(scene);
    };
    const std::int32_t d = scene->push_duration;
    if (d <= 0) {
        pop_now();
        return;
    }
    if (in_transition(scene))
        return;
    work_queue.post(d, false, pop_now);
    scene->on_before_leave(d);
}

}  // namespace OrvEngine
