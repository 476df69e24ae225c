// orvfbx FILE: one line of counts of what the FBX import library answers for
// the file (every option at its default). orvfbx --tree FILE: the node walk,
// one node a line, indented by depth. Exit code 1 when the file cannot be
// imported (the library prints why), 2 for a wrong command line.
#include "Scene.h"

#include <cstdio>
#include <cstring>
#include <string>

int main(int argc, char** argv) {
    const bool tree = argc == 3 && std::strcmp(argv[1], "--tree") == 0;
    if (argc != 2 && !tree) {
        std::fprintf(stderr, "usage: orvfbx [--tree] FILE\n");
        return 2;
    }
    OrvFbx::Scene scene(nullptr);
    if (tree)
        scene.log().set_sink([](const std::string& line) {
            // The walk's lines are the ones that name a node in quotes.
            if (line.find('"') != std::string::npos && line.rfind("starting parse", 0) != 0)
                std::printf("%s\n", line.c_str());
        });
    if (!scene.load_from_file(argv[argc - 1]))
        return 1;
    if (tree)
        return 0;
    OrvFbx::ModelConnector* model = scene.get_model();
    std::uint64_t vertices = 0, indices = 0;
    for (std::uint32_t i = 0; i < model->get_mesh_count(); ++i) {
        OrvFbx::MeshData mesh;
        if (model->get_mesh(i, &mesh)) {
            vertices += mesh.vertex_count;
            indices += mesh.index_count;
        }
    }
    const OrvFbx::SkeletonData* skeleton = scene.get_armature()->get_skeleton();
    const OrvFbx::AnimationData* animation = scene.get_armature()->get_animation();
    std::printf("meshes %u vertices %llu indices %llu materials %u bones %u frames %u\n", model->get_mesh_count(),
                static_cast<unsigned long long>(vertices), static_cast<unsigned long long>(indices),
                model->get_material_count(), skeleton->bone_count, animation->frame_count);
    return 0;
}
