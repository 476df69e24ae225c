/*
 * Runs the collision step of a scene and makes the components that take part in it. gather copies
 * the boxes into a flat list, and the sweep or the full walk compares them and updates the pair
 * table, which lasts from step to step, along with the entered and left lists. notify then turns
 * table and lists into script calls and messages, and hover follows the pointer ray. Scripts run
 * only after the pairs are found, so the raw pointers in the flat list are used before a callback
 * can release a component.
 */
#include "world/CollisionObjectSubsystem.h"

#include "object/Hash.h"
#include "object/Object.h"
#include "object/ObjectTemplate.h"
#include "render/RenderPipeline.h"
#include "scene/Scene.h"

#include "OrvLua/Object.h"

#include <algorithm>
#include <cmath>

namespace OrvEngine {

using ObjectSubscribe::Argument;
using ObjectSubscribe::Arguments;

namespace {

constexpr float hover_limit = 9999.0f;

// Components without an owner all share uid 0, which sweep_pairs refuses.
std::uint32_t uid_of(const CollisionObjectComponent& c) { return c.owner ? c.owner->uid : 0u; }

bool finite(const Vector3& v) { return std::isfinite(v.x) && std::isfinite(v.y) && std::isfinite(v.z); }

// Walk order of a record's pair: the component met first, then the other.
bool walk_before(const CollisionContact& a, const CollisionContact& b) {
    // Comparing the smaller position, then the larger, makes the order independent of which
    // component is stored as first: (0,3), (2,1), (0,2) sort as (0,2), (0,3), (2,1).
    const int a0 = std::min(a.first->walk_position, a.second->walk_position);
    const int b0 = std::min(b.first->walk_position, b.second->walk_position);
    if (a0 != b0)
        return a0 < b0;
    return std::max(a.first->walk_position, a.second->walk_position) <
           std::max(b.first->walk_position, b.second->walk_position);
}

}  // namespace

// Both orders of a pair give one key: 7 and 3, or 3 and 7, make 3 * 2^32 + 7. The cast must come
// before the shift, since a 32-bit value cannot be shifted by 32.
std::uint64_t collision_pair_key(std::uint32_t a, std::uint32_t b) {
    const std::uint32_t low = std::min(a, b);
    const std::uint32_t high = std::max(a, b);
    return (static_cast<std::uint64_t>(low) << 32) | high;
}

void CollisionObjectSubsystem::configure(const SubsystemContext& c) {
    // Keeps the address, so the context must outlive its use through this subsystem.
    context = &c;
    resource_factory = c.resource_factory;
    render_pipeline = c.render_pipeline;
}

std::shared_ptr<SubsystemState> CollisionObjectSubsystem::create_state() {
    // The state has to be owned by a shared_ptr, because update and the creation methods call
    // shared_from_this on it.
    return std::make_shared<CollisionSceneState>();
}

ObjectComponent* CollisionObjectSubsystem::create_component(OrvLua::Object& arguments, Object* object,
                                                            SubsystemState* state) {
    auto* scene_state = dynamic_cast<CollisionSceneState*>(state);
    if (scene_state == nullptr)
        return nullptr;
    reserve_from_settings(state);
    CollisionObjectComponent* entry = pool.allocate(state->key);
    if (entry == nullptr)
        return nullptr;
    fill(entry, object, records_pool_index);
    entry->scene_state = scene_state->shared_from_this();
    // Runs last because it reads the owner and the subsystem and subscribes its handlers.
    entry->configure(arguments);
    return entry;
}

ObjectComponent* CollisionObjectSubsystem::copy_component(ObjectComponent* source, Object* object,
                                                          SubsystemState* state) {
    auto* scene_state = dynamic_cast<CollisionSceneState*>(state);
    if (scene_state == nullptr || source == nullptr)
        return nullptr;
    CollisionObjectComponent* entry = pool.allocate(state->key);
    if (entry == nullptr)
        return nullptr;
    fill(entry, object, records_pool_index);
    entry->scene_state = scene_state->shared_from_this();
    return entry;
}

// Only brings the instance matrices of the scene's live components up to date; no component is
// released here and the pair table stays as it is.
void CollisionObjectSubsystem::destroy_scene_components(SubsystemState* state) {
    if (state != nullptr)
        pool.for_each_live(state->key, [](CollisionObjectComponent& c) { c.update_instances(); });
}

void CollisionObjectSubsystem::update(SubsystemState* state) {
    auto* scene_state = dynamic_cast<CollisionSceneState*>(state);
    if (scene_state == nullptr)
        return;
    // Held: a callback may end the scene.
    const std::shared_ptr<CollisionSceneState> held = scene_state->shared_from_this();
    find_pairs(*held, broad_phase);
    notify(*held);
    hover(*held);
}

void CollisionObjectSubsystem::render(SubsystemState* state) {
    if (state == nullptr || render_pipeline == nullptr)
        return;
    pool.for_each_live(state->key, [this](CollisionObjectComponent& c) {
        for (Renderable& r : c.outline_instance.renderables)
            render_pipeline->add_to_layers(r, 0);
    });
}

// --- Step 1 ---

void CollisionObjectSubsystem::gather(CollisionSceneState& s) {
    s.items.clear();
    pool.for_each_live(s.key, [&s](CollisionObjectComponent& c) {
        c.update_instances();
        // Equals the index the item is about to get in the list, which lets sweep_pairs use walk
        // positions as indices into it.
        c.walk_position = static_cast<int>(s.items.size());
        const Vector3 extent(c.width, c.height, c.depth);
        const Vector3 center = c.box_center();
        // The absolute width keeps low_x at or below high_x. For a negative width the interval is
        // wider than what the exact test accepts, so the sweep loses no pair by it.
        const float reach = std::fabs(c.width);
        s.items.push_back({&c, center, extent, center.x - reach, center.x + reach, uid_of(c)});
    });
}

void CollisionObjectSubsystem::find_pairs(CollisionSceneState& s, bool sweep) {
    s.entered.clear();
    s.left.clear();
    gather(s);
    // A refusing sweep returns before it touches the table or the two lists, so the walk starts
    // from the same state.
    if (!sweep || !sweep_pairs(s))
        walk_all_pairs(s);
}

void CollisionObjectSubsystem::walk_all_pairs(CollisionSceneState& s) {
    for (const CollisionSceneState::Item& a : s.items) {
        // Each pair is visited in both orders under one key. The first visit stores a new pair;
        // the second overwrites its contact with the one seen from the later component. With A at
        // x 0, B at x 3 and half widths of 2, x being the shallowest axis, the contact goes from
        // -1 to 1.
        for (const CollisionSceneState::Item& b : s.items) {
            if (&a == &b)
                continue;
            const std::uint64_t key = collision_pair_key(a.uid, b.uid);
            Vector3 contact;
            float amount = 0.0f;
            if (collide_boxes(a.center, a.extent, b.center, b.extent, contact, amount)) {
                // Leaves a stored record alone, so first and second stay as they were when the
                // overlap began.
                auto [it, fresh] = s.pairs.try_emplace(key, a.component, b.component, contact, amount);
                if (fresh) {
                    s.entered.push_back(it->second);
                } else {
                    it->second.contact = contact;
                    it->second.amount = amount;
                }
            } else if (auto it = s.pairs.find(key); it != s.pairs.end()) {
                // Erased on the first visit, so the reverse visit finds nothing and the pair joins
                // the left list once.
                s.left.push_back(it->second);
                s.pairs.erase(it);
            }
        }
    }
}

bool CollisionObjectSubsystem::sweep_pairs(CollisionSceneState& s) {
    const std::size_t n = s.items.size();
    // Keys must tell every pair apart, and every box must sort.
    float scale = 1.0f;
    {
        std::vector<std::uint32_t>& uids = s.uids;
        uids.clear();
        for (const CollisionSceneState::Item& item : s.items) {
            // A NaN bound has no place in a sort, and a NaN gap never counts as apart in
            // collide_boxes, so cutting off by interval could drop pairs that the walk reports.
            if (item.uid == 0 || !finite(item.center) || !finite(item.extent))
                return false;
            uids.push_back(item.uid);
            scale = std::max({scale, std::fabs(item.center.x), std::fabs(item.extent.x)});
        }
        std::sort(uids.begin(), uids.end());
        // Two components of one object share a uid, so different pairs would fall on the same key
        // and the outcome would hang on the order of visits, which the walk alone reproduces.
        if (std::adjacent_find(uids.begin(), uids.end()) != uids.end())
            return false;
    }
    // Far wider than the rounding of the exact test, which decides.
    const float margin = scale * 1e-5f;

    s.by_x.resize(n);
    for (std::size_t i = 0; i < n; ++i)
        s.by_x[i] = static_cast<std::int32_t>(i);
    std::sort(s.by_x.begin(), s.by_x.end(), [&s](std::int32_t a, std::int32_t b) {
        // Equal left edges fall back to pool order, which makes the sorted order unique.
        return s.items[a].low_x < s.items[b].low_x || (s.items[a].low_x == s.items[b].low_x && a < b);
    });

    s.found.clear();
    for (std::size_t i = 0; i < n; ++i) {
        const CollisionSceneState::Item& a = s.items[s.by_x[i]];
        const float reach = a.high_x + margin;
        for (std::size_t j = i + 1; j < n; ++j) {
            const CollisionSceneState::Item& b = s.items[s.by_x[j]];
            // Left edges ascend, so each later box starts beyond the reach too: for a box from 0
            // to 4 and next edges 3, 6 and 9, only the one at 3 is tested.
            if (b.low_x > reach)
                break;
            // The stored contact is that of collide(second, first).
            const bool a_first = s.by_x[i] < s.by_x[j];
            // Indices follow pool order, so the earlier component becomes first wherever it lies
            // along x.
            const CollisionSceneState::Item& first = a_first ? a : b;
            const CollisionSceneState::Item& second = a_first ? b : a;
            Vector3 contact;
            float amount = 0.0f;
            if (collide_boxes(second.center, second.extent, first.center, first.extent, contact, amount))
                s.found.push_back({collision_pair_key(first.uid, second.uid), first.component->walk_position,
                                   second.component->walk_position, contact, amount});
        }
    }
    std::sort(s.found.begin(), s.found.end(),
              [](const CollisionSceneState::Found& a, const CollisionSceneState::Found& b) { return a.key < b.key; });

    // One pass over the table and the pairs found, both in key order.
    auto it = s.pairs.begin();
    // With 2, 5, 9 in the table and 5, 7, 9 found, 2 leaves, 5 and 9 get fresh contacts and 7
    // enters.
    for (const CollisionSceneState::Found& f : s.found) {
        while (it != s.pairs.end() && it->first < f.key) {
            s.left.push_back(it->second);
            it = s.pairs.erase(it);
        }
        if (it != s.pairs.end() && it->first == f.key) {
            it->second.contact = f.contact;
            it->second.amount = f.amount;
        } else {
            CollisionObjectComponent* first = s.items[f.first].component;
            CollisionObjectComponent* second = s.items[f.second].component;
            // The iterator stands at the first larger key or the end, just where the new one
            // belongs, so the hint spares a search.
            it = s.pairs.emplace_hint(it, f.key, CollisionContact(first, second, f.contact, f.amount));
            s.entered.push_back(it->second);
        }
        // Steps past the key just handled; otherwise the next round would erase it as no longer
        // found.
        ++it;
    }
    // Keys left over are larger than every key found, so their boxes have parted.
    while (it != s.pairs.end()) {
        s.left.push_back(it->second);
        it = s.pairs.erase(it);
    }
    // The walk meets pairs in pool order of their first, then second component.
    std::sort(s.entered.begin(), s.entered.end(), walk_before);
    std::sort(s.left.begin(), s.left.end(), walk_before);
    return true;
}

// --- Steps 2 to 4 ---

void CollisionObjectSubsystem::notify(CollisionSceneState& s) {
    // The calls run over a local list, out of reach of whatever the scripts do to the scene state.
    const std::vector<CollisionContact> entered = std::move(s.entered);
    s.entered.clear();
    for (const CollisionContact& record : entered) {
        if (!record.alive())
            continue;
        record.first->call_pair_callback("on_collision_enter", *record.second);
        if (record.alive())
            record.second->call_pair_callback("on_collision_enter", *record.first);
    }

    for (auto it = s.pairs.begin(); it != s.pairs.end();) {
        const std::uint64_t key = it->first;
        const std::uint64_t changes = s.table_changes;
        // A copy, because a handler may release a component and so erase the record in the table.
        const CollisionContact record = it->second;
        // The stored contact points from first towards second, hence the negated amount here. With
        // centres at x 0 and 3, half widths of 2 and x the shallowest axis, contact times amount
        // is -1 for the first and 1 for the second, leading each away from the other.
        if (record.alive() && record.second->solid && record.first->owner && record.second->owner) {
            Vector3 contact = record.contact;
            Arguments frame(Argument::from_pointer(record.second->owner), Argument::from_vector3(&contact),
                            Argument::from_float(-record.amount));
            record.first->owner->send_frame(message_id("collision"), frame);
        }
        // Tested again, since the handler of the first object may have released either component.
        if (record.alive() && record.first->solid && record.first->owner && record.second->owner) {
            // A fresh copy: the first handler was given a pointer and could have written through
            // it.
            Vector3 contact = record.contact;
            Arguments frame(Argument::from_pointer(record.first->owner), Argument::from_vector3(&contact),
                            Argument::from_float(record.amount));
            record.second->owner->send_frame(message_id("collision"), frame);
        }
        // A release during the sends erased records: go on after this key.
        it = changes == s.table_changes ? std::next(it) : s.pairs.upper_bound(key);
    }

    const std::vector<CollisionContact> left = std::move(s.left);
    s.left.clear();
    for (const CollisionContact& record : left) {
        if (!record.alive())
            continue;
        // These records are already out of the table, so a release during this call does not
        // report the pair again.
        record.first->call_pair_callback("on_collision_leave", *record.second);
        if (record.alive())
            record.second->call_pair_callback("on_collision_leave", *record.first);
    }
}

// --- Step 5 ---

void CollisionObjectSubsystem::hover(CollisionSceneState& s) {
    if (s.scene == nullptr)
        return;
    const OrvMath::Ray ray = s.scene->pointer_ray;
    float best = hover_limit;
    CollisionObjectComponent* hovered = nullptr;
    pool.for_each_live(s.key, [&](CollisionObjectComponent& c) {
        OrvMath::IntersectResult result;
        if (c.intersect(ray, &result) && result.distance < best) {
            best = result.distance;
            hovered = &c;
        }
    });
    // The script is called once the pool walk is over, so components it creates or releases cannot
    // disturb that walk. It is called again on each step in which the component is still the
    // nearest.
    if (hovered == nullptr || hovered->owner == nullptr || !hovered->owner->object_template ||
        !hovered->owner->object_template->table || !hovered->owner->table)
        return;
    OrvLua::Object function = hovered->owner->object_template->table->get("on_hover");
    if (function.is_function()) {
        const std::shared_ptr<OrvLua::Object> self = hovered->owner->table;
        function.call(self->borrow());
    }
}

}  // namespace OrvEngine
