// The editing gizmo ("edit", Client only): handles on an object for the
// pointer to turn it about y (the ring), move it over the ground (the
// centre), move it along x, y or z (the arrows), resize it through the
// template's "on_transform_resize" (four bars at its bounding box) and change
// its uniform scale (an undrawn handle). The template's "on_edit" chooses the
// handles once, at creation.
//
// A press of the pointer button (key 600) with the scene's input flag set
// runs `pick` on every gizmo of the scene; each one under the pointer grabs
// its own handle, and the scene's own input queries then report nothing until
// the next editing update. While the button is held every grabbed gizmo
// follows the pointer ray on its drag plane (`drag`); the release of a moved,
// turned or scaled object leaves one transform entry on the scene's undo list.
// All geometry is in world axes around the object's world position. The
// gizmo is drawn through the media renderer from the layer "tools". Main
// thread only.
#pragma once

#include "draw/Renderable.h"
#include "object/ObjectBasicSubsystem.h"
#include "object/ObjectPool.h"

#include "OrvMath/Geometry.h"
#include "OrvMath/Vector.h"

namespace OrvEngine {

class MediaRenderer;

class EditableObjectComponent : public ObjectPoolEntry {
public:
    enum Handle : int {
        none = 0,
        x_arrow = 1,
        y_arrow = 2,
        z_arrow = 3,
        scale_handle = 4,
        ring = 5,
        centre = 8,
        first_bar = 10,  // bars 0 to 3: 10 to 13
    };

    EditableObjectComponent();

    // The gizmo renderable in "tools"; the handles from "on_edit"; always true.
    bool configure(OrvLua::Object& arguments) override;
    void relink() override;
    // The walk reads its renderables by address.
    bool drawn_by_address() const override { return true; }

    // True when a handle was grabbed; the result's distance is its entry
    // distance along the ray.
    bool pick(const OrvMath::Ray& ray, OrvMath::IntersectResult* result);
    // The per-scene step: follows the pointer while the button is held.
    void drag();
    void update() { drag(); }
    void draw_gizmo();

    Vector3* position_reference;
    Vector3* local_position_reference;
    float* uniform_scale_reference;
    Vector3* angle_reference;
    Vector3 local_position_at_grab;
    float uniform_scale_at_grab = 0.0f;
    Vector3 position_at_pick;
    Vector3 angle_at_pick;
    float uniform_scale_at_pick = 0.0f;
    Vector3 angle_at_grab;
    Vector3 ring_tangent;
    Vector3 grab_point;
    OrvMath::Plane drag_plane{Vector3(0.0f, 1.0f, 0.0f), 0.0f};
    Vector3 size_at_grab;
    int grabbed = none;
    bool dragged = false;
    bool x_handle = true;
    bool y_handle = true;
    bool z_handle = true;
    bool resize_bars[4] = {false, false, false, false};
    Renderable gizmo;

private:
    OrvMath::AxisAlignedBox bounding_box() const;
    MediaRenderer* media_renderer() const;
    float private_scale = 0.0f;
};

class EditableObjectSubsystem : public ObjectBasicRenderSubsystem<EditableObjectComponent> {
public:
    EditableObjectSubsystem() { subscribes_on_create = false; }

    // A press picks on every gizmo of the scene, then every gizmo drags.
    void update(SubsystemState* state) override;
    // Every gizmo renderable to the pipeline's layers (mode 0).
    void render(SubsystemState* state) override;
    void render_shadow(SubsystemState* state) override { render(state); }
    void render_overlay(SubsystemState*) override {}

    bool press_consumed = false;
};

}  // namespace OrvEngine
