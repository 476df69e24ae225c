// Mesh models from FBX files: the import step reads the file's meshes and
// materials through the FBX library under the shared FBX lock; this loader
// turns the copies into renderer meshes, one part per material range and the
// model's material list, and requests the textures the parts name. Loads run
// on the calling thread, or (registered asynchronous) the import and the
// mesh filling on a pool worker and the buffers on the main thread.
#pragma once

#include "resource/FbxImport.h"
#include "resource/MeshModelLoader.h"

namespace OrvEngine {

class MeshModelLoader_FBX : public MeshModelLoader {
public:
    explicit MeshModelLoader_FBX(std::shared_ptr<Renderer> renderer,
                                 const FbxLibrary& library = FbxLibrary::standard());

    // The model is made by load, so a file that is no FBX scene registers nothing.
    bool creates_resource_first() const override { return false; }
    // A new model, or nothing when the scene cannot be read.
    std::shared_ptr<Resource> load(OrvFS::File& file, const ResourceOptions& options) override;
    std::shared_ptr<Resource> load_by_name(const ResourceOptions&) override { return {}; }
    // A new model, still Loading; the completion on the main thread builds
    // the buffers, tells the users and finishes it. A file that cannot be
    // read gives a Ready model without parts, and no converted file.
    std::shared_ptr<Resource> load_async(OrvFS::File& file, const ResourceOptions& options) override;
    // The model takes over a fresh load's data and its users are told once;
    // true also when the file cannot be read (the model then keeps its data).
    bool reload(Resource* resource, OrvFS::File& file) override;

    // Imports the file into `model`; false (model untouched) when it cannot.
    bool build_model(MeshModel& model, const OrvFS::File& file);

private:
    // build_now false leaves the meshes' buffers to the caller (a worker
    // cannot upload them).
    bool build_model(MeshModel& model, const OrvFS::File& file, bool build_now);

    const FbxLibrary& library;
    std::mutex own_lock;  // used when the factory gave no shared FBX lock
};

}  // namespace OrvEngine
