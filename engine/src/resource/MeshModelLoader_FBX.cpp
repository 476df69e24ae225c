/*
 * Turns an imported FBX scene into one renderer mesh per source mesh and one part per material
 * range. build_model does this for the three ways in: load fills a new model, load_async fills a
 * scratch model on a worker and moves its contents over in the completion, and reload fills a
 * fresh model that the existing one takes over. Buffers are built inside build_model, except on
 * the asynchronous path, where the completion builds them before the users are told.
 */
#include "resource/MeshModelLoader_FBX.h"

#include "core/ThreadPool.h"
#include "resource/MeshModel.h"
#include "resource/ResourceFactory.h"
#include "resource/Texture.h"

#include "OrvRenderer/MeshConnector.h"

#include <algorithm>

namespace OrvEngine {

namespace {

OrvRenderer::TextureConnector* texture_of(ResourceFactory* factory, const std::string& name) {
    if (!factory || name.empty())
        return nullptr;
    auto* texture = dynamic_cast<Texture*>(factory->get_resource(name, ResourceOptions()));
    // A resource of another type and a Texture whose connector is null both count as missing, so
    // build_model then asks for the default.
    return texture ? texture->texture : nullptr;
}

}  // namespace

MeshModelLoader_FBX::MeshModelLoader_FBX(std::shared_ptr<Renderer> renderer_, const FbxLibrary& library_)
    : MeshModelLoader(std::move(renderer_)), library(library_) {}

bool MeshModelLoader_FBX::build_model(MeshModel& model, const OrvFS::File& file) {
    return build_model(model, file, true);
}

bool MeshModelLoader_FBX::build_model(MeshModel& model, const OrvFS::File& file, bool build_now) {
    FbxImportedModel imported;
    std::mutex& lock = shared_lock ? *shared_lock : own_lock;
    // Nothing has been written to the model yet, which keeps it untouched on failure.
    if (!import_fbx_model(library, lock, file, imported))
        return false;
    for (FbxImportedMaterial& material : imported.materials)
        model.materials.push_back(
            {0.0f, std::move(material.texture), std::move(material.second_name), std::move(material.third_name)});
    for (const FbxImportedMesh& source : imported.meshes) {
        OrvRenderer::MeshConnector* mesh = new_mesh();
        if (mesh) {
            // One count serves all the vertex arrays, so an array that is not empty has to cover
            // vertex_count vertices; an empty one is not appended.
            const int n = static_cast<int>(source.vertex_count);
            if (!source.positions.empty())
                mesh->append_positions(source.positions.data(), n);
            if (!source.normals.empty())
                mesh->append_normals(source.normals.data(), n);
            if (!source.texcoords.empty())
                mesh->append_texcoords(source.texcoords.data(), n);
            if (!source.transform_indices.empty())
                mesh->append_bytes(source.transform_indices.data(), n);
            if (!source.indices.empty())
                mesh->set_indices32(source.indices.data(), static_cast<int>(source.indices.size()));
            if (build_now)
                mesh->build_buffers();
            mesh->compute_bounds();
            // The list decides which meshes are released and get buffers, so a mesh may stand in
            // it only once.
            if (std::find(model.meshes.begin(), model.meshes.end(), mesh) == model.meshes.end())
                model.meshes.push_back(mesh);
        }
        for (const FbxImportedPart& range : source.parts) {
            Renderable part;
            // Without a renderer mesh the part is still added with a null mesh, so the parts match
            // the file's ranges either way.
            part.draw.mesh = mesh;
            part.material_index = range.material_index;
            OrvRenderer::TextureConnector* texture = texture_of(factory, range.texture);
            OrvRenderer::TextureConnector* effect = texture_of(factory, range.effect);
            // The defaults stand in for a name the factory cannot answer too.
            if (!texture)
                texture = texture_of(factory, kFbxDefaultTexture);
            if (!effect)
                effect = texture_of(factory, kFbxDefaultEffect);
            part.draw.texture0 = texture;
            part.draw.texture1 = effect;
            part.set_index_range(range.first_index, range.index_count);
            model.parts.push_back(part);
        }
    }
    model.compute_box();
    return true;
}

std::shared_ptr<Resource> MeshModelLoader_FBX::load(OrvFS::File& file, const ResourceOptions&) {
    std::shared_ptr<MeshModel> model = new_model();
    if (!build_model(*model, file))
        return {};
    return model;
}

std::shared_ptr<Resource> MeshModelLoader_FBX::load_async(OrvFS::File& file, const ResourceOptions&) {
    std::shared_ptr<MeshModel> model = new_model();
    // The worker reads through this held file and not through the caller's reference; an empty
    // holder counts as a failed import.
    std::shared_ptr<OrvFS::File> held = hold_file(file);
    // The worker fills a model of its own: the one handed out may be shown
    // (its parts copied) on the main thread meanwhile.
    std::shared_ptr<MeshModel> scratch = new_model();
    auto imported = std::make_shared<bool>(false);
    ResourceFactory* owner = factory;
    ThreadPool::instance()->add_task(
        [this, scratch, held, imported] { *imported = held && build_model(*scratch, *held, false); },
        [model, scratch, held, imported, owner](const TaskResult&) mutable {
            held.reset();
            // After a failed import the scratch lists are empty, so this and the moves below leave
            // the model without parts.
            for (OrvRenderer::MeshConnector* mesh : scratch->meshes)
                mesh->build_buffers();
            model->materials = std::move(scratch->materials);
            model->parts = std::move(scratch->parts);
            model->meshes = std::move(scratch->meshes);
            // The meshes now belong to the model; any left in scratch would go back to the
            // renderer when scratch is destroyed.
            scratch->meshes.clear();
            model->compute_box();
            // Users that joined during loading get their parts before the finishing step, which
            // may free a model nobody shows.
            model->notify_users();
            if (*imported && owner) {
                owner->finish_load(model.get());
                return;
            }
            // Ready and empty, but written nowhere: a converted file of
            // the empty model would serve every later request.
            model->state = ResourceState::Ready;
            model->on_loaded();
        });
    return model;
}

bool MeshModelLoader_FBX::reload(Resource* resource, OrvFS::File& file) {
    auto* model = dynamic_cast<MeshModel*>(resource);
    if (!model)
        return false;
    std::shared_ptr<MeshModel> fresh = new_model();
    if (!build_model(*fresh, file))
        return true;
    // take_over's unload would tell the users once more, about an empty model.
    std::vector<ModelInstance*> users = std::move(model->users);
    // take_over runs unload, which notifies whoever is listed, so the list has to be empty until
    // the new data is in place.
    model->users.clear();
    model->take_over(*fresh);
    model->users = std::move(users);
    model->compute_box();
    model->notify_users();
    return true;
}

}  // namespace OrvEngine
