/*
 * Tests one object's box against other boxes and against rays, and reports the start and end of
 * overlaps to scripts. configure reads the sizes and loads the models; relink then points the
 * component at its owner's position and matrix, which the tests read afresh on each call. collide
 * needs only the position, while intersect works through the whole matrix. release takes the
 * component's pairs out of the shared pair table before its pool entry ends.
 */
#include "world/CollisionObjectComponent.h"

#include "core/IdentityMatrix.h"
#include "object/Hash.h"
#include "object/Object.h"
#include "object/ObjectTemplate.h"
#include "resource/MeshModel.h"
#include "resource/ResourceFactory.h"
#include "world/CollisionObjectSubsystem.h"

#include "OrvLua/Object.h"

#include <algorithm>
#include <cmath>

namespace OrvEngine {

namespace {

// Read through, never written.
Vector3 shared_zero_position;

constexpr std::uint32_t shape_load_flags = 2;

// Length of the longest of the first three rows, the images of the local axes: scaling by 2, 3 and
// 1 followed by a rotation gives 3.
float largest_axis_scale(const Matrix& m) {
    float largest = 0.0f;
    for (int r = 0; r < 3; ++r)
        largest = std::max(largest, std::sqrt(m.m[r][0] * m.m[r][0] + m.m[r][1] * m.m[r][1] + m.m[r][2] * m.m[r][2]));
    return largest;
}

}  // namespace

// Each gap is the centre distance less both half extents. Above zero the boxes are apart on that
// axis; below zero it is the negated depth of the overlap: centres 0 and 3 with half extents of 2
// give 3 - 4 = -1.
bool collide_boxes(const Vector3& a, const Vector3& a_extent, const Vector3& b, const Vector3& b_extent,
                   Vector3& contact, float& amount) {
    const float ox = std::fabs(a.x - b.x) - (a_extent.x + b_extent.x);
    if (ox > 0.0f)
        return false;
    const float oy = std::fabs(a.y - b.y) - (a_extent.y + b_extent.y);
    if (oy > 0.0f)
        return false;
    const float oz = std::fabs(a.z - b.z) - (a_extent.z + b_extent.z);
    if (oz > 0.0f)
        return false;
    // No gap is positive here, so the largest is the shallowest overlap: gaps of -1, -3 and -2
    // choose x with amount 1. The vector points from b towards a, and is negative when the centres
    // are level on that axis.
    if (ox > oy && ox > oz) {
        contact = Vector3(a.x > b.x ? 1.0f : -1.0f, 0.0f, 0.0f);
        amount = std::fabs(ox);
    } else if (oz > ox && oz > oy) {
        contact = Vector3(0.0f, 0.0f, a.z > b.z ? 1.0f : -1.0f);
        amount = std::fabs(oz);
    } else {
        contact = Vector3(0.0f, a.y > b.y ? 1.0f : -1.0f, 0.0f);
        amount = 0.0f;
    }
    return true;
}

// Both references start on shared fallbacks, so the tests can read through them before relink has
// run.
CollisionObjectComponent::CollisionObjectComponent()
    : position_reference(&shared_zero_position), transform_reference(shared_identity_matrix()) {}

bool CollisionObjectComponent::configure(OrvLua::Object& args) {
    const bool outline = args.get("outline").to_bool(false);
    width = args.get("width").to_float(width);
    height = args.get("height").to_float(height);
    depth = args.get("depth").to_float(depth);
    if (args.get("offset").is_table())
        offset = args.get_vector3("offset");
    // Single keys win over the table, axis by axis: offset (1, 2, 3) with y = 5 becomes (1, 5, 3).
    offset.x = args.get("x").to_float(offset.x);
    offset.y = args.get("y").to_float(offset.y);
    offset.z = args.get("z").to_float(offset.z);
    solid = args.get("solid").to_bool(solid);
    blocking = args.get("blocking").to_bool(blocking);

    auto* own = static_cast<CollisionObjectSubsystem*>(subsystem);
    ResourceFactory* resources = own ? own->resource_factory : nullptr;
    OrvLua::Object shape = args.get("shape");
    if (shape.is_string() && resources)
        shape_instance.set_model(
            dynamic_cast<MeshModel*>(resources->get_resource(shape.to_string(), ResourceOptions(shape_load_flags))));
    // Looks at the renderables, not at the key, so a shape that yields none still gets its
    // outline.
    if (shape_instance.renderables.empty() && outline && resources) {
        outline_instance.set_model(dynamic_cast<MeshModel*>(resources->get_resource("test.osm")));
        outline_instance.set_layer(message_id("debug"));
        // Scale comes before translation, so the offset is not scaled: with width 2 and offset x
        // 5, a point at x 1 lands at 7, not at 12.
        outline_instance.local = outline_instance.local * OrvMath::scaling(width, height, depth) *
                                 OrvMath::translation(offset.x, offset.y, offset.z);
    }

    if (owner != nullptr) {
        using ObjectSubscribe::make_functor;
        using C = CollisionObjectComponent;
        owner->subscribe(message_id("force_update"), make_functor<&C::update_instances>(this));
        owner->subscribe(message_id("intersect"), make_functor<&C::intersect>(this));
    }
    return true;
}

// Falls back to the shared values first, so an owner that no longer answers leaves no pointer from
// an earlier link.
void CollisionObjectComponent::relink() {
    position_reference = &shared_zero_position;
    transform_reference = shared_identity_matrix();
    if (owner != nullptr) {
        if (Vector3* p = owner->send_vector3_ptr(message_id("get_position")))
            position_reference = p;
        if (Matrix* m = owner->send_matrix_ptr(message_id("get_transform")))
            transform_reference = m;
    }
    shape_instance.set_parent_matrix(transform_reference);
    outline_instance.set_parent_matrix(transform_reference);
}

// Dereferences both parents without a check; relink gives them the owner's matrix or the shared
// identity.
void CollisionObjectComponent::update_instances() {
    shape_instance.world = shape_instance.local * *shape_instance.parent;
    outline_instance.world = outline_instance.local * *outline_instance.parent;
}

bool CollisionObjectComponent::collide(const CollisionObjectComponent& other, Vector3& contact, float& amount) const {
    return collide_boxes(box_center(), Vector3(width, height, depth), other.box_center(),
                         Vector3(other.width, other.height, other.depth), contact, amount);
}

bool CollisionObjectComponent::intersect(const OrvMath::Ray& ray, OrvMath::IntersectResult* result) {
    if (!shape_instance.renderables.empty())
        return shape_instance.intersect(ray, result);
    // The radius uses full sizes although the box reaches only half of each. A cube of size 2 has
    // a half diagonal of about 1.73, within the radius of 2. This cheap test spares most misses
    // the matrix inverse.
    const Matrix& world = *transform_reference;
    // The sphere holds the box the ray is tested against, turned and scaled.
    const OrvMath::Sphere bound(
        OrvMath::transform_coord(offset, world),
        std::max({std::fabs(width), std::fabs(height), std::fabs(depth)}) * largest_axis_scale(world));
    if (!ray.intersect_sphere(bound))
        return false;
    Matrix inverse;
    if (!OrvMath::inverse(inverse, world))
        return false;
    const OrvMath::Ray local(OrvMath::transform_coord(ray.origin, inverse),
                             OrvMath::transform_normal(ray.direction, inverse));
    const auto box = OrvMath::AxisAlignedBox::from_center_size(offset, Vector3(width, height, depth));
    float distance = 0.0f;
    if (!local.intersect_box(box, distance))
        return false;
    // The box path writes nothing but the distance; other fields of the result keep what the
    // caller put there.
    if (result)
        result->distance = distance;
    return true;
}

void CollisionObjectComponent::call_pair_callback(const char* name, const CollisionObjectComponent& other) const {
    if (owner == nullptr || other.owner == nullptr || !owner->object_template || !owner->object_template->table ||
        !owner->table)
        return;
    OrvLua::Object function = owner->object_template->table->get(name);
    if (!function.is_function())
        return;
    // Held through the call: a script may drop either object meanwhile.
    const std::shared_ptr<OrvLua::Object> self = owner->table;
    const std::shared_ptr<OrvLua::Object> partner = other.owner->table;
    function.call(self->borrow(), partner ? partner->borrow() : OrvLua::Object());
}

void CollisionObjectComponent::release() {
    if (live() > 0 && scene_state) {
        const std::shared_ptr<CollisionSceneState> state = scene_state;
        const Watch self = watch();
        // One pair at a time from the table as it is after each pair's calls.
        for (auto it = state->pairs.begin(); it != state->pairs.end();) {
            if (it->second.first != this && it->second.second != this) {
                ++it;
                continue;
            }
            // The record is copied and erased before any script runs, so a nested release cannot
            // meet this pair again and report it twice.
            const std::uint64_t key = it->first;
            CollisionContact record = it->second;
            state->pairs.erase(it);
            // Tells the message loop in notify that its iterator may be stale.
            ++state->table_changes;
            CollisionObjectComponent* other = record.first == this ? record.second : record.first;
            const Watch other_watch = record.first == this ? record.second_watch : record.first_watch;
            if (other_watch.alive())
                other->call_pair_callback("on_collision_leave", *this);
            if (self.alive() && other_watch.alive())
                call_pair_callback("on_collision_leave", *other);
            // Scripts may have erased other records, so the walk resumes by key: after 5, with 9
            // gone meanwhile, it goes on at 12.
            it = state->pairs.upper_bound(key);
        }
    }
    // Drops this entry's share, so that an ended component does not keep the scene's table alive.
    scene_state.reset();
    release_entry();
}

}  // namespace OrvEngine
