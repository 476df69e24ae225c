/*
 * Turns pointer movement into changes of an object's position, angle, uniform scale or size.
 * relink points the component at the object's live values, pick records their state at a press and
 * chooses a handle with its drag plane, and drag compares later pointer rays with that plane until
 * the button is up. Angle and scale are written straight through the linked pointers, while a move
 * goes out as a message and a resize as a script call. The subsystem must pick before it drags,
 * and must switch the scene's input back on before the step that follows a press.
 */
#include "world/EditableObjectComponent.h"

#include "object/Hash.h"
#include "object/Object.h"
#include "object/ObjectTemplate.h"
#include "render/MediaRenderer.h"
#include "render/RenderPipeline.h"
#include "scene/Scene.h"
#include "world/DebugColor.h"

#include "OrvLua/Object.h"
#include "OrvMath/Matrix.h"

#include <cmath>
#include <string>

namespace OrvEngine {

using ObjectSubscribe::Argument;
using ObjectSubscribe::Arguments;

namespace {

constexpr int pointer_button = 600;
constexpr int shift_key = 0x10;
constexpr float pick_limit = 9999.0f;
// pick takes a hit 20 to 30 units from the position as the ring and a nearer one as the centre;
// draw_gizmo draws its two bright circles from the same constants.
constexpr float ring_inner = 20.0f;
constexpr float ring_outer = 30.000002f;
// An eighth of full_turn, 6.283 / 8 = 0.785375: the direction in which the scale handle lies from
// the object.
constexpr float scale_turn = 0.785375f;
constexpr float full_turn = 6.283f;
const Vector3 up(0.0f, 1.0f, 0.0f);

// Read through; a gizmo without a transform sits at the origin.
Vector3 shared_zero;

// The plane's last term is the negated height, so a point at y = 3 gives the plane y - 3 = 0.
OrvMath::Plane horizontal_through(const Vector3& point) { return OrvMath::Plane(up, -point.y); }

}  // namespace

EditableObjectComponent::EditableObjectComponent()
    : position_reference(&shared_zero),
      local_position_reference(&shared_zero),
      uniform_scale_reference(&private_scale),
      angle_reference(&shared_zero) {}

bool EditableObjectComponent::configure(OrvLua::Object&) {
    gizmo.layers[0] = message_id("tools");
    gizmo.layers[1] = gizmo.layers[2] = gizmo.layers[3] = 0;
    // Pool entries never move: the pointer holds for the component's life.
    gizmo.set_render_callback([this](DrawPass*) { draw_gizmo(); });
    if (owner && owner->object_template && owner->object_template->table && owner->table) {
        OrvLua::Object function = owner->object_template->table->get("on_edit");
        if (function.is_function()) {
            // This copy of the shared pointer keeps the table alive while the script runs, even if
            // the owner lets go of it.
            const std::shared_ptr<OrvLua::Object> self = owner->table;
            OrvLua::Object answer = function.call(self->borrow());
            if (answer.is_valid()) {
                // The text is searched for single letters: "xy" leaves the z arrow off. A valid
                // answer that is not a string turns on all three arrows and no bars, and an
                // invalid one leaves the handles at their defaults.
                const std::string text = answer.is_string() ? answer.to_string() : std::string("xyz");
                x_handle = text.find('x') != std::string::npos;
                y_handle = text.find('y') != std::string::npos;
                z_handle = text.find('z') != std::string::npos;
                const bool bars = text.find("resize") != std::string::npos;
                // The four bars go on or off together, which is why draw_gizmo needs to test only
                // the first.
                for (bool& bar : resize_bars)
                    bar = bars;
            }
        }
    }
    return true;
}

void EditableObjectComponent::relink() {
    // Every pointer goes back to its fallback first, so a message that nobody answers cannot leave
    // one aimed at the storage of a component that has gone.
    local_position_reference = &shared_zero;
    position_reference = &shared_zero;
    uniform_scale_reference = &private_scale;
    angle_reference = &shared_zero;
    if (owner == nullptr)
        return;
    if (Vector3* v = owner->send_vector3_ptr(message_id("get_local_position")))
        local_position_reference = v;
    if (Vector3* v = owner->send_vector3_ptr(message_id("get_position")))
        position_reference = v;
    {
        Arguments frame;
        owner->send_frame(message_id("get_local_uniform_scale"), frame);
        if (auto* f = static_cast<float*>(ObjectSubscribe::read_pointer(frame.result)))
            uniform_scale_reference = f;
    }
    if (Vector3* v = owner->send_vector3_ptr(message_id("get_local_angle")))
        angle_reference = v;
}

OrvMath::AxisAlignedBox EditableObjectComponent::bounding_box() const {
    OrvMath::AxisAlignedBox box;
    if (owner)
        owner->send_bounds(message_id("get_bounding_box"), box);
    return box;
}

bool EditableObjectComponent::pick(const OrvMath::Ray& ray, OrvMath::IntersectResult* result) {
    if (owner == nullptr || owner->scene == nullptr)
        return false;
    OrvMath::IntersectResult spare;
    OrvMath::IntersectResult& out = result ? *result : spare;
    const Vector3 p = *position_reference;
    const float s = *uniform_scale_reference;
    grabbed = none;
    // The state at the press goes into the undo record when the button is released; the angle also
    // gives draw_gizmo the line that marks where a turn began.
    position_at_pick = p;
    angle_at_pick = *angle_reference;
    uniform_scale_at_pick = s;

    OrvMath::IntersectResult plane_hit;
    // The ring and the centre are tested first and return at once. The arrows, bars and scale
    // handle therefore count only when the ray misses this plane or meets it more than 30 units
    // from the position.
    if (ray.intersect_plane(horizontal_through(p), &plane_hit)) {
        out.distance = plane_hit.distance;
        const Vector3 h = ray.point_at(plane_hit.distance);
        const float r = OrvMath::length(h - p);
        if (r >= ring_inner && r <= ring_outer) {
            drag_plane = horizontal_through(p);
            grabbed = ring;
            grab_point = h;
            angle_at_grab = *angle_reference;
            // The tangent points the way in which the angle falls. For a grab on the +x side,
            // (1,0,0) x (0,1,0) = (0,0,1), and drag subtracts movement along it.
            ring_tangent = OrvMath::cross(OrvMath::normalize(h - p), up);
            return true;
        }
        if (r < ring_inner) {
            grab_point = h;
            grabbed = centre;
            return true;
        }
    }

    const Vector3 axes[3] = {Vector3(1, 0, 0), Vector3(0, 1, 0), Vector3(0, 0, 1)};
    const bool active[3] = {x_handle, y_handle, z_handle};
    for (int i = 0; i < 3; ++i) {
        if (!active[i])
            continue;
        // The box is 50 long and 10 thick, centred 75 units out, so it spans 50 to 100 along its
        // axis, the same stretch that draw_gizmo gives the x and z arrows.
        const Vector3 size = axes[i] * 40.0f + Vector3(10.0f, 10.0f, 10.0f);
        float t = 0.0f;
        if (!ray.intersect_box(OrvMath::AxisAlignedBox::from_center_size(p + axes[i] * 75.0f, size), t))
            continue;
        const Vector3 hit = ray.point_at(t);
        // Points on a horizontal plane share one height, so the y arrow needs an upright plane,
        // here the one facing z, for the pointer to yield any vertical movement.
        drag_plane = i == 1 ? OrvMath::Plane(Vector3(0, 0, 1), -hit.z) : horizontal_through(hit);
        grab_point = hit;
        local_position_at_grab = *local_position_reference;
        // The enumerators follow the axis order, so i = 2 gives 3, z_arrow. The loop goes on after
        // a hit, and a later hit replaces this one.
        grabbed = x_arrow + i;
        out.distance = t;
    }

    const OrvMath::AxisAlignedBox b = bounding_box();
    const Vector3 extent = b.max - b.min;
    size_at_grab = extent;
    // The bounding box is taken as relative to the object's position. Each bar is 20 wide and
    // centred 20 outside its side, which leaves a gap of 10; the order is min x, max x, min z, max
    // z, and on_transform_resize receives the same index.
    const Vector3 centres[4] = {p + Vector3(b.min.x - 20.0f, 0, 0), p + Vector3(b.max.x + 20.0f, 0, 0),
                                p + Vector3(0, 0, b.min.z - 20.0f), p + Vector3(0, 0, b.max.z + 20.0f)};
    const Vector3 sizes[4] = {Vector3(20, 1, extent.z), Vector3(20, 1, extent.z), Vector3(extent.x, 1, 20),
                              Vector3(extent.x, 1, 20)};
    for (int i = 0; i < 4; ++i) {
        if (!resize_bars[i])
            continue;
        float t = 0.0f;
        if (!ray.intersect_box(OrvMath::AxisAlignedBox::from_center_size(centres[i], sizes[i]), t))
            continue;
        const Vector3 hit = ray.point_at(t);
        drag_plane = horizontal_through(hit);
        grab_point = hit;
        local_position_at_grab = *local_position_reference;
        grabbed = first_bar + i;
        out.distance = t;
        break;
    }

    // The factors apply from left to right: move out by 60 times the scale, turn an eighth about
    // y, then move to the object. Only the distance depends on the scale; the handle's box keeps
    // its size.
    const Matrix handle_space =
        OrvMath::translation(0.0f, 0.0f, -60.0f * s) * OrvMath::rotation_axis(up, scale_turn) * OrvMath::translation(p);
    Matrix inverse;
    if (OrvMath::inverse(inverse, handle_space)) {
        // The handle space only turns and moves, so lengths survive the inverse, and the t found
        // with the local ray is also valid on the world ray.
        const OrvMath::Ray local(OrvMath::transform_coord(ray.origin, inverse),
                                 OrvMath::transform_normal(ray.direction, inverse));
        float t = 0.0f;
        if (local.intersect_box(OrvMath::AxisAlignedBox(Vector3(-5, -10, -5), Vector3(5, 10, 5)), t)) {
            const Vector3 hit = ray.point_at(t);
            drag_plane = horizontal_through(hit);
            grab_point = hit;
            local_position_at_grab = *local_position_reference;
            uniform_scale_at_grab = s;
            grabbed = scale_handle;
            out.distance = t;
        }
    }
    return grabbed != none;
}

void EditableObjectComponent::drag() {
    Scene* scene = owner ? as_scene(owner->scene) : nullptr;
    if (scene == nullptr)
        return;
    // With the scene's input off the button counts as released, so update has to switch input on
    // again before it calls this, or the grab would end one step after the press.
    if (!(scene->is_enabled() && (scene->step_state(pointer_button) & InputSubscriber::step_down))) {
        // The record holds the values from the press, so undoing returns to them. A bar drag
        // leaves no transform record, nor does an object that gave no local position.
        if (dragged && grabbed < first_bar && local_position_reference != &shared_zero) {
            UndoRecord record;
            record.kind = UndoRecord::transformed;
            record.uid = owner->uid;
            record.position = position_at_pick;
            record.angle[0] = angle_at_pick.x;
            record.angle[1] = angle_at_pick.y;
            record.angle[2] = angle_at_pick.z;
            record.scale[0] = record.scale[1] = record.scale[2] = 1.0f;
            record.uniform_scale = uniform_scale_at_pick;
            scene->record_undo(record);
        }
        dragged = false;
        grabbed = none;
        return;
    }
    if (grabbed == none)
        return;
    dragged = true;
    OrvMath::IntersectResult meet;
    // A ray that misses the drag plane changes nothing in this step; the grab stays and goes on
    // once the ray meets the plane again.
    if (!scene->pointer_ray.intersect_plane(drag_plane, &meet))
        return;
    const Vector3 q = scene->pointer_ray.point_at(meet.distance);
    const Vector3 moved = q - grab_point;
    const Vector3 p = *position_reference;

    if (grabbed >= first_bar) {
        const int bar = grabbed - first_bar;
        const OrvMath::AxisAlignedBox b = bounding_box();
        const Vector3 current = b.max - b.min;
        // The script gets only the part of the movement that the box has not yet followed. Bar 1
        // grabbed at size 100 and pulled by 5 sends 100 + 5 - 100 = 5; once the box measures 105
        // it sends 0. For bars 0 and 2 outward is negative: moved = -5 sends -5 at size 100 and
        // 105 - 5 - 100 = 0 at 105.
        const Vector3 v = bar == 1 || bar == 3 ? size_at_grab + moved - current : current + moved - size_at_grab;
        if (owner->object_template && owner->object_template->table && owner->table) {
            OrvLua::Object function = owner->object_template->table->get("on_transform_resize");
            if (function.is_function()) {
                const std::shared_ptr<OrvLua::Object> self = owner->table;
                function.call(self->borrow(), bar, v.x, v.y, v.z);
            }
        }
        return;
    }
    switch (grabbed) {
        case scale_handle: {
            // Only the movement along the line from the object to the handle counts, and 60 units
            // of it make 1.0 of scale: a grab at 1.0 pulled outward by 30 gives 1.5.
            const Vector3 toward = OrvMath::normalize(OrvMath::transform_coord(
                Vector3(0.0f, 0.0f, -60.0f * *uniform_scale_reference), OrvMath::rotation_axis(up, scale_turn)));
            *uniform_scale_reference = uniform_scale_at_grab + OrvMath::dot(moved, toward) / 60.0f;
            break;
        }
        case ring: {
            // One unit along the tangent turns the object by 0.05 radians, so 10 units against it
            // add 0.5.
            const float a = angle_at_grab.y - 0.05f * OrvMath::dot(moved, ring_tangent);
            if (scene->is_key_down(shift_key)) {
                // With shift held the angle snaps to eighths of a turn, cut towards zero: 1.0 /
                // 6.283 * 8 = 1.27 gives k = 1 and the angle 0.785375.
                const float k = std::trunc(a / full_turn * 8.0f);
                // Leaving here keeps the old grab point, so small movements add up until they
                // reach another eighth.
                if (k == std::trunc(angle_reference->y / full_turn * 8.0f))
                    return;
                angle_reference->y = k * 0.125f * full_turn;
            } else {
                angle_reference->y = a;
            }
            // Each turn starts afresh from the current point, because the tangent changes along
            // the ring. The arrows instead measure the whole way from the press.
            angle_at_grab = *angle_reference;
            grab_point = q;
            ring_tangent = OrvMath::cross(OrvMath::normalize(q - p), up);
            break;
        }
        case centre: {
            // The object goes to the pointer's own x and z, without the offset of the grab, and
            // its height is what the scene's intersect returns for that point.
            const Vector3 w = scene->pointer_point;
            owner->send_set_vector3(message_id("set_position"), Vector3(w.x, scene->intersect(w), w.z), false);
            break;
        }
        case x_arrow:
            // The start position plus the whole movement is sent each time, so rounding does not
            // build up over a long drag; the other two components stay as they were at the grab.
            owner->send_set_vector3(message_id("set_position"), local_position_at_grab + Vector3(moved.x, 0, 0), false);
            break;
        case y_arrow:
            owner->send_set_vector3(message_id("set_position"), local_position_at_grab + Vector3(0, moved.y, 0), false);
            break;
        case z_arrow:
            owner->send_set_vector3(message_id("set_position"), local_position_at_grab + Vector3(0, 0, moved.z), false);
            break;
        default:
            break;
    }
}

MediaRenderer* EditableObjectComponent::media_renderer() const {
    const auto* own = static_cast<const EditableObjectSubsystem*>(subsystem);
    return own ? own->context->media_renderer : nullptr;
}

void EditableObjectComponent::draw_gizmo() {
    MediaRenderer* media = media_renderer();
    // A full canvas stack: nothing pushed, so nothing drawn or popped.
    if (media == nullptr || media->canvases.size() >= MediaRenderer::max_canvases)
        return;
    // The colour, texture and transformation set below belong to this canvas and go with the pop
    // at the end, so a return added in between would have to pop as well.
    media->push();
    OrvRenderer::IntermediateRendererConnector* immediate = media->get_immediate();
    const float alpha = media->top().blend_alpha;
    set_debug_color(*media, 1, 1, 1, alpha);
    if (immediate)
        immediate->set_texture(nullptr);
    media->top().texture_id = 0;
    // From here on coordinates are relative to the object, which is why the circles are centred on
    // 0, 0, 0 and the box limits are used without the position.
    media->add_transformation(OrvMath::translation(*position_reference));
    if (immediate) {
        set_debug_color(*media, 1, 1, 0, alpha);
        immediate->draw_circle(0, 0, 0, ring_inner);
        immediate->draw_circle(0, 0, 0, ring_outer);
        set_debug_color(*media, 0.3f, 0.3f, 0, alpha);
        immediate->draw_circle(0, 0, 0, 21.0f);
        immediate->draw_circle(0, 0, 0, 29.000002f);
        if (grabbed == ring) {
            set_debug_color(*media, 1, 1, 0, alpha);
            // Two lines across the ring show the turn so far, from the angle at the press to the
            // current one. The negated sine makes a growing angle run from +x towards -z.
            for (float a : {angle_at_pick.y, angle_reference->y})
                immediate->draw_line(20.0f * std::cos(a), 0, -20.0f * std::sin(a), 30.0f * std::cos(a), 0,
                                     -30.0f * std::sin(a));
        }
        if (x_handle) {
            set_debug_color(*media, 1, 0, 0, alpha);
            immediate->draw_line_flat(50, 0, 0, 10, 100, 0, 0, 5, 0, 0);
        }
        if (y_handle)
            set_debug_color(*media, 0, 1, 0, alpha);
        if (z_handle) {
            set_debug_color(*media, 0, 0, 1, alpha);
            immediate->draw_line_flat(0, 0, 50, 10, 0, 0, 100, 5, 0, 0);
        }
        if (resize_bars[0]) {
            const OrvMath::AxisAlignedBox b = bounding_box();
            set_debug_color(*media, 1, 0, 1, alpha);
            const float cx = (b.min.x + b.max.x) * 0.5f;
            const float cz = (b.min.z + b.max.z) * 0.5f;
            const float along_z = 0.8f * (b.max.z - b.min.z);
            const float along_x = 0.8f * (b.max.x - b.min.x);
            immediate->draw_cube(b.min.x - 20.0f, 0, cz, 20, 1, along_z);
            immediate->draw_cube(b.max.x + 20.0f, 0, cz, 20, 1, along_z);
            immediate->draw_cube(cx, 0, b.min.z - 20.0f, along_x, 1, 20);
            immediate->draw_cube(cx, 0, b.max.z + 20.0f, along_x, 1, 20);
        }
    }
    media->pop();
}

// --- Subsystem ---

void EditableObjectSubsystem::update(SubsystemState* state) {
    Scene* scene = state ? state->scene : nullptr;
    if (scene == nullptr)
        return;
    // Drags every live gizmo of this scene, including those that were not grabbed, which return
    // early.
    const auto step = [this, state] { pool.for_each_live(state->key, [](EditableObjectComponent& c) { c.drag(); }); };
    if (scene->is_enabled() && (scene->step_state(pointer_button) & InputSubscriber::step_pressed)) {
        const OrvMath::Ray ray = scene->pointer_ray;
        OrvMath::IntersectResult result;
        // Hits at this distance or beyond do not take the press away from the scene.
        float best = pick_limit;
        bool counted = false;
        pool.for_each_live(state->key, [&](EditableObjectComponent& c) {
            // pick stands first in the condition because it must run on every gizmo: it also
            // clears the handle left from an earlier press. The distance decides only whether the
            // press counts as used, not which gizmos stay grabbed.
            if (c.pick(ray, &result) && result.distance < best) {
                best = result.distance;
                counted = true;
            }
        });
        if (counted) {
            press_consumed = true;
            // The first drag has to come before input goes off, since drag would read disabled
            // input as a release and drop the new grab.
            step();
            scene->set_enabled(false);
        } else {
            step();
        }
        return;
    }
    // Input comes back before the step, so a button that is still held is seen as held and the
    // drag goes on.
    if (press_consumed) {
        scene->set_enabled(true);
        press_consumed = false;
    }
    step();
}

void EditableObjectSubsystem::render(SubsystemState* state) {
    if (state == nullptr || context->render_pipeline == nullptr)
        return;
    pool.for_each_live(state->key,
                       [this](EditableObjectComponent& c) { context->render_pipeline->add_to_layers(c.gizmo, 0); });
}

}  // namespace OrvEngine
