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
// Saving is the file system's atomic save (a temporary file renamed into
// place), so a save that fails at any point leaves the old file as it was; a
// new file is then registered under its virtual path. A table that would lose
// part of itself in the text (nested too deep, or inside itself) is not saved
// at all, with one line that says where.
//
// Loading runs the text as a text chunk (never bytecode) in an empty
// environment, so a saved file can build tables and nothing else, and only a
// table result is handed back; a text that runs too long is refused
// (SavedText.h). Main thread only.
#include "lua/FileFunctions.h"

#include "core/StopSignals.h"
#include "lua/SavedText.h"
#include "resource/ResourceFactory.h"

#include "OrvFS/FileSystemInterface.h"
#include "OrvFS/PathCheck.h"
#include "os/Report.h"

#include <string>

namespace OrvEngine::Script {

namespace {

// Depth of nested tables the saved text keeps (the top table is the first
// level); the reader of a saved file relies on them.
constexpr int appdata_text_depth = 20;
constexpr int config_text_depth = 9;
constexpr int package_text_depth = 9;

const char* const appdata_directory = "~";
const char* const config_directory = "config";

OrvFS::FileSystemInterface* file_system(ScriptContext* script) {
    if (!script->lua || !script->lua->connector || !script->systems->resource_factory)
        return nullptr;
    return script->systems->resource_factory->get_file_system();
}

// A script's text in a report line: quoted, control bytes shown as "?".
std::string quoted(const std::string& text) {
    std::string out = "\"";
    for (const char c : text)
        out += static_cast<unsigned char>(c) < 0x20 || c == 0x7F ? '?' : c;
    return out + "\"";
}

// The whole text of the table, or false and one line naming the save when a
// nested table would be left out of it: a save that answers true has kept
// everything, and a refused one leaves the file on disk as it was.
bool whole_text(ScriptContext* script, OrvLua::Object& table, int depth, const std::string& save, std::string& text) {
    const char* refusal = nullptr;
    const char* written = script->lua->connector->to_whole_source_text(&table, depth, &refusal);
    if (!written) {
        OrvOs::report(save + " saved nothing, and an earlier file stays as it was: " + (refusal ? refusal : "") + "\n");
        return false;
    }
    text = written;
    return true;
}

// The name is checked whole here: the file system takes C texts, which a NUL
// inside it would cut short.
bool save_named_table(ScriptContext* script, const char* save, const char* directory, const std::string& name,
                      const char* extension, OrvLua::Object& table, int depth) {
    OrvFS::FileSystemInterface* files = file_system(script);
    const std::string file = name + extension;
    std::string text;
    if (!files || !OrvFS::is_safe_name(file) ||
        !whole_text(script, table, depth, std::string(save) + "(" + quoted(name) + ")", text))
        return false;
    return files->connector->save_file(directory, file.c_str(), text.data(), static_cast<std::uint32_t>(text.size()));
}

}  // namespace

bool save_table_to_appdata(ScriptContext* script, std::string& name, OrvLua::Object& table) {
    return save_named_table(script, "save_table_to_appdata", appdata_directory, name, ".lua", table,
                            appdata_text_depth);
}

bool save_table_to_config(ScriptContext* script, std::string& name, OrvLua::Object& table) {
    return save_named_table(script, "save_table_to_config", config_directory, name, ".config.lua", table,
                            config_text_depth);
}

bool save_table_to_package(ScriptContext* script, std::string& package, std::string& path, OrvLua::Object& table) {
    OrvFS::FileSystemInterface* files = file_system(script);
    std::string text;
    if (!files || !OrvFS::is_c_text(package) || !OrvFS::is_safe_package_path(path) ||
        !whole_text(script, table, package_text_depth,
                    "save_table_to_package(" + quoted(package) + ", " + quoted(path) + ")", text))
        return false;
    return files->connector->save_in_mount(package.c_str(), path.c_str(), text.data(),
                                           static_cast<std::uint32_t>(text.size()));
}

// ---- loading -----------------------------------------------------------------------

namespace {

OrvFS::File read_file(OrvFS::FileSystemInterface& files, const std::string& path) {
    const Activity reading("reading a file");
    return files.open(path, false);
}

// The table that the saved text at path returns, run in an empty environment;
// invalid when the file is missing, does not compile or run, runs too long or
// returns anything but a table.
OrvLua::Object load_saved_table(OrvLua::StateInterface& lua, OrvFS::FileSystemInterface& files, const std::string& path,
                                const std::string& chunk_name) {
    OrvFS::File file = read_file(files, path);
    if (file.hash == 0 || !file.data)
        return OrvLua::Object();
    // Compiled as text and run with a fresh empty table as its globals, by the
    // library itself: nothing a game changes among its globals reaches it.
    OrvLua::Object value = run_saved_text(lua, file.data, file.size, chunk_name.c_str(), path);
    files.connector->close_file(file.hash, file.data);
    return value.is_table() ? std::move(value) : OrvLua::Object();
}

}  // namespace

OrvLua::VarReturn load_table_from_appdata(ScriptContext* script, std::string& name) {
    OrvFS::FileSystemInterface* files =
        script->systems->resource_factory ? script->systems->resource_factory->get_file_system() : nullptr;
    if (!files || !script->lua || !script->lua->connector)
        return {0};
    OrvLua::Object value;
    if (OrvFS::is_safe_name(name + ".lua"))
        value = load_saved_table(*script->lua, *files, std::string(appdata_directory) + "/" + name + ".lua", "appdata");
    script->lua->push_object(value);
    return {1};
}

OrvLua::VarReturn load_table_from_config(ScriptContext* script, std::string& name) {
    OrvFS::FileSystemInterface* files =
        script->systems->resource_factory ? script->systems->resource_factory->get_file_system() : nullptr;
    if (!files || !script->lua || !script->lua->connector)
        return {0};
    OrvLua::Object value;
    if (OrvFS::is_safe_name(name + ".config.lua"))
        value = load_saved_table(*script->lua, *files, std::string(config_directory) + "/" + name + ".config.lua",
                                 "config");
    script->lua->push_object(value);
    return {1};
}

OrvLua::VarReturn load_table_from_file(ScriptContext* script, std::string& path) {
    OrvFS::FileSystemInterface* files =
        script->systems->resource_factory ? script->systems->resource_factory->get_file_system() : nullptr;
    if (!files || !script->lua || !script->lua->connector)
        return {0};
    OrvLua::Object value;
    if (OrvFS::is_c_text(path))
        value = load_saved_table(*script->lua, *files, path, path);
    script->lua->push_object(value);
    return {1};
}

bool has_appdata(ScriptContext* script, std::string& name) {
    OrvFS::FileSystemInterface* files =
        script->systems->resource_factory ? script->systems->resource_factory->get_file_system() : nullptr;
    if (!files || !OrvFS::is_safe_name(name + ".lua"))
        return false;
    return files->connector->exists((std::string(appdata_directory) + "/" + name + ".lua").c_str());
}

bool has_config(ScriptContext* script, std::string& name) {
    OrvFS::FileSystemInterface* files =
        script->systems->resource_factory ? script->systems->resource_factory->get_file_system() : nullptr;
    if (!files || !OrvFS::is_safe_name(name + ".config.lua"))
        return false;
    return files->connector->exists((std::string(config_directory) + "/" + name + ".config.lua").c_str());
}

// ---- plain files -----------------------------------------------------------------------

OrvLua::VarReturn load_string_from_file(ScriptContext* script, std::string& path) {
    OrvFS::FileSystemInterface* files =
        script->systems->resource_factory ? script->systems->resource_factory->get_file_system() : nullptr;
    if (!files || !script->lua || !script->lua->connector)
        return {0};
    OrvFS::File file = OrvFS::is_c_text(path) ? read_file(*files, path) : OrvFS::File();
    if (file.hash == 0 || !file.data) {
        script->lua->push_nil();
        return {1};
    }
    // The bytes stay in the file cache, which drops them on its own; the
    // string keeps every byte, NULs included.
    script->lua->connector->push_lstring(file.data, file.size);
    return {1};
}

OrvLua::Object find_files(ScriptContext* script, std::string& filter) {
    if (!script->lua || !script->lua->connector)
        return OrvLua::Object();
    OrvLua::Object list = script->lua->create_table();
    OrvFS::FileSystemInterface* files =
        script->systems->resource_factory ? script->systems->resource_factory->get_file_system() : nullptr;
    if (!files || !OrvFS::is_c_text(filter))
        return list;
    files->list_files("", filter, [&list](OrvFS::FileInfo& info) { list.append(info.path ? info.path : ""); });
    return list;
}

}  // namespace OrvEngine::Script
