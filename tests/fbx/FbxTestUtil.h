/*
 * Gives the FBX tests two ways to load a file held in memory. One runs the reader alone and yields
 * its triangulated scene; the other loads through the library's own scene and keeps the success
 * flag and the log lines.
 */
#pragma once

#include "FbxWriter.h"
#include "Scene.h"
#include "fbxsdk/FbxDocument.h"
#include "fbxsdk/FbxScene.h"

#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

namespace FbxTest {

// A path that cannot be opened yields an empty string rather than an error.
inline std::string read_bytes(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

inline std::string files_dir() { return std::string(ORV_SOURCE_DIR) + "/tests/fbx/files/"; }

// The reader's scene of bytes, triangulated; null with error set on failure.
inline std::unique_ptr<OrvFbxSdk::Scene> read_scene(const std::string& bytes, std::string* error = nullptr) {
    OrvFbxSdk::Document document;
    std::string e;
    auto scene = std::make_unique<OrvFbxSdk::Scene>();
    // The second call runs only if the first succeeds, so e holds the message of whichever step
    // failed.
    if (!OrvFbxSdk::read_document(bytes.data(), bytes.size(), document, e) ||
        !OrvFbxSdk::build_scene(document, *scene, e)) {
        if (error)
            *error = e;
        return nullptr;
    }
    scene->triangulate();
    return scene;
}

// Depth first, testing a node before its children, so the first match in that order wins; node
// must not be null.
inline const OrvFbxSdk::Node* find_node(const OrvFbxSdk::Node* node, const std::string& name) {
    if (node->name == name)
        return node;
    for (const OrvFbxSdk::Node* c : node->children)
        if (const OrvFbxSdk::Node* found = find_node(c, name))
            return found;
    return nullptr;
}

// One scene of the library loaded from bytes.
struct Loaded {
    std::unique_ptr<OrvFbx::Scene> scene = std::make_unique<OrvFbx::Scene>(nullptr);
    std::vector<std::string> lines;
    bool ok = false;

    explicit Loaded(const std::string& bytes, void (*options)(OrvFbx::Scene&) = nullptr) {
        // Set before loading so that lines logged by the load are kept. The sink captures this, so
        // the object must stay where it was built.
        scene->log().set_sink([this](const std::string& line) { lines.push_back(line); });
        if (options)
            options(*scene);
        ok = scene->load_from_memory(bytes.data(), static_cast<std::uint32_t>(bytes.size()), "test.fbx");
    }
    OrvFbx::MeshData mesh(std::uint32_t i) const {
        OrvFbx::MeshData m;
        scene->get_model()->get_mesh(i, &m);
        return m;
    }
    const OrvFbx::SkeletonData& skeleton() const { return *scene->get_armature()->get_skeleton(); }
    const OrvFbx::AnimationData& animation() const { return *scene->get_armature()->get_animation(); }
};

}  // namespace FbxTest
