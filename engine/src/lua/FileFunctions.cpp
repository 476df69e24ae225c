// Files and saved tables for scripts.
//
// Scripts keep data between runs as Lua tables saved as source text: in the
// roaming folder ("~/<name>.lua"), in the configuration folder
// ("config/<name>.config.lua") or inside a mounted game folder, and read them
// back by running that text. They also read whole files and list files by
// extension. Everything goes through the file-system holder that the
// resource factory reads through.
//
// Outside text never names a file on its own: a saved table's name must be a
// plain name and a package path a relative path of plain names (the file
// system's one path check), so nothing is written outside its folder.
//
// Saving writes the whole text to a hidden temporary file next to the target
// and renames it into place, so a save that fails at any point leaves the old
// file as it was. A new file is then registered under its virtual path.
//
// Loading runs the text as a text chunk (never bytecode) in an empty
// environment, so a saved file can build tables and nothing else, and only a
// table result is handed back. Main thread only.
#include "lua/Sandbox.h"

#include "resource/ResourceFactory.h"

#include "OrvFS/FileSystemInterface.h"
#include "OrvFS/PathCheck.h"
#include "OrvFS/PathHash.h"

#include <cerrno>
#include <fcntl.h>
#include <string>
#include <string_view>
#include <sys/stat.h>
#include <unistd.h>

namespace OrvEngine {

namespace {

// Depth of nested tables the saved text keeps.
constexpr int appdata_text_depth = 20;
constexpr int config_text_depth = 9;
constexpr int package_text_depth = 9;

const char* const appdata_directory = "~";
const char* const config_directory = "config";

bool is_safe_package_path(const std::string& path) {
    if (!OrvFS::is_safe_relative_path(path))
        return false;
    std::size_t start = 0;
    while (true) {
        const std::size_t slash = path.find('/', start);
        const std::string_view part =
            std::string_view(path).substr(start, slash == std::string::npos ? std::string::npos : slash - start);
        if (!OrvFS::is_safe_name(part))
            return false;
        if (slash == std::string::npos)
            return true;
        start = slash + 1;
    }
}

std::string parent_of(const std::string& path) {
    const std::size_t slash = path.rfind('/');
    return slash == std::string::npos ? std::string() : path.substr(0, slash);
}

std::string file_name_of(const std::string& path) {
    const std::size_t slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

bool is_directory(const std::string& real_path) {
    struct stat info {};
    return !real_path.empty() && ::stat(real_path.c_str(), &info) == 0 && S_ISDIR(info.st_mode);
}

bool write_all(int fd, const std::string& text) {
    std::size_t done = 0;
    while (done < text.size()) {
        const ssize_t n = ::write(fd, text.data() + done, text.size() - done);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        done += static_cast<std::size_t>(n);
    }
    return true;
}

// Writes text to a temporary file beside target and renames it over target.
// False, with target untouched and no temporary file left, on any failure.
bool replace_file(const std::string& target, const std::string& text) {
    const std::string folder = parent_of(target);
    const std::string temporary = folder + "/." + file_name_of(target) + ".saving";
    // A temporary left by an interrupted save is ours to replace; O_EXCL then
    // refuses anything planted in its place between the two calls.
    ::unlink(temporary.c_str());
    const int fd = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
    if (fd < 0)
        return false;
    bool ok = write_all(fd, text) && ::fsync(fd) == 0;
    ok = ::close(fd) == 0 && ok;
    ok = ok && ::rename(temporary.c_str(), target.c_str()) == 0;
    if (!ok)
        ::unlink(temporary.c_str());
    return ok;
}

// Name of the empty file through which a package save learns the real folder
// of the mount it targets (the process id keeps two programs apart).
std::string probe_name() { return "orvum_save_probe_" + std::to_string(::getpid()); }

}  // namespace

// ---- saving ------------------------------------------------------------------------

namespace {

struct SaveTarget {
    std::string real_path;          // where the file goes on disk
    std::string virtual_directory;  // where it is registered ("" for the root)
    std::string virtual_path;
};

bool save_text(OrvFS::FileSystemInterface& files, const SaveTarget& target, const std::string& text) {
    if (!replace_file(target.real_path, text))
        return false;
    if (!files.connector->exists(target.virtual_path.c_str()))
        files.connector->add_file(target.real_path.c_str(), target.virtual_directory.c_str());
    return true;
}

// The file name inside one of the writable virtual folders.
bool folder_target(OrvFS::FileSystemInterface& files, const char* directory, const std::string& file_name,
                   SaveTarget& target) {
    if (!OrvFS::is_safe_name(file_name))
        return false;
    const char* real = files.connector->get_file_real_path(OrvFS::path_hash(directory));
    const std::string folder = real ? std::string(real) : std::string();
    if (!is_directory(folder))
        return false;
    target.real_path = folder + "/" + file_name;
    target.virtual_directory = directory;
    target.virtual_path = std::string(directory) + "/" + file_name;
    return true;
}

// The path inside the first mount whose source contains package. The file
// system only tells where a mount lies by creating a file in it, so an empty
// probe file is made there and removed again at once.
bool mount_target(OrvFS::FileSystemInterface& files, const std::string& package, const std::string& path,
                  SaveTarget& target) {
    if (!is_safe_package_path(path))
        return false;
    const std::string probe = probe_name();
    // Registered under its bare name; a stale entry from an earlier save
    // could still name another mount's folder.
    files.connector->remove_files(probe.c_str(), false);
    OrvFS::File file = files.open_in_mount(package, probe);
    if (file.hash == 0)
        return false;
    files.connector->close_file(file.hash, nullptr);
    const char* real = files.connector->get_file_real_path(file.hash);
    const std::string probe_real = real ? std::string(real) : std::string();
    if (!probe_real.empty())
        ::unlink(probe_real.c_str());
    files.connector->remove_files(probe.c_str(), false);
    const std::string folder = parent_of(probe_real);
    if (probe_real.empty() || folder.empty())
        return false;
    target.real_path = folder + "/" + path;
    if (!is_directory(parent_of(target.real_path)))
        return false;
    target.virtual_directory = parent_of(path);
    target.virtual_path = path;
    return true;
}

}  // namespace

bool Sandbox::save_table_to_appdata(std::string& name, OrvLua::Object& table) {
    OrvFS::FileSystemInterface* files = resource_factory ? resource_factory->get_file_system() : nullptr;
    SaveTarget target;
    if (!files || !lua || !lua->connector || !folder_target(*files, appdata_directory, name + ".lua", target))
        return false;
    const std::string text = lua->connector->to_source_text(&table, appdata_text_depth);
    return save_text(*files, target, text);
}

bool Sandbox::save_table_to_config(std::string& name, OrvLua::Object& table) {
    OrvFS::FileSystemInterface* files = resource_factory ? resource_factory->get_file_system() : nullptr;
    SaveTarget target;
    if (!files || !lua || !lua->connector || !folder_target(*files, config_directory, name + ".config.lua", target))
        return false;
    const std::string text = lua->connector->to_source_text(&table, config_text_depth);
    return save_text(*files, target, text);
}

bool Sandbox::save_table_to_package(std::string& package, std::string& path, OrvLua::Object& table) {
    OrvFS::FileSystemInterface* files = resource_factory ? resource_factory->get_file_system() : nullptr;
    SaveTarget target;
    if (!files || !OrvFS::is_c_text(package) || !lua || !lua->connector || !mount_target(*files, package, path, target))
        return false;
    const std::string text = lua->connector->to_source_text(&table, package_text_depth);
    return save_text(*files, target, text);
}

// ---- loading -----------------------------------------------------------------------

namespace {

// The table that the saved text at path returns, run in an empty environment;
// invalid when the file is missing, does not compile or run, or returns
// anything but a table.
OrvLua::Object load_saved_table(OrvLua::StateInterface& lua, OrvFS::FileSystemInterface& files,
                                const std::string& path, const std::string& chunk_name) {
    OrvFS::File file = files.open(path, false);
    if (file.hash == 0 || !file.data)
        return OrvLua::Object();
    // Compiled as text and run with a fresh empty table as its globals, by the
    // library itself: nothing a game changes among its globals reaches it.
    OrvLua::Object value = lua.load_data(file.data, file.size, chunk_name.c_str());
    files.connector->close_file(file.hash, file.data);
    return value.is_table() ? std::move(value) : OrvLua::Object();
}

}  // namespace

OrvLua::VarReturn Sandbox::load_table_from_appdata(std::string& name) {
    OrvFS::FileSystemInterface* files = resource_factory ? resource_factory->get_file_system() : nullptr;
    if (!files || !lua || !lua->connector)
        return {0};
    OrvLua::Object value;
    if (OrvFS::is_safe_name(name + ".lua"))
        value = load_saved_table(*lua, *files, std::string(appdata_directory) + "/" + name + ".lua", "appdata");
    lua->push_object(value);
    return {1};
}

OrvLua::VarReturn Sandbox::load_table_from_config(std::string& name) {
    OrvFS::FileSystemInterface* files = resource_factory ? resource_factory->get_file_system() : nullptr;
    if (!files || !lua || !lua->connector)
        return {0};
    OrvLua::Object value;
    if (OrvFS::is_safe_name(name + ".config.lua"))
        value = load_saved_table(*lua, *files, std::string(config_directory) + "/" + name + ".config.lua", "config");
    lua->push_object(value);
    return {1};
}

OrvLua::VarReturn Sandbox::load_table_from_file(std::string& path) {
    OrvFS::FileSystemInterface* files = resource_factory ? resource_factory->get_file_system() : nullptr;
    if (!files || !lua || !lua->connector)
        return {0};
    OrvLua::Object value;
    if (OrvFS::is_c_text(path))
        value = load_saved_table(*lua, *files, path, path);
    lua->push_object(value);
    return {1};
}

bool Sandbox::has_appdata(std::string& name) {
    OrvFS::FileSystemInterface* files = resource_factory ? resource_factory->get_file_system() : nullptr;
    if (!files || !OrvFS::is_safe_name(name + ".lua"))
        return false;
    return files->connector->exists((std::string(appdata_directory) + "/" + name + ".lua").c_str());
}

bool Sandbox::has_config(std::string& name) {
    OrvFS::FileSystemInterface* files = resource_factory ? resource_factory->get_file_system() : nullptr;
    if (!files || !OrvFS::is_safe_name(name + ".config.lua"))
        return false;
    return files->connector->exists((std::string(config_directory) + "/" + name + ".config.lua").c_str());
}

// ---- plain files -----------------------------------------------------------------------

OrvLua::VarReturn Sandbox::load_string_from_file(std::string& path) {
    OrvFS::FileSystemInterface* files = resource_factory ? resource_factory->get_file_system() : nullptr;
    if (!files || !lua || !lua->connector)
        return {0};
    OrvFS::File file = OrvFS::is_c_text(path) ? files->open(path, false) : OrvFS::File();
    if (file.hash == 0 || !file.data) {
        lua->push_nil();
        return {1};
    }
    // The bytes stay in the file cache, which drops them on its own; the
    // string keeps every byte, NULs included.
    lua->connector->push_lstring(file.data, file.size);
    return {1};
}

OrvLua::Object Sandbox::find_files(std::string& filter) {
    if (!lua || !lua->connector)
        return OrvLua::Object();
    OrvLua::Object list = lua->create_table();
    OrvFS::FileSystemInterface* files = resource_factory ? resource_factory->get_file_system() : nullptr;
    if (!files || !OrvFS::is_c_text(filter))
        return list;
    files->list_files("", filter, [&list](OrvFS::FileInfo& info) { list.append(info.path ? info.path : ""); });
    return list;
}

}  // namespace OrvEngine
