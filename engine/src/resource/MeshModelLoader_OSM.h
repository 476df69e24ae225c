// Mesh models that come from no model file. Registered twice: under the type
// name "Model", where a request for "<name>@Model" gets an empty model (one
// empty mesh, one part) for code to fill (the built-in models), and under the
// extension "osm", whose files are not read: they give a unit wire cube (the
// collision component's outline, "test.osm"). Nothing here can fail.
#pragma once

#include "resource/MeshModelLoader.h"

namespace OrvEngine {

class MeshModelLoader_OSM : public MeshModelLoader {
public:
    using MeshModelLoader::MeshModelLoader;

    bool opens_as_stream() const override { return true; }
    // The wire cube; file and options are not looked at.
    std::shared_ptr<Resource> load(OrvFS::File& file, const ResourceOptions& options) override;
    // A new model after the empty-part step.
    std::shared_ptr<Resource> load_by_name(const ResourceOptions& options) override;
    // Fills the model the factory made for an "osm" file with the wire cube.
    bool load_into(Resource* resource, OrvFS::File& file, const ResourceOptions& options) override;
    // The empty-part step on the model made by create_resource; true.
    bool init_resource(Resource* resource, const ResourceOptions& options) override;

    // One empty mesh with the standard layout, and a default part over it
    // with the range (0, 0) and no textures.
    void add_empty_part(MeshModel& model) const;
    // Eight corners at ±0.5 (normals the same triples), 24 indices of the
    // 12 edges, one line-list part.
    void fill_wire_cube(MeshModel& model) const;
};

}  // namespace OrvEngine
