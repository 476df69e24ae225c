#include "lua/RunnerFunctions.h"

#include "core/Base64.h"
#include "core/DataPath.h"
#include "core/Log.h"
#include "object/ObjectFactory.h"
#include "resource/ResourceFactory.h"
#include "scene/SceneFactory.h"

#include "OrvFS/FileSystemInterface.h"
#include "OrvFS/PathCheck.h"
#include "OrvLua/StateInterface.h"
#include "OrvWindow/WindowInterface.h"
#include "os/Report.h"

#include <algorithm>
#include <set>
#include <sstream>

namespace OrvEngine {

namespace {

// The path without its extension (the last "." of the last component).
std::string stem_of(const std::string& path) {
    std::size_t slash = path.find_last_of('/');
    std::size_t dot = path.find_last_of('.');
    if (dot == std::string::npos || (slash != std::string::npos && dot < slash))
        return path;
    return path.substr(0, dot);
}

}  // namespace

bool RunnerFunctions::is_acceptable_name(const std::string& name) {
    return OrvFS::is_safe_name(name) && name.front() != '~';
}

void RunnerFunctions::register_client() {
    OrvLua::StateInterface* lua = systems.lua;
    if (!lua || !lua->connector)
        return;
    OrvLua::Object globals = lua->get_globals();
    globals.bind("load_campaign_data", &RunnerFunctions::load_campaign_data, this);
    globals.bind("get_package_as_base64", &RunnerFunctions::get_package_as_base64, this);
    globals.bind("load_package_from_base64", &RunnerFunctions::load_package_from_base64, this);
    globals.bind("run_file", &RunnerFunctions::run_file, this);
    {
        OrvLua::Object window = lua->create_table();
        window.bind("resize", &RunnerFunctions::window_resize, this);
        window.bind("get_size", &RunnerFunctions::get_window_size, this);
        window.bind("set_borderless", &RunnerFunctions::window_set_borderless, this);
        globals.set("Window", window);
    }
    {
        OrvLua::Object steam = lua->create_table();
        steam.bind("connect", &RunnerFunctions::steam_connect, this);
        globals.set("steam", steam);
    }
    globals.bind("set_game_lang", &RunnerFunctions::set_game_lang, this);
    globals.bind("set_cursor_mode", &RunnerFunctions::set_cursor_mode, this);
    globals.bind("copy_to_clipboard", &RunnerFunctions::copy_to_clipboard, this);
}

void RunnerFunctions::register_server() {
    OrvLua::StateInterface* lua = systems.lua;
    if (!lua || !lua->connector)
        return;
    OrvLua::Object globals = lua->get_globals();
    globals.bind("load_campaign_data", &RunnerFunctions::load_campaign_data, this);
    globals.bind("set_cursor_mode", &RunnerFunctions::set_cursor_mode_server, this);
}

std::vector<std::string> RunnerFunctions::list_mount(const std::string& extensions) {
    // Collected first: the listing holds the file system's tree, and what we
    // do per file (removing files, running scripts) may change it.
    std::vector<std::string> wanted;
    std::istringstream list(extensions);
    for (std::string extension; std::getline(list, extension, '|');)
        wanted.push_back(extension);
    std::vector<std::string> paths;
    systems.file_system->list_mount_files(extensions, [&](OrvFS::FileInfo& info) {
        if (!info.path)
            return;
        // The library's filter also passes extensions it merely contains
        // ("d" in "dds|tga"); keep the exact ones.
        if (!wanted.empty() &&
            std::find(wanted.begin(), wanted.end(), info.extension ? info.extension : "") == wanted.end())
            return;
        paths.emplace_back(info.path);
    });
    return paths;
}

void RunnerFunctions::remove_other_extensions(const std::string& stem, std::vector<std::string>& others) {
    // The file system can only unregister by substring. Remove each file of
    // an earlier mount that is the stem with an extension, and only when that
    // substring names nothing else there; a file whose name merely starts
    // like the stem is never touched.
    std::vector<std::string> targets;
    for (const std::string& path : others)
        if (path.size() > stem.size() && path.compare(0, stem.size(), stem) == 0 && path[stem.size()] == '.' &&
            path.find_first_of("/.", stem.size() + 1) == std::string::npos)
            targets.push_back(path);
    for (const std::string& target : targets) {
        bool collateral = std::any_of(others.begin(), others.end(), [&](const std::string& other) {
            return other != target && other.find(target) != std::string::npos &&
                   std::find(targets.begin(), targets.end(), other) == targets.end();
        });
        if (collateral) {
            ORV_LOG(OrvUtility::Log::instance_all()) << "kept " << target << " (its name is part of another path)";
            continue;
        }
        systems.file_system->connector->remove_files(target.c_str(), true);
        others.erase(std::remove_if(others.begin(), others.end(),
                                    [&](const std::string& other) { return other.find(target) != std::string::npos; }),
                     others.end());
    }
}

bool RunnerFunctions::load_campaign_data(std::string& name) {
    if (!systems.file_system || !systems.lua || !is_acceptable_name(name))
        return false;
    OrvFS::FileSystemConnector* fs = systems.file_system->connector;
    OrvUtility::Log& log = OrvUtility::Log::instance_all();

    // The name stays inside the data folder (the working folder without
    // one), as start-up joins it.
    const std::string directory = join_inside_data_path(folders.data_directory, name);
    if (!directory.empty() && fs->mount(directory.c_str(), "", true)) {
        std::vector<std::string> textures = list_mount("dds|tga");
        // Files of earlier mounts: every registered file not in the campaign.
        std::vector<std::string> campaign = list_mount("");
        std::sort(campaign.begin(), campaign.end());
        std::vector<std::string> others;
        systems.file_system->list_files("", "", [&](OrvFS::FileInfo& info) {
            if (info.path && !std::binary_search(campaign.begin(), campaign.end(), std::string(info.path)))
                others.emplace_back(info.path);
        });
        for (const std::string& path : textures) {
            ORV_LOG(log) << "unloaded resource for campaign " << path;
            if (systems.resource_factory)
                systems.resource_factory->unload_campaign_resources(path, true);
            remove_other_extensions(stem_of(path), others);
        }
        for (const std::string& path : list_mount("lua")) {
            ORV_LOG(log) << "loaded for campaign " << path;
            systems.lua->connector->run_file(path.c_str(), path.c_str());
        }
        return true;
    }

    const std::string package = name + ".orvum.package";
    if (fs->mount(package.c_str(), "", true)) {
        for (const std::string& path : list_mount("dds")) {
            ORV_LOG(log) << "loaded for campaign " << path;
            // Frees what is already loaded for the path; loading a texture
            // only to free it again would cost a whole decode.
            if (systems.resource_factory)
                systems.resource_factory->unload_campaign_resources(path, true);
        }
        for (const std::string& path : list_mount("lua")) {
            ORV_LOG(log) << "loaded for campaign " << path;
            systems.lua->connector->run_file(path.c_str(), path.c_str());
        }
        return true;
    }
    return false;
}

const char* RunnerFunctions::get_package_as_base64(std::string& name) {
    package_text.clear();
    if (!systems.file_system || !is_acceptable_name(name))
        return package_text.c_str();
    const std::string source =
        folders.default_packages ? name + ".orvum.package" : join_inside_data_path(folders.package_directory, name);
    if (source.empty())
        return package_text.c_str();
    std::ostringstream bytes;
    systems.file_system->connector->get_package_bytes(bytes, "", source.c_str(), "lua");
    const std::string data = bytes.str();
    package_text = base64_encode(data);
    return package_text.c_str();
}

void RunnerFunctions::load_package_from_base64(std::string& name, std::string& text) {
    if (!systems.file_system || !systems.lua || !is_acceptable_name(name))
        return;
    const std::string bytes = base64_decode(text);
    OrvFS::FileSystemConnector* fs = systems.file_system->connector;
    // The reader checks every count and offset of the received bytes.
    if (!fs->mount_package_from_memory(bytes.data(), static_cast<std::uint32_t>(bytes.size()), name.c_str(), ""))
        return;
    for (const std::string& path : list_mount("lua")) {
        ORV_LOG(OrvUtility::Log::instance_all()) << "loaded for campaign " << path;
        bool ok = systems.lua->connector->run_file(path.c_str(), path.c_str());
        OrvOs::report("running file from memory package " + name + ": " + path + " = " + (ok ? "1" : "0") + "\n");
    }
}

void RunnerFunctions::run_file(std::string& path) {
    if (!systems.lua || !OrvFS::is_c_text(path))
        return;
    systems.lua->connector->run_file(path.c_str(), path.c_str());
    if (systems.scene_factory)
        systems.scene_factory->reload_templates();
    if (systems.object_factory)
        systems.object_factory->reload_templates();
}

void RunnerFunctions::window_resize(int width, int height, int screen_width, int screen_height, bool fullscreen) {
    if (systems.window)
        systems.window->resize(width, height, screen_width, screen_height, fullscreen);
}

OrvLua::VarReturn RunnerFunctions::get_window_size() {
    if (!systems.window || !systems.window->connector || !systems.lua)
        return {0};
    systems.lua->push_int(systems.window->connector->get_width());
    systems.lua->push_int(systems.window->connector->get_height());
    return {2};
}

void RunnerFunctions::window_set_borderless(int borderless) {
    if (systems.window)
        systems.window->set_borderless(borderless);
}

bool RunnerFunctions::steam_connect(std::string& text) {
    std::uint64_t id = 0;
    std::istringstream in(text);
    in >> id;
    return systems.send_connect_request ? systems.send_connect_request(id) : false;
}

void RunnerFunctions::set_game_lang(std::string& language) {
    if (!OrvFS::is_c_text(language))
        return;
    if (systems.resource_factory)
        systems.resource_factory->free_fonts();
    if (systems.set_font_language)
        systems.set_font_language(language);
    if (systems.lua) {
        const std::string path = "lang/" + language + ".lang";
        systems.lua->run_chunk(path.c_str());
    }
}

void RunnerFunctions::set_cursor_mode(int mode) {
    if (systems.window && systems.window->connector)
        systems.window->connector->set_cursor_mode(mode);
}

void RunnerFunctions::copy_to_clipboard(std::string& text) {
    if (systems.window && systems.window->connector)
        systems.window->connector->copy_to_clipboard(text.c_str());
}

}  // namespace OrvEngine
