// Pooled subsystems: the subsystem interface over one ObjectPool of T.
//
// `ObjectBasicSubsystem<T>` reserves a scene's range when the scene's first
// component of T is made (its "capacity", 10 by default, clamped to
// 1..2100); `ObjectBasicRenderSubsystem<T>` always reserves 500 entries and
// runs T's render members in the render passes. Both share the pool logic of
// detail::PooledSubsystem but are otherwise unrelated classes.
//
// Per-step work: `update` runs T's own (non-virtual) `update` member on every
// live component of the scene's range, in pool order; T may take the
// SubsystemState* or nothing.
//
// A range that cannot be reserved for a new component ends the process:
// "fatal memory error in component system: out of memory" on standard output,
// exit code 1. Inside PeerCreations that, and a full range, refuse the one
// component instead (create and copy answer null).
#pragma once

#include "object/ObjectPool.h"
#include "object/ObjectSubsystem.h"

#include <algorithm>
#include <cstdint>
#include <type_traits>
#include <vector>

namespace OrvEngine {

namespace detail {

// Ends the process, unless the shortfall is refused (PoolRefusal.h).
void component_memory_exhausted();

template <class T>
class PooledSubsystem : public ObjectSubsystem {
    static_assert(std::is_base_of_v<ObjectPoolEntry, T>, "pooled components derive from ObjectPoolEntry");

public:
    static constexpr std::int32_t max_scene_capacity = ObjectPool<T>::entry_count - ObjectPool<T>::default_range_size;

    void configure(const SubsystemContext& c) override {
        if (keeps_context)
            context = &c;
    }

    ObjectComponent* create_component(OrvLua::Object& arguments, Object* object, SubsystemState* state) override {
        if (state == nullptr)
            return nullptr;
        reserve_from_settings(state);
        T* entry = pool.allocate(state->key);
        if (entry == nullptr)
            return nullptr;
        fill(entry, object, records_pool_index);
        if (!entry->configure(arguments)) {
            pool.give_back(entry);
            return nullptr;
        }
        if (subscribes_on_create)
            entry->subscribe_messages();
        return entry;
    }

    ObjectComponent* copy_component(ObjectComponent* source, Object* object, SubsystemState* state) override {
        if (state == nullptr || source == nullptr)
            return nullptr;
        T* entry = pool.allocate(state->key);
        if (entry == nullptr)
            return nullptr;
        fill(entry, object, records_pool_index);
        if (!entry->copy_from(*source)) {
            pool.give_back(entry);
            return nullptr;
        }
        entry->subscribe_messages();
        return entry;
    }

    std::shared_ptr<SubsystemState> create_state() override { return std::make_shared<SubsystemState>(); }

    void reserve_from_settings(SubsystemState* state) override {
        if (state == nullptr || state->count > 1)
            return;
        const std::int32_t count =
            fixed_scene_capacity > 0 ? fixed_scene_capacity : std::clamp(state->reserve_count, 1, max_scene_capacity);
        const std::int32_t before = state->count;
        state->count = count;
        if (widen(state, count, true))
            return;
        component_memory_exhausted();
        // Refused: a later component of the scene tries again.
        state->count = before;
    }

    bool reserve(std::int32_t count, SubsystemState* state) override {
        if (state == nullptr)
            return false;
        state->count = count;
        return widen(state, count, false);
    }

    bool reserve_scene(SubsystemState* state) override {
        if (state == nullptr)
            return false;
        if (state->count < 1)
            state->count = 1;
        return widen(state, state->count, false);
    }

    void release_scene(SubsystemState* state) override {
        if (state != nullptr && state->key != 0)
            pool.release_range(state->key);
    }
    void release_scene_again(SubsystemState* state) override { release_scene(state); }

    void update_default_scene() override { update_range(0, nullptr); }
    void update(SubsystemState* state) override {
        if (state != nullptr)
            update_range(state->key, state);
    }
    void destroy_scene_components(SubsystemState* state) override { update(state); }

    std::vector<Object*>* collect_components(SubsystemState* state) override {
        collected.clear();
        if (state != nullptr)
            pool.for_each_live(state->key, [this](T& c) {
                if (c.owner != nullptr)
                    collected.push_back(c.owner);
            });
        return &collected;
    }

    int count_components(SubsystemState* state) override { return state ? pool.count_live(state->key) : 0; }

    void set_component_params(std::uint32_t index, const std::string& name, OrvLua::Object& value) override {
        if (T* c = pool.at(index))
            c->set_params(name, value);
    }

    void post_update() override {}
    void render(SubsystemState*) override {}
    void render_overlay(SubsystemState*) override {}
    void extra_update() override {}
    void purge(SubsystemState*) override {}
    void render_shadow(SubsystemState*) override {}
    OrvLua::VarReturn get_component_params(std::uint32_t, const std::string&) override { return {}; }

    // The engine's record, read live; the empty one until configured.
    const SubsystemContext* context = &no_systems();
    std::vector<Object*> collected;
    ObjectPool<T> pool;

protected:
    // Variations of the concrete subsystems, set by their constructors.
    bool keeps_context = true;
    bool records_pool_index = true;
    bool subscribes_on_create = true;
    std::int32_t fixed_scene_capacity = 0;  // > 0: every scene range has this size

    void fill(T* entry, Object* object, bool record_index) {
        entry->owner = object;
        entry->subsystem = this;
        entry->subsystem_id = id;
        entry->pool_index = record_index ? static_cast<std::uint32_t>(pool.last_index) : 0u;
        entry->weak_ref = false;
    }

    // Gives the state a range of count entries. A current range without live
    // components is replaced; one that holds live components is widened by a
    // linked range, so nothing is ever reserved over a live component. The
    // state's key is unchanged when this fails.
    bool widen(SubsystemState* state, std::int32_t count, bool erase_first) {
        const std::int32_t old = state->key;
        bool has_old = old != 0 && pool.has_range(old);
        if (has_old && pool.has_live(old))
            return pool.extend(old, count);
        if (has_old && erase_first) {
            pool.release_range(old);
            has_old = false;
        }
        std::int32_t key = -1;
        if (!pool.reserve(count, key))
            return false;
        if (has_old)
            pool.release_range(old);
        state->key = key;
        return true;
    }

    void update_range(std::int32_t key, SubsystemState* state) {
        pool.for_each_live(key, [state](T& c) {
            if constexpr (requires { c.update(state); })
                c.update(state);
            else if constexpr (requires { c.update(); })
                c.update();
        });
    }
};

}  // namespace detail

template <class T>
class ObjectBasicSubsystem : public detail::PooledSubsystem<T> {};

template <class T>
class ObjectBasicRenderSubsystem : public detail::PooledSubsystem<T> {
public:
    static constexpr std::int32_t render_scene_capacity = 500;

    ObjectBasicRenderSubsystem() { this->fixed_scene_capacity = render_scene_capacity; }

    // T::render(ObjectSubsystem&) (or T::render()) on every live component.
    void render(SubsystemState* state) override {
        if (state == nullptr)
            return;
        this->pool.for_each_live(state->key, [this](T& c) {
            if constexpr (requires { c.render(static_cast<ObjectSubsystem&>(*this)); })
                c.render(static_cast<ObjectSubsystem&>(*this));
            else if constexpr (requires { c.render(); })
                c.render();
        });
    }
    void render_shadow(SubsystemState* state) override { render(state); }

    // T::render_overlay() on every live component.
    void render_overlay(SubsystemState* state) override {
        if (state == nullptr)
            return;
        this->pool.for_each_live(state->key, [](T& c) {
            if constexpr (requires { c.render_overlay(); })
                c.render_overlay();
        });
    }

    OrvLua::VarReturn get_component_params(std::uint32_t index, const std::string& name) override {
        if (T* c = this->pool.at(index))
            return c->get_params(name);
        return {};
    }
};

}  // namespace OrvEngine
