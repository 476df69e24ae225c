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
    if (!OrvFbxSdk::read_document(bytes.data(), bytes.size(), document, e) ||
        !OrvFbxSdk::build_scene(document, *scene, e)) {
        if (error)
            *error = e;
        return nullptr;
    }
    scene->triangulate();
    return scene;
}

inline const OrvFbxSdk::Node* find_node(const OrvFbxSdk::Node* node, const std::string& name) {
    if (node->name == name)
        return node;
    for (const OrvFbxSdk::Node* c : node->children)
        if (const OrvFbxSdk::Node* found = find_node(c, name))
            return found;
    return nullptr;
}

// A cube of 8 control points, 6 quads, each face with its own normal.
inline SceneBuilder::MeshSpec cube_spec() {
    SceneBuilder::MeshSpec spec;
    spec.points = {-1, -1, -1, 1, -1, -1, 1, 1, -1, -1, 1, -1, -1, -1, 1, 1, -1, 1, 1, 1, 1, -1, 1, 1};
    const int faces[6][4] = {{0, 3, 2, 1}, {4, 5, 6, 7}, {0, 1, 5, 4}, {2, 3, 7, 6}, {1, 2, 6, 5}, {0, 4, 7, 3}};
    const double normals[6][3] = {{0, 0, -1}, {0, 0, 1}, {0, -1, 0}, {0, 1, 0}, {1, 0, 0}, {-1, 0, 0}};
    for (int f = 0; f < 6; ++f)
        for (int k = 0; k < 4; ++k) {
            spec.polygons.push_back(k == 3 ? ~faces[f][k] : faces[f][k]);
            spec.normals.insert(spec.normals.end(), normals[f], normals[f] + 3);
        }
    return spec;
}

// One scene of the library loaded from bytes.
struct Loaded {
    std::unique_ptr<OrvFbx::Scene> scene = std::make_unique<OrvFbx::Scene>(nullptr);
    std::vector<std::string> lines;
    bool ok = false;

    explicit Loaded(const std::string& bytes, void (*options)(OrvFbx::Scene&) = nullptr) {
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
