// The install a test starts its programs in: root/install, whose config.lua
// makes it their data folder, whose package.lua (the Client's) and
// package-server.lua (the Server's) name the packages they load, and whose
// game package may carry the engine's shaders.
#pragma once

#include "../support/CoreShaders.h"

#include <filesystem>
#include <fstream>
#include <string>

namespace E2e {

// What of the engine's shaders (content/core/shaders) a game package carries.
enum class Shaders {
    none,
    device,  // what every device loads (OrvTestSupport::kCoreShaderFiles)
    all,     // the whole folder
};

inline void copy_shaders(const std::filesystem::path& game, Shaders shaders) {
    if (shaders == Shaders::none)
        return;
    const std::filesystem::path core = std::filesystem::path(ORV_SOURCE_DIR) / "content/core";
    std::filesystem::create_directories(game / "shaders");
    if (shaders == Shaders::all) {
        std::filesystem::copy(core / "shaders", game / "shaders", std::filesystem::copy_options::recursive);
        return;
    }
    for (const char* name : OrvTestSupport::kCoreShaderFiles)
        std::filesystem::copy_file(core / name, game / name, std::filesystem::copy_options::overwrite_existing);
}

struct InstallSetup {
    std::string load_order = "'game'";  // the packages each list names, in order
    bool client = true;                 // writes package.lua
    bool server = true;                 // writes package-server.lua
    Shaders shaders = Shaders::none;
};

// Makes the install and its game folder below root; the install's path.
inline std::filesystem::path make_install(const std::filesystem::path& root, const InstallSetup& setup = {}) {
    const std::filesystem::path install = root / "install";
    std::filesystem::create_directories(install / "game");
    std::ofstream(install / "config.lua") << "data_directory = '" << install.string() << "'\n";
    const std::string list = "load_order = {" + setup.load_order + "}\n";
    if (setup.client)
        std::ofstream(install / "package.lua") << list;
    if (setup.server)
        std::ofstream(install / "package-server.lua") << list;
    copy_shaders(install / "game", setup.shaders);
    return install;
}

}  // namespace E2e
