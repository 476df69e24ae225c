// A mesh model placed in the world: copies of the model's renderables,
// pointed at the instance's matrices, material record and texture
// overrides. The instance is one of the model's users while it shows it, so
// a reload or an unload of the model rebuilds it. Main thread only.
//
// Copies show the same model as their source with renderables of their own
// (registered as a further user, callbacks bound to the copy's renderables,
// the palette at the copy's own world matrix when the source's was at its).
#pragma once

#include "draw/MaterialRecord.h"
#include "draw/Renderable.h"

#include "OrvMath/Geometry.h"
#include "OrvMath/Matrix.h"

#include <cstdint>
#include <functional>
#include <vector>

namespace OrvEngine {

class Armature;
class MeshModel;
class Texture;

class ModelInstance {
public:
    ModelInstance();
    ModelInstance(const ModelInstance& other);
    ModelInstance& operator=(const ModelInstance& other);
    // Leaves the model's users (which may free the model).
    ~ModelInstance();

    // Joins the model's users, copies and links its renderables; null (or a
    // new model) leaves the old model's users first. Null clears the renderables.
    void set_model(MeshModel* model);
    void set_model_with_callback(MeshModel* model, std::function<void()> callback);
    // With a model: copies its current renderables again, links them,
    // re-applies the layer id and runs the rebuild callback.
    void rebuild();
    // Points every renderable at this instance's matrices, material and textures.
    void link_renderables();
    // The layer id in every renderable's first slot (the others cleared) and
    // each renderable's callback its own plain mesh draw.
    void set_layer(std::uint32_t layer_id);
    // Into the first free slot of every renderable (nothing when present or full).
    void add_layer(std::uint32_t layer_id);
    void remove_layer(std::uint32_t layer_id);
    // parent := the matrix, or the shared identity for null; world := local × parent.
    void set_parent_matrix(Matrix* parent);
    // The ray (world space) against the model's box, then every renderable's
    // mesh in model space; the nearest hit. False without a model or hit, or
    // for a palette matrix that cannot be inverted; the result is untouched
    // unless the ray meets the box, and a ray through the box that misses
    // every mesh leaves the largest finite float as its distance.
    bool intersect(const OrvMath::Ray& ray, OrvMath::IntersectResult* out) const;
    // Called by a model that dies while this instance still shows it.
    void forget_model(MeshModel* dying);

    Matrix world = Matrix::identity();
    Matrix* palette = nullptr;  // the matrices the renderables use: &world, or an armature's joints
    Matrix local = Matrix::identity();
    Matrix* parent = nullptr;  // the shared identity matrix by default
    MeshModel* model = nullptr;
    std::vector<Renderable> renderables;
    MaterialRecord material;  // colour (1, 1, 1, 1)
    Armature* armature = nullptr;
    Texture* texture0 = nullptr;  // overrides of the parts' textures
    Texture* texture1 = nullptr;
    std::uint32_t layer_id = 0;
    std::function<void()> rebuild_callback;

private:
    void copy_from(const ModelInstance& other);
    void bind_callbacks(const ModelInstance& source);
};

}  // namespace OrvEngine
