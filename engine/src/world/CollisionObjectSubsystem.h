// The "collision" subsystem: overlaps, their callbacks and messages, and hover.
//
// One update step of a scene, over its live components in pool order:
//   1. the model instances of every component follow their object; the
//      pairs whose boxes overlap are found and merged into the scene's pair
//      table (a pair starting to overlap joins the entered list, a stored
//      pair no longer overlapping joins the left list);
//   2. "on_collision_enter" for each entered pair (first, then second);
//   3. "collision" over the pair table in key order, to each object whose
//      partner is solid;
//   4. "on_collision_leave" for each left pair;
//   5. "on_hover" of the nearest component along the pointer ray (below
//      9999.0; the earlier component on ties).
//
// The pairs, their order and their contacts are exactly those of the walk
// over every ordered pair (A in pool order, then B in pool order): a pair is
// stored with the component met first as its first, and carries the contact
// of collide(second, first). The walk is kept (`broad_phase` false, and for
// scenes where two components share an object or a box is not finite); the
// usual path sweeps the boxes along x and merges the pairs it finds, sorted
// by key, into the table in one pass.
//
// Pair keys are the two objects' uids, the smaller in the high half, so the
// table runs in ascending uid order. Callbacks may release components: their
// records are skipped afterwards (pool generations), the release itself has
// called their leave callbacks. Each scene has its own pair table.
// Main thread only.
#pragma once

#include "world/CollisionObjectComponent.h"

#include "object/ObjectBasicSubsystem.h"

#include <cstdint>
#include <map>
#include <memory>
#include <vector>

namespace OrvEngine {

class RenderPipeline;
class ResourceFactory;

struct CollisionContact {
    CollisionContact(CollisionObjectComponent* a, CollisionObjectComponent* b, const Vector3& c, float amount_)
        : first(a), second(b), first_watch(*a), second_watch(*b), contact(c), amount(amount_) {}

    bool alive() const { return first_watch.alive() && second_watch.alive(); }

    CollisionObjectComponent* first;
    CollisionObjectComponent* second;
    ObjectPoolEntry::Watch first_watch;
    ObjectPoolEntry::Watch second_watch;
    Vector3 contact;
    float amount;
};

struct CollisionSceneState : SubsystemState, std::enable_shared_from_this<CollisionSceneState> {
    std::map<std::uint64_t, CollisionContact> pairs;
    std::vector<CollisionContact> entered;
    std::vector<CollisionContact> left;
    std::uint64_t table_changes = 0;  // erasures outside the pair step (releases)

    // Scratch of the pair step, kept between steps for its capacity.
    struct Item {
        CollisionObjectComponent* component;
        Vector3 center;
        Vector3 extent;
        float low_x;
        float high_x;
        std::uint32_t uid;
    };
    struct Found {
        std::uint64_t key;
        std::int32_t first;  // walk positions
        std::int32_t second;
        Vector3 contact;
        float amount;
    };
    std::vector<Item> items;
    std::vector<std::int32_t> by_x;
    std::vector<std::uint32_t> uids;
    std::vector<Found> found;
};

// The key of a pair of objects: the smaller uid in the high 32 bits.
std::uint64_t collision_pair_key(std::uint32_t a, std::uint32_t b);

class CollisionObjectSubsystem : public ObjectBasicRenderSubsystem<CollisionObjectComponent> {
public:
    // Keeps the resource factory and the render pipeline.
    void configure(const SubsystemContext& context) override;
    std::shared_ptr<SubsystemState> create_state() override;
    ObjectComponent* create_component(OrvLua::Object& arguments, Object* object, SubsystemState* state) override;
    ObjectComponent* copy_component(ObjectComponent* source, Object* object, SubsystemState* state) override;
    void update(SubsystemState* state) override;
    void destroy_scene_components(SubsystemState* state) override;
    // Every outline renderable to the pipeline's layers (mode 0); the shape
    // instance is never drawn.
    void render(SubsystemState* state) override;
    void render_shadow(SubsystemState* state) override { render(state); }
    void render_overlay(SubsystemState*) override {}

    // Step 1 alone (pairs and the two lists), by the sweep or by the walk.
    void find_pairs(CollisionSceneState& state, bool sweep);

    ResourceFactory* resource_factory = nullptr;
    RenderPipeline* render_pipeline = nullptr;
    // False: every scene takes the walk over all ordered pairs.
    bool broad_phase = true;

private:
    void gather(CollisionSceneState& state);
    void walk_all_pairs(CollisionSceneState& state);
    // False when the sweep cannot promise the walk's result (see above).
    bool sweep_pairs(CollisionSceneState& state);
    void notify(CollisionSceneState& state);
    void hover(CollisionSceneState& state);
};

}  // namespace OrvEngine
