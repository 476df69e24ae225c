// fbx_seed_writer DIR: writes small synthetic FBX scenes (a textured,
// two-material cube under a null, a skeleton with an animation) as binary
// 7400, binary 7500 and ASCII into DIR, as the fuzzer's seeds.
#include "FbxWriter.h"

#include <cstdio>
#include <fstream>
#include <string>

using namespace FbxTest;

int main(int argc, char** argv) {
    if (argc != 2)
        return 2;
    SceneBuilder b;
    b.settings(1, 11);
    const auto holder = b.node("Hand_R_joint", "Null", "Null");
    const auto cube = b.model("Body_mesh", "Mesh", holder);
    b.vector_property(cube, "Lcl Rotation", {0, 90, 0});
    SceneBuilder::MeshSpec spec;
    spec.points = {-1, -1, -1, 1, -1, -1, 1, 1, -1, -1, 1, -1, -1, -1, 1, 1, -1, 1, 1, 1, 1, -1, 1, 1};
    spec.polygons = {0, 3, 2, ~1, 4, 5, 6, ~7, 0, 1, 5, ~4, 2, 3, 7, ~6, 1, 2, 6, ~5, 0, 4, 7, ~3};
    for (int k = 0; k < 24; ++k) {
        spec.normals.insert(spec.normals.end(), {0, 0, k < 4 ? -1.0 : 1.0});
        spec.uvs.insert(spec.uvs.end(), {(k % 4) * 0.25, (k / 4) * 0.125});
    }
    spec.materials = {0, 1, 0, 1, 1, 0};
    b.mesh(cube, spec);
    b.material(cube, "Skin", "C:\\art\\skin_v2.dds");
    b.material(cube, "Cloth", "art/cloth.tga");
    const auto hip = b.node("Hand_R", "LimbNode", "LimbNode");
    b.vector_property(hip, "PreRotation", {0, 0, 45});
    const auto leg = b.node("Leg", "LimbNode", "LimbNode", hip);
    b.int_property(leg, "InheritType", 0);
    const auto layer = b.layer(b.stack("Walk", 0, kSecond / 4));
    b.curve(b.curve_node(layer, leg, "Lcl Rotation", {0, 0, 0}), "d|X", {0, kSecond / 4}, {0, 90}, {0x8, 0x8},
            {10, 0, 0, 0});
    const std::pair<Format, const char*> formats[] = {
        {Format::Binary7400, "scene7400.fbx"}, {Format::Binary7500, "scene7500.fbx"}, {Format::Ascii, "scene.fbx"}};
    for (const auto& [format, name] : formats) {
        std::ofstream out(std::string(argv[1]) + "/" + name, std::ios::binary);
        const std::string bytes = b.bytes(format);
        out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
        if (!out)
            return 1;
    }
    return 0;
}
