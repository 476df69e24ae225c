/*
 * Gives scripts the runner's functions: loading campaigns and packages, running files, and
 * requests for window, cursor, clipboard, language and connection. Each program has a table of
 * entries, and register_entries binds them to Lua with the shared RunnerContext as first argument.
 * Loading a campaign mounts its source first, then frees resources already loaded for its texture
 * paths, and runs its Lua files last. Listings always cover the current mount, so they have to
 * follow the mount they belong to. Campaign and package names pass is_acceptable_name before they
 * become part of a path.
 */
#include "lua/RunnerFunctions.h"

#include "core/Base64.h"
#include "core/DataPath.h"
#include "core/Log.h"
#include "core/MissingNames.h"
#include "object/ObjectFactory.h"
#include "resource/ResourceFactory.h"
#include "scene/SceneFactory.h"

#include "OrvFS/FileSystemInterface.h"
#include "OrvFS/PathCheck.h"
#include "OrvLua/StateInterface.h"
#include "OrvWindow/WindowInterface.h"
#include "os/Report.h"

#include <algorithm>
#include <optional>
#include <set>
#include <span>
#include <sstream>

namespace OrvEngine {
namespace {

// The path without its extension (the last "." of the last component).
std::string stem_of(const std::string& path) {
    // The slash matters because a dot in a folder name is no extension: "maps/rock.dds" gives
    // "maps/rock", while "maps/v1.2/rock" comes back whole.
    std::size_t slash = path.find_last_of('/');
    std::size_t dot = path.find_last_of('.');
    if (dot == std::string::npos || (slash != std::string::npos && dot < slash))
        return path;
    return path.substr(0, dot);
}

// The current mount's files with one of the extensions ("a|b"; "" for all).
std::vector<std::string> list_mount(RunnerContext* runner, const std::string& extensions) {
    // Collected first: the listing holds the file system's tree, and what we
    // do per file (removing files, running scripts) may change it.
    std::vector<std::string> wanted;
    // "dds|tga" splits into "dds" and "tga". An empty string yields no entries, so wanted stays
    // empty and the exact check below lets every file through.
    std::istringstream list(extensions);
    for (std::string extension; std::getline(list, extension, '|');)
        wanted.push_back(extension);
    std::vector<std::string> paths;
    runner->systems->file_system->list_mount_files(extensions, [&](OrvFS::FileInfo& info) {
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

// Unregisters, outside the current mount, every file whose path is stem plus
// an extension.
void remove_other_extensions(RunnerContext* runner, const std::string& stem, std::vector<std::string>& others) {
    // The file system can only unregister by substring. Remove each file of
    // an earlier mount that is the stem with an extension, and only when that
    // substring names nothing else there; a file whose name merely starts
    // like the stem is never touched.
    std::vector<std::string> targets;
    // For the stem "img/rock" this takes "img/rock.tga", but not "img/rocky.dds", whose next
    // character is no dot, nor "img/rock.old.dds", which has a second one. The length test comes
    // first so that the character after the stem exists.
    for (const std::string& path : others)
        if (path.size() > stem.size() && path.compare(0, stem.size(), stem) == 0 && path[stem.size()] == '.' &&
            path.find_first_of("/.", stem.size() + 1) == std::string::npos)
            targets.push_back(path);
    for (const std::string& target : targets) {
        // Looks for a path that contains the target but is not due for removal itself. Removing
        // "rock.dds" would also take "big/rock.dds", so in that case the target is kept. Other
        // targets do not count, since they are to go anyway.
        bool collateral = std::any_of(others.begin(), others.end(), [&](const std::string& other) {
            return other != target && other.find(target) != std::string::npos &&
                   std::find(targets.begin(), targets.end(), other) == targets.end();
        });
        if (collateral) {
            ORV_LOG(OrvUtility::Log::instance_all()) << "kept " << target << " (its name is part of another path)";
            continue;
        }
        runner->systems->file_system->connector->remove_files(target.c_str(), true);
        // Repeats the substring removal on the list, so that later targets and later textures of
        // the same load are judged against what is still registered. The targets are copies, so
        // erasing here does not disturb the loop.
        others.erase(std::remove_if(others.begin(), others.end(),
                                    [&](const std::string& other) { return other.find(target) != std::string::npos; }),
                     others.end());
    }
}

// The tables the runner fills: the globals and the two it makes.
enum class RunnerTable { globals, window, steam };

// One row of a registration table. The binder is a plain function pointer, so script functions
// with different signatures fit into the same constant array.
struct RunnerEntry {
    RunnerTable table;
    const char* name;
    void (*bind)(OrvLua::Object& table, const char* name, RunnerContext& runner);
};

// Each script function becomes a template argument and gets its own instance with the one
// signature RunnerEntry expects. The address of the runner is bound, so the context must stay in
// place for as long as scripts can call these functions.
template <auto Function>
void on_runner(OrvLua::Object& table, const char* name, RunnerContext& runner) {
    table.bind<Function>(name, &runner);
}

// Both programs' sets, each in registration order.
const RunnerEntry kClientEntries[] = {
    {RunnerTable::globals, "load_campaign_data", on_runner<&Script::load_campaign_data>},
    {RunnerTable::globals, "get_package_as_base64", on_runner<&Script::get_package_as_base64>},
    {RunnerTable::globals, "load_package_from_base64", on_runner<&Script::load_package_from_base64>},
    {RunnerTable::globals, "run_file", on_runner<&Script::run_file>},
    {RunnerTable::window, "resize", on_runner<&Script::window_resize>},
    {RunnerTable::window, "get_size", on_runner<&Script::get_window_size>},
    {RunnerTable::window, "set_borderless", on_runner<&Script::window_set_borderless>},
    {RunnerTable::steam, "connect", on_runner<&Script::steam_connect>},
    {RunnerTable::globals, "set_game_lang", on_runner<&Script::set_game_lang>},
    {RunnerTable::globals, "set_cursor_mode", on_runner<&Script::set_cursor_mode>},
    {RunnerTable::globals, "copy_to_clipboard", on_runner<&Script::copy_to_clipboard>},
};

// The server binds its own set_cursor_mode, so a script that calls it there finds a function
// instead of nil.
const RunnerEntry kServerEntries[] = {
    {RunnerTable::globals, "load_campaign_data", on_runner<&Script::load_campaign_data>},
    {RunnerTable::globals, "set_cursor_mode", on_runner<&Script::set_cursor_mode_server>},
};

// Binds the entries; "Window" and "steam" are made and set on their first entry.
void register_entries(RunnerContext& runner, std::span<const RunnerEntry> entries) {
    OrvLua::StateInterface* lua = runner.systems->lua;
    if (!lua || !lua->connector)
        return;
    OrvLua::Object globals = lua->get_globals();
    // Both start empty and are filled only when an entry needs them. The server's set has only
    // globals, so there neither "Window" nor "steam" is created.
    std::optional<OrvLua::Object> window;
    std::optional<OrvLua::Object> steam;
    auto made = [&](std::optional<OrvLua::Object>& slot, const char* name) -> OrvLua::Object& {
        if (!slot) {
            // Replaces a global of the same name. Both handles refer to one Lua table, so
            // functions bound through the slot afterwards show up in the global too.
            slot = lua->create_table();
            globals.set(name, *slot);
        }
        return *slot;
    };
    for (const RunnerEntry& entry : entries) {
        OrvLua::Object& table = entry.table == RunnerTable::window  ? made(window, "Window")
                                : entry.table == RunnerTable::steam ? made(steam, "steam")
                                                                    : globals;
        entry.bind(table, entry.name, runner);
    }
}

}  // namespace

namespace Script {

void register_client_functions(RunnerContext& runner) { register_entries(runner, kClientEntries); }

void register_server_functions(RunnerContext& runner) { register_entries(runner, kServerEntries); }

// The order matters: front() needs a non-empty string and is reached only for names that
// is_safe_name has accepted. A leading "~" is refused on top of that.
bool is_acceptable_name(const std::string& name) { return OrvFS::is_safe_name(name) && name.front() != '~'; }

// Tries a folder of that name first and a package second, so the folder wins when both exist. The
// result tells whether something was mounted, not whether its scripts ran without errors.
bool load_campaign_data(RunnerContext* runner, std::string& name) {
    if (!runner->systems->file_system || !runner->systems->lua || !is_acceptable_name(name))
        return false;
    OrvFS::FileSystemConnector* fs = runner->systems->file_system->connector;
    OrvUtility::Log& log = OrvUtility::Log::instance_all();

    // The name stays inside the data folder (the working folder without
    // one), as start-up joins it.
    const std::string directory = join_inside_data_path(runner->folders.data_directory, name);
    // An empty path means the join gave nothing usable; the package is then still tried.
    if (!directory.empty() && fs->mount(directory.c_str(), "", true)) {
        std::vector<std::string> textures = list_mount(runner, "dds|tga");
        // Files of earlier mounts: every registered file not in the campaign.
        std::vector<std::string> campaign = list_mount(runner, "");
        // Sorted because the binary search below depends on it. Every registered path not found in
        // this list is taken as belonging to an earlier mount.
        std::sort(campaign.begin(), campaign.end());
        std::vector<std::string> others;
        runner->systems->file_system->list_files("", "", [&](OrvFS::FileInfo& info) {
            if (info.path && !std::binary_search(campaign.begin(), campaign.end(), std::string(info.path)))
                others.emplace_back(info.path);
        });
        for (const std::string& path : textures) {
            ORV_LOG(log) << "unloaded resource for campaign " << path;
            if (runner->systems->resource_factory)
                runner->systems->resource_factory->unload_campaign_resources(path, true);
            // If the campaign brings "img/rock.dds" and an earlier mount has "img/rock.tga", the
            // older file is unregistered, so it cannot stand in for the campaign's texture under
            // another extension.
            remove_other_extensions(runner, stem_of(path), others);
        }
        // Scripts run only after the old textures are gone, so what they request is not served
        // from resources loaded before the campaign.
        for (const std::string& path : list_mount(runner, "lua")) {
            ORV_LOG(log) << "loaded for campaign " << path;
            runner->systems->lua->connector->run_file(path.c_str(), path.c_str());
        }
        return true;
    }

    // The name "desert" becomes "desert.orvum.package", without the data folder in front.
    const std::string package = name + ".orvum.package";
    if (fs->mount(package.c_str(), "", true)) {
        // Only "dds" files are handled here, and files of other mounts stay registered, unlike in
        // the folder case.
        for (const std::string& path : list_mount(runner, "dds")) {
            ORV_LOG(log) << "loaded for campaign " << path;
            // Frees what is already loaded for the path; loading a texture
            // only to free it again would cost a whole decode.
            if (runner->systems->resource_factory)
                runner->systems->resource_factory->unload_campaign_resources(path, true);
        }
        for (const std::string& path : list_mount(runner, "lua")) {
            ORV_LOG(log) << "loaded for campaign " << path;
            runner->systems->lua->connector->run_file(path.c_str(), path.c_str());
        }
        return true;
    }
    return false;
}

// The returned pointer refers to package_text in the runner, so it is valid only until the next
// call, which clears that string first. Every refusal returns the cleared, empty text.
const char* get_package_as_base64(RunnerContext* runner, std::string& name) {
    runner->package_text.clear();
    if (!runner->systems->file_system || !is_acceptable_name(name))
        return runner->package_text.c_str();
    // With default packages the suffix is added and no folder is joined; otherwise the bare name
    // is placed inside the package folder.
    const std::string source = runner->folders.default_packages
                                   ? name + ".orvum.package"
                                   : join_inside_data_path(runner->folders.package_directory, name);
    if (source.empty())
        return runner->package_text.c_str();
    std::ostringstream bytes;
    runner->systems->file_system->connector->get_package_bytes(bytes, "", source.c_str(), "lua");
    // The package is binary and may contain zero bytes. The string keeps its full length, and the
    // base64 text made from it can then be returned as a C string.
    const std::string data = bytes.str();
    runner->package_text = base64_encode(data);
    return runner->package_text.c_str();
}

void load_package_from_base64(RunnerContext* runner, std::string& name, std::string& text) {
    if (!runner->systems->file_system || !runner->systems->lua || !is_acceptable_name(name))
        return;
    const std::string bytes = base64_decode(text);
    OrvFS::FileSystemConnector* fs = runner->systems->file_system->connector;
    // The reader checks every count and offset of the received bytes.
    if (!fs->mount_package_from_memory(bytes.data(), static_cast<std::uint32_t>(bytes.size()), name.c_str(), "")) {
        // Tells why the mount failed and leaves before the listing, which would otherwise cover
        // whatever was mounted earlier.
        OrvOs::report("package refused: \"" + name + "\": " + fs->get_mount_error() + "\n");
        return;
    }
    for (const std::string& path : list_mount(runner, "lua")) {
        ORV_LOG(OrvUtility::Log::instance_all()) << "loaded for campaign " << path;
        // The result is only reported: a script that fails does not keep the remaining ones from
        // running.
        bool ok = runner->systems->lua->connector->run_file(path.c_str(), path.c_str());
        OrvOs::report("running file from memory package " + name + ": " + path + " = " + (ok ? "1" : "0") + "\n");
    }
}

void run_file(RunnerContext* runner, std::string& path) {
    // The path is handed on as a C string, so the text is checked for that use first.
    if (!runner->systems->lua || !OrvFS::is_c_text(path))
        return;
    runner->systems->lua->connector->run_file(path.c_str(), path.c_str());
    // Both reloads come after the script, scene templates before object templates, and they happen
    // whether or not it ran successfully.
    if (runner->systems->scene_factory)
        runner->systems->scene_factory->reload_templates();
    if (runner->systems->object_factory)
        runner->systems->object_factory->reload_templates();
}

void window_resize(RunnerContext* runner, int width, int height, int screen_width, int screen_height, bool fullscreen) {
    if (runner->systems->window)
        runner->systems->window->resize(width, height, screen_width, screen_height, fullscreen);
}

OrvLua::VarReturn get_window_size(RunnerContext* runner) {
    if (!runner->systems->window || !runner->systems->window->connector || !runner->systems->lua)
        return {0};
    // Width is pushed before height, which fixes the order the script receives them in, and the
    // returned count has to match these two pushes.
    runner->systems->lua->push_int(runner->systems->window->connector->get_width());
    runner->systems->lua->push_int(runner->systems->window->connector->get_height());
    return {2};
}

void window_set_borderless(RunnerContext* runner, int borderless) {
    if (runner->systems->window)
        runner->systems->window->set_borderless(borderless);
}

bool steam_connect(RunnerContext* runner, std::string& text) {
    // A 64-bit id arrives as text and is read from its leading digits, so "42 x" gives 42. Text
    // without a number gives 0, which is still passed to the callback; without a callback the
    // answer is false.
    std::uint64_t id = 0;
    std::istringstream in(text);
    in >> id;
    return runner->systems->send_connect_request ? runner->systems->send_connect_request(id) : false;
}

void set_game_lang(RunnerContext* runner, std::string& language) {
    if (!OrvFS::is_c_text(language))
        return;
    // Fonts are freed before the language changes, so that fonts requested afterwards are loaded
    // under the new one.
    if (runner->systems->resource_factory)
        runner->systems->resource_factory->free_fonts();
    if (runner->systems->set_font_language)
        runner->systems->set_font_language(language);
    if (runner->systems->lua) {
        // The language "de" leads to "lang/de.lang". The existence check needs a file system;
        // without one the chunk is run directly.
        const std::string path = "lang/" + language + ".lang";
        OrvFS::FileSystemInterface* files = runner->systems->file_system;
        if (files && !files->connector->exists(path.c_str()))
            report_missing("Cannot load language file " + told_name(path) + ": no such file",
                           runner->systems->lua->connector);
        else
            runner->systems->lua->run_chunk(path.c_str());
    }
}

void set_cursor_mode(RunnerContext* runner, int mode) {
    if (runner->systems->window && runner->systems->window->connector)
        runner->systems->window->connector->set_cursor_mode(mode);
}

void copy_to_clipboard(RunnerContext* runner, std::string& text) {
    if (runner->systems->window && runner->systems->window->connector)
        runner->systems->window->connector->copy_to_clipboard(text.c_str());
}

// Accepts the same arguments as set_cursor_mode, so scripts can make the same call in both
// programs; here it has no effect.
void set_cursor_mode_server(RunnerContext*, int) {}

}  // namespace Script
}  // namespace OrvEngine
