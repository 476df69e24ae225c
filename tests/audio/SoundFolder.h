// A temporary folder mounted as the root of a real file system, for the
// suites that load sounds through the resource factory.
#pragma once

#include "TempFolder.h"

#include "OrvFS/FileSystemInterface.h"

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

namespace AudioTests {

struct SoundFolder {
    SoundFolder() {
        root = folder.string();
        fs = std::make_shared<OrvFS::FileSystemInterface>();
    }
    ~SoundFolder() {
        fs.reset();
        folder.remove();
    }
    SoundFolder(const SoundFolder&) = delete;
    SoundFolder& operator=(const SoundFolder&) = delete;

    // Writes the file and mounts the folder again; false when that fails.
    bool write(const std::string& path, const std::vector<std::uint8_t>& bytes) {
        const std::filesystem::path real = std::filesystem::path(root) / path;
        std::filesystem::create_directories(real.parent_path());
        std::ofstream(real, std::ios::binary)
            .write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
        return !root.empty() && fs->connector->mount(root.c_str(), "", true);
    }

    OrvTestSupport::TempFolder folder{"orv-sound-"};
    std::string root;
    std::shared_ptr<OrvFS::FileSystemInterface> fs;
};

}  // namespace AudioTests
