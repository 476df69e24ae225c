// fbx_seed_writer DIR: writes the tests' sample scene as binary 7400,
// binary 7500 and ASCII into DIR, as the fuzzer's seeds.
#include "FbxWriter.h"

#include <cstdio>
#include <fstream>
#include <string>

using namespace FbxTest;

int main(int argc, char** argv) {
    if (argc != 2)
        return 2;
    const SceneBuilder b = sample_scene();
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
