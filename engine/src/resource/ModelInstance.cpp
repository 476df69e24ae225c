/*
 * Keeps a placed copy of a model's parts in step with the model and with the instance's own
 * matrices, material and textures. The parts hold raw pointers into the instance, so each path
 * that replaces them (copying, set_model, rebuild) links them again. The entry in the model's user
 * list follows the model pointer: it is added when the pointer is set and given up through
 * remove_user when the pointer changes or the instance dies. Leaving may free the old model, so it
 * comes last.
 */
#include "resource/ModelInstance.h"

#include "core/IdentityMatrix.h"
#include "resource/MeshModel.h"
#include "resource/Texture.h"
#include "resource/animation/Armature.h"

#include "OrvRenderer/MeshConnector.h"

#include <algorithm>
#include <limits>

namespace OrvEngine {

ModelInstance::ModelInstance() : palette(&world), parent(shared_identity_matrix()) { material.set_color(1, 1, 1, 1); }

ModelInstance::ModelInstance(const ModelInstance& other) { copy_from(other); }

ModelInstance& ModelInstance::operator=(const ModelInstance& other) {
    if (&other == this)
        return *this;
    MeshModel* old = model;
    copy_from(other);
    // After joining the new model: leaving the old one may free it, and when
    // both are one model this instance stays a user.
    if (old)
        old->remove_user(this);
    return *this;
}

ModelInstance::~ModelInstance() {
    MeshModel* old = model;
    // Cleared before leaving: a forget_model call that arrives during remove_user then returns at
    // once.
    model = nullptr;
    if (old)
        old->remove_user(this);
}

void ModelInstance::copy_from(const ModelInstance& other) {
    world = other.world;
    // A palette at the source's own world, or none, becomes this copy's world; otherwise the copy
    // would go on reading a matrix that dies with the source. A palette from elsewhere, such as an
    // armature's joints, is shared.
    palette = other.palette == &other.world || !other.palette ? &world : other.palette;
    local = other.local;
    parent = other.parent;
    renderables = other.renderables;
    material = other.material;
    armature = other.armature;
    texture0 = other.texture0;
    texture1 = other.texture1;
    layer_id = other.layer_id;
    rebuild_callback = other.rebuild_callback;
    model = other.model;
    if (model)
        model->users.push_back(this);
    link_renderables();
    bind_callbacks(other);
}

void ModelInstance::bind_callbacks(const ModelInstance& source) {
    for (std::size_t i = 0; i < renderables.size() && i < source.renderables.size(); ++i) {
        const Renderable& from = source.renderables[i];
        // A part without a callback gets none here, and an immediate part is left as it was
        // copied.
        if (from.render_callback && !from.immediate)
            renderables[i].bind_render();
    }
}

void ModelInstance::set_model(MeshModel* new_model) {
    MeshModel* old = model;
    model = new_model;
    if (new_model) {
        // Setting the model already shown only copies its parts afresh: no second user entry is
        // made and remove_user is not called.
        if (new_model != old)
            new_model->users.push_back(this);
        renderables = new_model->parts;
        link_renderables();
    } else {
        renderables.clear();
    }
    if (old && old != new_model)
        old->remove_user(this);
}

void ModelInstance::set_model_with_callback(MeshModel* new_model, std::function<void()> callback) {
    rebuild_callback = std::move(callback);
    set_model(new_model);
}

void ModelInstance::rebuild() {
    if (!model)
        return;
    renderables = model->parts;
    link_renderables();
    // The fresh copies carry the model's own layer slots, so the instance's id is put back. Ids
    // given through add_layer are lost unless the rebuild callback adds them again.
    set_layer(layer_id);
    if (rebuild_callback)
        rebuild_callback();
}

void ModelInstance::forget_model(MeshModel* dying) {
    if (model != dying)
        return;
    model = nullptr;
    renderables.clear();
}

void ModelInstance::link_renderables() {
    // Palette, armature and texture links are taken as they are now; a later change to one of them
    // shows only after another call.
    Matrix* matrices = palette ? palette : shared_identity_matrix();
    for (Renderable& r : renderables) {
        r.owner = this;
        r.draw.matrices = matrices;
        r.draw.owner_matrix = armature ? &local : nullptr;
        r.draw.color = material.data();
        // Without an override the part keeps the texture it has. Clearing an override therefore
        // needs the parts copied again, not just linked.
        if (texture0)
            r.draw.texture0 = texture0->texture;
        if (texture1)
            r.draw.texture1 = texture1->texture;
        r.draw.matrix_count = armature ? armature->joint_count : 0;
    }
}

void ModelInstance::set_layer(std::uint32_t id) {
    layer_id = id;
    for (Renderable& r : renderables) {
        r.layers[0] = id;
        r.layers[1] = r.layers[2] = r.layers[3] = 0;
        r.bind_render();
    }
}

void ModelInstance::add_layer(std::uint32_t id) {
    for (Renderable& r : renderables) {
        // Zero marks a free slot, so adding id 0 changes nothing. Adding 7 to {5, 0, 0, 0} gives
        // {5, 7, 0, 0}, and adding it again leaves that as it is.
        if (std::find(std::begin(r.layers), std::end(r.layers), id) != std::end(r.layers))
            continue;
        const auto free_slot = std::find(std::begin(r.layers), std::end(r.layers), 0u);
        if (free_slot != std::end(r.layers))
            *free_slot = id;
    }
}

// add_layer never puts an id into two slots, so the first slot holding it is
// the only one.
void ModelInstance::remove_layer(std::uint32_t id) {
    for (Renderable& r : renderables) {
        const auto slot = std::find(std::begin(r.layers), std::end(r.layers), id);
        if (slot != std::end(r.layers))
            *slot = 0;
    }
}

void ModelInstance::set_parent_matrix(Matrix* new_parent) {
    parent = new_parent ? new_parent : shared_identity_matrix();
    // Worked out once, here: a later change to the local matrix or to the parent's contents
    // reaches world only through another call.
    world = local * *parent;
}

bool ModelInstance::intersect(const OrvMath::Ray& ray, OrvMath::IntersectResult* out) const {
    if (!model || !out)
        return false;
    Matrix inverse;
    // Only the first palette matrix takes part, also when the palette is an armature's joints.
    if (!OrvMath::inverse(inverse, palette ? *palette : Matrix::identity()))
        return false;
    // Distances are in units of the direction, so they hold in both spaces.
    const OrvMath::Ray in_model(OrvMath::transform_coord(ray.origin, inverse),
                                OrvMath::transform_normal(ray.direction, inverse));
    float entry = 0.0f;
    if (!in_model.intersect_box(OrvMath::AxisAlignedBox(model->bounds.min, model->bounds.max), entry))
        return false;
    bool hit = false;
    float nearest = std::numeric_limits<float>::max();
    // Through the box: a miss of every mesh answers the largest distance.
    out->distance = nearest;
    for (const Renderable& r : renderables) {
        if (!r.draw.mesh)
            continue;
        OrvMath::IntersectResult result;
        // The mesh is asked without the part's index range. The comparison is strict, so of
        // several parts at the same distance the first one wins.
        if (r.draw.mesh->intersect_ray(in_model, &result) && result.distance < nearest) {
            nearest = result.distance;
            *out = result;
            hit = true;
        }
    }
    return hit;
}

}  // namespace OrvEngine
