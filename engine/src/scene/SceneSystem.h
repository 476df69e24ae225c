// The scene system: every scene by id, every scene stack (context) by key
// and by name, and the stack operations scripts ask for.
//
// Two contexts exist: the default one (key 0), on which the plain scene
// functions act, and "debug" (key 1000). Each fixed step `update` runs the
// contexts in descending key order (debug first: a scene there that takes
// the focus takes it from the whole default context), each stack from the top
// down, and then runs the work queue once. Each frame `render` draws them in
// ascending key order, each stack from the bottom up, so debug lies on top.
//
// Stack changes never happen while a stack is being walked: a jump, leave,
// push, insert or pop requested while the system is busy (updating,
// rendering, delivering input, or inside a deferred leave or pop) is posted
// to the work queue with countdown 0 and runs in this step's queue pass, in
// order. Operations with a transition post their completion with the
// transition's length: jumps, leaves and pops as sequential events (they wait
// their turn), the end of a push's or insert's enter transition as a parallel
// one. The engine hears of jumps, pushes and pops through Callbacks.
// Main thread only; `busy` is not a lock.
#pragma once

#include "scene/LocalWorkQueue.h"
#include "scene/SceneContext.h"

#include <cstdint>
#include <map>
#include <memory>
#include <string>

namespace OrvEngine {

class Scene;

class SceneSystem {
public:
    static constexpr std::int32_t default_context_key = 0;
    static constexpr std::int32_t debug_context_key = 1000;

    class Callbacks {
    public:
        virtual ~Callbacks() = default;
        // The context's main scene after the jump and the requested scene (the
        // same unless a callback of that jump jumped again).
        virtual void on_scene_jump(Scene* main, Scene* requested) = 0;
        virtual void on_scene_push(Scene* scene) = 0;
        virtual void on_scene_pop(Scene* scene) = 0;
    };

    // The default context and "debug"; callbacks may be null.
    explicit SceneSystem(Callbacks* callbacks);
    ~SceneSystem();
    SceneSystem(const SceneSystem&) = delete;
    SceneSystem& operator=(const SceneSystem&) = delete;

    // While it lives, code runs as a callback of the default context's main
    // scene does: that scene (when there is one) is the current scene and the
    // system is busy. On leaving it pops only what it pushed (entries scripts
    // appended meanwhile stay) and gives busy and the current context back
    // what they were.
    class MainSceneScope {
    public:
        explicit MainSceneScope(SceneSystem& scenes);
        ~MainSceneScope();
        MainSceneScope(const MainSceneScope&) = delete;
        MainSceneScope& operator=(const MainSceneScope&) = delete;

    private:
        SceneSystem& scenes_;
        SceneContext* context_;
        Scene* pushed_;
        SceneContext* saved_context_;
        bool saved_busy_;
    };

    // --- Called by the engine and the window ---
    void update();
    void render();
    // Every scene of every context (ascending keys, top to bottom) gets the
    // event, focused or not.
    void on_input(int key, int state);
    // Every scene, in ascending id order.
    void on_resize(int width, int height, bool flag);
    // Normalised cursor position (-1..1, y up).
    void on_mouse_move(float x, float y);

    // --- Called by the scripting interface ---
    // A scene id already present keeps its first scene.
    void add_scene(std::shared_ptr<Scene> scene);
    // Null when no scene has that id.
    Scene* find_scene(std::uint32_t id) const;
    // The lowest-id scene of that template name; null when none.
    Scene* find_scene_by_name(const std::string& name) const;
    // A null context or scene changes nothing.
    void jump(const std::shared_ptr<SceneContext>& context, Scene* scene, bool force);
    void leave(const std::shared_ptr<SceneContext>& context, Scene* scene);
    void push(const std::shared_ptr<SceneContext>& context, Scene* scene);
    // reference null: the bottom scene.
    void insert(const std::shared_ptr<SceneContext>& context, Scene* scene, Scene* reference, bool before);
    void pop(const std::shared_ptr<SceneContext>& context, Scene* scene);
    // Jumps to the scene before the main one in the context's history, whose
    // enter condition is not asked again. Nothing while an operation waits in
    // the work queue (the history is not settled yet) or when the history
    // holds nothing before the main scene.
    void jump_back(const std::shared_ptr<SceneContext>& context);

    // A new context under name and key; the existing one when either is taken.
    std::shared_ptr<SceneContext> add_context(const std::string& name, std::int32_t key, bool tooltips);
    // Null when no context has that name.
    std::shared_ptr<SceneContext> find_context(const std::string& name) const;
    // current_context when set, else the default context.
    SceneContext* get_current_context() const { return current_context ? current_context : default_context.get(); }

    bool skip_enter_condition = false;
    bool busy = false;
    LocalWorkQueue work_queue;
    std::shared_ptr<SceneContext> default_context;
    SceneContext* current_context = nullptr;
    std::int32_t first_blocker = 0;
    std::map<std::string, std::shared_ptr<SceneContext>> contexts_by_name;
    std::map<std::int32_t, std::shared_ptr<SceneContext>> contexts;
    std::map<std::uint32_t, std::shared_ptr<Scene>> scenes;
    Callbacks* callbacks = nullptr;

private:
    // Runs now, or at this step's queue pass while busy.
    void request(std::function<void()> operation);
    void carry_out_jump(const std::shared_ptr<SceneContext>& context, Scene* scene, bool force);
    void carry_out_leave(const std::shared_ptr<SceneContext>& context, Scene* scene);
    void carry_out_push(const std::shared_ptr<SceneContext>& context, Scene* scene);
    void carry_out_insert(const std::shared_ptr<SceneContext>& context, Scene* scene, Scene* reference, bool before);
    void carry_out_pop(const std::shared_ptr<SceneContext>& context, Scene* scene);
    // Enters the context's new main scene (after a jump emptied the stack).
    void enter_main(SceneContext& context);
};

}  // namespace OrvEngine
