// The collision component ("collision"): an object's box, for overlaps with
// other objects and for ray tests.
//
// The overlap box has half extents width, height, depth around the object's
// world position plus an offset, in world axes: it neither turns nor scales.
// The ray test (the "intersect" message, which picking, the scene's ground
// height and scripts use) follows the object's whole world matrix, against a
// mesh model given as "shape" when it has renderables, else against the box
// (full sizes width, height, depth there). With "outline" and no shape the box
// is shown as the wire cube "test.osm" in the render layer "debug".
//
// Each update step of a scene, the subsystem (CollisionObjectSubsystem.h)
// finds the pairs whose boxes overlap, keeps them in the scene's pair table,
// calls the template callbacks "on_collision_enter"/"on_collision_leave" of
// both objects when a pair starts or stops overlapping, sends "collision"
// (other object, contact vector, amount) to each object that overlaps a solid
// one, and calls "on_hover" of the object nearest along the scene's pointer
// ray. Main thread only.
#pragma once

#include "object/ObjectBasicSubsystem.h"
#include "object/ObjectPool.h"
#include "resource/ModelInstance.h"

#include "OrvMath/Geometry.h"
#include "OrvMath/Matrix.h"
#include "OrvMath/Vector.h"

#include <memory>

namespace OrvEngine {

struct CollisionSceneState;

class CollisionObjectComponent : public ObjectPoolEntry {
public:
    CollisionObjectComponent();

    // The creation keys; subscribes "force_update" and "intersect"; always true.
    bool configure(OrvLua::Object& arguments) override;
    // Leave callbacks for every pair that holds it, then the end in place.
    void release() override;
    void relink() override;
    // The walk reads its renderables by address.
    bool drawn_by_address() const override { return true; }

    // The per-scene step of the pool (the model instances' world matrices).
    void update() { update_instances(); }
    void update_instances();
    // World-axis box overlap; touching counts. The least penetrating axis
    // gives the contact vector (ties go to y, whose amount is always 0).
    bool collide(const CollisionObjectComponent& other, Vector3& contact, float& amount) const;
    // False without a hit (the result untouched) and for a world matrix
    // without an inverse.
    bool intersect(const OrvMath::Ray& ray, OrvMath::IntersectResult* result);

    // The centre of the overlap box.
    Vector3 box_center() const { return *position_reference + offset; }

    // The template callback name(self, other), skipped when either has no object.
    void call_pair_callback(const char* name, const CollisionObjectComponent& other) const;

    Vector3* position_reference;
    Matrix* transform_reference;
    bool solid = false;
    Vector3 offset;
    bool blocking = false;
    float width = 0.0f;
    float height = 0.0f;
    float depth = 0.0f;
    ModelInstance shape_instance;
    ModelInstance outline_instance;

    // The pair table it belongs to (shared, so that a component ending after
    // its scene still finds it); set by the subsystem.
    std::shared_ptr<CollisionSceneState> scene_state;
    // Place in the scene's walk of the current step (pool order).
    int walk_position = 0;
};

// The box overlap of two centres and half extents, as the component's collide.
bool collide_boxes(const Vector3& a, const Vector3& a_extent, const Vector3& b, const Vector3& b_extent,
                   Vector3& contact, float& amount);

}  // namespace OrvEngine
