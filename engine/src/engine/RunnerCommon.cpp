#include "engine/RunnerCommon.h"

#include "core/Holders.h"
#include "core/Log.h"
#include "lua/RunnerFunctions.h"
#include "object/ObjectFactory.h"
#include "resource/ResourceFactory.h"
#include "scene/SceneFactory.h"
#include "scene/SceneSystem.h"
#include "service/SdkSupport.h"

#include "OrvFS/FileSystemInterface.h"
#include "OrvLua/StateInterface.h"
#include "os/DebugReport.h"
#include "os/Os.h"

#include <cstring>
#include <initializer_list>
#include <string_view>

namespace OrvEngine {

namespace {

constexpr const char* kLanguageFile = "lang/default.lang";

std::string lower_case(std::string text) {
    for (char& c : text)
        if (c >= 'A' && c <= 'Z')
            c = static_cast<char>(c - 'A' + 'a');
    return text;
}

// The file system's extension filter matches substrings of the list; these
// keep only files whose extension is one of the names exactly, in any case.
bool has_extension(const OrvFS::FileInfo& info, std::initializer_list<const char*> names) {
    const std::string extension = lower_case(info.extension ? info.extension : "");
    for (const char* name : names)
        if (extension == name)
            return true;
    return false;
}

// The roaming folder ("~", saved tables and the user's settings) and the
// configuration folder hold data the game saved or the user edited: it is
// read through the loading functions, never run as a script.
bool is_data_path(std::string_view path) {
    for (std::string_view folder : {std::string_view("~/"), std::string_view("config/")})
        if (path.substr(0, folder.size()) == folder)
            return true;
    return false;
}

std::vector<std::string> list_paths(OrvFS::FileSystemInterface& fs, const char* filter,
                                    std::initializer_list<const char*> names, bool modified_only) {
    std::vector<std::string> paths;
    fs.list_files("", filter, [&](OrvFS::FileInfo& info) {
        if (has_extension(info, names) && (!modified_only || info.modified))
            paths.emplace_back(info.path ? info.path : "");
    });
    return paths;
}

std::vector<std::string> list_scripts(OrvFS::FileSystemInterface& fs, bool modified_only) {
    std::vector<std::string> scripts = list_paths(fs, "lua", {"lua"}, modified_only);
    std::erase_if(scripts, [](const std::string& path) { return is_data_path(path); });
    return scripts;
}

void report_modified(const std::string& path, std::ostream& out) {
    ORV_LOG(OrvUtility::Log::instance_all()) << "modified " << path;
    out << " >> modified: " << path << std::endl;
}

}  // namespace

std::vector<std::string> run_startup_scripts(OrvLua::StateInterface& lua, OrvFS::FileSystemInterface& file_system) {
    // The default language file is optional: a game without one hears nothing of it.
    if (file_system.connector->exists(kLanguageFile))
        lua.run_chunk(kLanguageFile);
    // Listed first and run afterwards: a script may mount or add files, which
    // must not happen inside the listing.
    std::vector<std::string> scripts = list_scripts(file_system, false);
    for (const std::string& path : scripts)
        lua.run_chunk(path.c_str());
    return scripts;
}

void hot_reload_changed_files(Engine& engine, std::ostream& out) {
    const EngineSystems& systems = engine.get_systems();
    OrvFS::FileSystemInterface& fs = *systems.file_system;
    fs.connector->check_modified();

    for (const std::string& path : list_scripts(fs, true)) {
        report_modified(path, out);
        if (systems.lua->run_file(path.c_str())) {
            systems.scene_factory->reload_templates();
            systems.object_factory->reload_templates();
        }
    }

    // No filter for the file system: it matches extensions in their case only.
    for (const std::string& path : list_paths(fs, "", {"fbx", "tga", "png", "otexture", "vs", "gs", "ps"}, true)) {
        report_modified(path, out);
        const std::string extension = lower_case(path.substr(path.find_last_of('.') + 1));
        if (extension == "vs" || extension == "gs" || extension == "ps")
            systems.renderer->connector->reload_shader(path.c_str());
        else
            systems.resource_factory->reload_resource(path);
    }

    for (const std::string& path : list_paths(fs, "h", {"h"}, true)) {
        report_modified(path, out);
        systems.renderer->connector->reload_shader(path.c_str());
        // Vertex and geometry shaders are left as they are.
        for (const std::string& shader : list_paths(fs, "ps", {"ps"}, false))
            systems.renderer->connector->reload_shader(shader.c_str());
    }
}

RunnerCommon::RunnerCommon() : step_table(engine_step_table(*this)) {}

RunnerCommon::RunnerCommon(EngineParts parts) : Engine(std::move(parts)), step_table(engine_step_table(*this)) {}

// The runner's own functions and the Steam support go with this object's
// members, before the engine's systems: from here on no script reaches them.
RunnerCommon::~RunnerCommon() { refuse_script_calls(); }

void RunnerCommon::update(int step) { run_step(step_table, step); }

void RunnerCommon::update_sdk() {
    if (!steam_support)
        return;
    SceneSystem::MainSceneScope scope(*systems.scene_system);
    steam_support->update();
}

RunnerContext& RunnerCommon::make_runner_script() {
    RunnerFolders folders;
    folders.data_directory = data_directory;
    folders.default_packages = default_packages;
    folders.package_directory = package_directory;
    runner_script = std::make_unique<RunnerContext>(&systems, std::move(folders));
    return *runner_script;
}

void RunnerCommon::leave_record() {
    systems.window = nullptr;
    systems.sdk_support = nullptr;
    systems.make_network = nullptr;
    systems.set_font_language = nullptr;
    systems.send_connect_request = nullptr;
}

std::vector<char*> program_arguments(int argc, char** argv, std::string& storage) {
    std::vector<char*> arguments(argv, argv + (argc > 0 ? argc : 0));
    storage = OrvOs::program_path();
    if (!storage.empty()) {
        if (arguments.empty())
            arguments.push_back(storage.data());
        else
            arguments[0] = storage.data();
    }
    return arguments;
}

void show_debug_reports_if_asked(const std::vector<char*>& arguments) {
    for (const char* argument : arguments)
        if (argument && std::strcmp(argument, "-verbose") == 0)
            OrvOs::set_debug_reports(true);
}

bool asks_for_help(int argc, char** argv) {
    for (int i = 1; i < argc; ++i)
        if (argv[i] && (std::strcmp(argv[i], "-help") == 0 || std::strcmp(argv[i], "--help") == 0))
            return true;
    return false;
}

}  // namespace OrvEngine
