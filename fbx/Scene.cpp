/*
 * Loads an FBX file into the scene's model and armature. Both entry points end in load, which
 * parses the bytes into a document, builds a temporary FBX scene from it and lets walk hand out
 * the nodes. The flags for skipping models and bones are read during that walk, so they have to be
 * set before the load. A load that returns false has reported its reason.
 */
#include "Scene.h"

#include "OrvOs/Report.h"
#include "fbxsdk/FbxDocument.h"
#include "fbxsdk/FbxScene.h"

#include <fstream>
#include <vector>

namespace OrvFbx {

namespace {

void report(const std::string& name, const std::string& error) {
    OrvOs::report_format("fbx: %s: %s\n", name.c_str(), error.c_str());
}

}  // namespace

void Scene::skip_models() { models_skipped = true; }

bool Scene::load_from_memory(const void* data, std::uint32_t size, const char* name) {
    return load(data, size, name ? name : "");
}

bool Scene::load_from_file(const char* path) {
    const std::string name = path ? path : "";
    std::ifstream file(name, std::ios::binary | std::ios::ate);
    if (!file) {
        report(name, "cannot open the file");
        return false;
    }
    const std::streamoff size = file.tellg();
    // tellg gives -1 when it fails, so the sign is tested before the cast to unsigned.
    if (size < 0 || static_cast<std::uint64_t>(size) > kMaxFileBytes) {
        report(name, "file is larger than 1 GiB");
        return false;
    }
    std::vector<char> bytes(static_cast<std::size_t>(size));
    file.seekg(0);
    if (!file.read(bytes.data(), size)) {
        report(name, "cannot read the file");
        return false;
    }
    return load(bytes.data(), bytes.size(), name);
}

bool Scene::load(const void* data, std::size_t size, const std::string& name) {
    // The old records go before parsing, so a failure from here on leaves the scene empty, while a
    // file that could not be read leaves the previous load in place.
    model.clear();
    armature.clear();
    OrvFbxSdk::Document document;
    std::string error;
    if (!OrvFbxSdk::read_document(data, size, document, error)) {
        report(name, error);
        return false;
    }
    OrvFbxSdk::Scene fbx;
    if (!OrvFbxSdk::build_scene(document, fbx, error)) {
        report(name, error);
        return false;
    }
    const std::uint32_t version = document.version;
    document = {};
    scene_log.set_name(models_skipped ? name + "-nomodel" : name);
    scene_log.line("fbx 2016.1.2");
    // Version 7400 is logged as 7, 4, 0.
    scene_log.line("loading fbx " + std::to_string(version / 1000) + ", " + std::to_string(version / 100 % 10) + ", " +
                   std::to_string(version % 100));
    scene_log.line("starting parse... " + name);

    fbx_scene = &fbx;
    fbx.triangulate();
    static const char* const kAxes[] = {"up is x axis ", "up is y axis ", "up is z axis "};
    // up_axis indexes the three names, so it has to be 0 to 2; 1 logs "up is y axis 2".
    scene_log.line(kAxes[fbx.up_axis] + std::to_string(fbx.up_axis + 1));
    walk(fbx.root(), 0);
    model.extract(fbx, name);
    bool ok = armature.build(fbx, scene_log, error);
    if (ok)
        model.link_bones(armature, scene_log);
    // fbx is a local of this call, so the member must not keep its address.
    fbx_scene = nullptr;
    if (!ok) {
        model.clear();
        armature.clear();
        report(name, error);
    }
    return ok;
}

// Visits a node before its children and logs it even when its kind is skipped; depth 2 indents by
// four spaces.
void Scene::walk(OrvFbxSdk::Node* node, int depth) {
    scene_log.line(std::string(static_cast<std::size_t>(2 * depth), ' ') + node->type_name + " \"" + node->name + "\"");
    if (node->type_name == "Mesh" && !models_skipped)
        model.add_mesh(node);
    else if (node->type_name == "LimbNode" && !armature_skipped)
        armature.add_bone(node);
    for (OrvFbxSdk::Node* child : node->children)
        walk(child, depth + 1);
}

}  // namespace OrvFbx
