// The geometry of the built-in models "Sphere@Model", "Plane@Model" and
// "Sprite@Model", filled into the empty models the "Model" loader makes.
// Each builder fills the model's first part once (MeshModel::set_mesh_data).
#pragma once

#include <cstdint>

namespace OrvEngine {

class MeshModel;
class ResourceFactory;

// Requests "Sphere@Model" (detail 2), "Plane@Model" (100 × 100) and
// "Sprite@Model" (1 × 1) persistent and fills each that the factory answers;
// a factory without the "Model" loader (the server's) answers none.
void build_builtin_models(ResourceFactory& factory);

// A UV sphere of radius 100 about the origin: 8 × detail segments and rings.
void build_sphere_model(MeshModel* model, std::uint32_t detail);
// A horizontal rectangle (y = 0) centred on the origin, facing +y.
void build_plane_model(MeshModel* model, float width, float depth);
// An upright rectangle (z = 0) from the origin to (width, height), facing +z.
void build_sprite_model(MeshModel* model, float width, float height);

}  // namespace OrvEngine
