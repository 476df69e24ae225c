/*
 * Turns the globals of two settings scripts into package mounts, size limits and a Configuration
 * record, once for a client and once for a server. Both loaders initialise the file system, run
 * the scripts in a Lua state that ends with the inner block, and read the globals while that state
 * lives. Limits are set before the load_order entries are mounted through mount_package. The
 * client falls back to its default set when no entry mounted, the server when the list held no
 * usable entry.
 */
#include "engine/Configuration.h"

#include "core/DataPath.h"
#include "core/Holders.h"
#include "resource/ConvertedFiles.h"

#include "OrvFS/FileSystemInterface.h"
#include "os/Os.h"
#include "os/Report.h"

#include <filesystem>
#include <vector>

namespace OrvEngine {

namespace {

// One row of a default set. The source reaches mount_package as written, without join_data_path,
// and an empty target is the root.
struct DefaultMount {
    const char* source;
    const char* target;
};

// Relative to the working directory; the data directory does not apply.
constexpr DefaultMount kClientDefaults[] = {
    {"tasmorin_config.orvum.package", "config"}, {"core.orvum.package", ""},         {"tasmorin.orvum.package", ""},
    {"tasmorin_assets.orvum.package", ""},       {"tasmorin_mod.orvum.package", ""}, {"tasmorin_levels", ""},
};

// Rows are mounted from first to last, and this order differs from the client's: the levels come
// before the assets here.
constexpr DefaultMount kServerDefaults[] = {
    {"tasmorin_config.orvum.package", "config"}, {"core.orvum.package", ""}, {"tasmorin.orvum.package", ""},
    {"tasmorin_server.orvum.package", ""},       {"tasmorin_levels", ""},    {"tasmorin_assets.orvum.package", ""},
};

// Serves two purposes: mount_package recognises a package by it, and the server appends it to an
// entry for the second try.
constexpr const char* kPackageSuffix = ".orvum.package";

// A package comes right after its converted-files cache, so the package's
// own files win over anything converted from it.
bool mount_package(OrvFS::FileSystemConnector& fs, const std::string& source, const char* target) {
    const std::string suffix = kPackageSuffix;
    // The strict size test keeps the subtraction from wrapping and leaves out a name that is
    // nothing but the suffix. "core.orvum.package" has 18 characters and the suffix 14, so the
    // comparison starts at 4 and matches; "tasmorin_levels" does not match and goes straight to
    // the mount.
    if (source.size() > suffix.size() && source.compare(source.size() - suffix.size(), suffix.size(), suffix) == 0)
        ConvertedFiles::mount_before_package(fs, source, OrvOs::roaming_directory());
    return fs.mount(source.c_str(), target, false);
}

// One line: the entry and the check it failed.
void report_refused(OrvFS::FileSystemConnector& fs, const std::string& path) {
    // The text belongs to the latest mount attempt, so call this before trying another one.
    const std::string why = fs.get_mount_error();
    OrvOs::report("package refused: \"" + path + "\"" + (why.empty() ? "" : ": " + why) + "\n");
}

// N is deduced from the array, so a row can be added to a set without touching a count. A row that
// fails to mount does not stop the ones after it.
template <std::size_t N>
void mount_defaults(OrvFS::FileSystemConnector& fs, const DefaultMount (&defaults)[N]) {
    for (const DefaultMount& entry : defaults)
        mount_package(fs, entry.source, entry.target);
}

// The load_order entries that name something, in table traversal order.
std::vector<std::string> read_load_order(LuaState& lua) {
    std::vector<std::string> entries;
    OrvLua::Object order = lua.get_global("load_order");
    if (!order.is_table())
        return entries;
    OrvLua::Object key;
    OrvLua::Object value;
    while (order.next(key, value)) {
        // An entry without a name would mount the data directory itself
        // (or, without one, the working directory).
        if (!value.is_string() || value.to_string().empty()) {
            OrvOs::report("load_order: skipped an entry that is not a package name\n");
            // The loop condition advances the key, so skipping here still moves on to the next
            // entry.
            continue;
        }
        entries.push_back(value.to_string());
    }
    return entries;
}

// The package entry limits from the installation's settings (megabytes);
// an absent or unusable value keeps the file system's default.
void apply_entry_limits(OrvFS::FileSystemConnector& fs, LuaState& lua) {
    const auto megabytes = [&](const char* name) {
        const int value = lua.get_global(name).to_int(0);
        // 4095 is the largest value that fits after the shift: 4095 << 20 is 4293918720, while
        // 4096 << 20 would need a 33rd bit. A setting of 64 gives 67108864 bytes.
        return value > 0 && value <= 4095 ? static_cast<std::uint32_t>(value) << 20 : 0u;
    };
    fs.set_entry_limits(megabytes("package_entry_limit_mb"), megabytes("received_package_entry_limit_mb"));
}

// The Lua heap's bound from the installation's settings; an absent or
// unusable value keeps the library's default.
std::uint64_t read_memory_limit(LuaState& lua) {
    const double megabytes = lua.get_global("lua_memory_limit_mb").to_float(0.0f);
    // The range is tested before the cast, so a negative or NaN value gives 0 and is not
    // converted. The cast drops the fraction before the shift: 1.5 becomes 1 megabyte, 1048576
    // bytes, and 0.5 counts as unusable.
    return megabytes >= 1 && megabytes <= double(1 << 24) ? static_cast<std::uint64_t>(megabytes) << 20 : 0;
}

}  // namespace

Configuration load_client_configuration(OrvFS::FileSystemInterface& file_system, std::ostream& out) {
    OrvFS::FileSystemConnector& fs = *file_system.connector;
    fs.initialize();

    Configuration configuration;
    {
        LuaState lua(&file_system);
        out << "Loading Configuration" << std::endl;
        // A script that cannot be added is noted and loading goes on, so the caller can name it
        // later.
        for (const char* name : {"config.lua", "package.lua"})
            if (!fs.add_file(name, "$local"))
                configuration.missing_files.emplace_back(name);
        lua.connector->run_file("$local/config.lua", "$local/config.lua");
        lua.connector->run_file("$local/package.lua", "$local/package.lua");

        configuration.data_directory = lua.get_global("data_directory").to_string();
        configuration.package_directory = configuration.data_directory;

        fs.mount("$APPDATA", "~", true);
        fs.mount(join_data_path(configuration.data_directory, "tasmorin_config").c_str(), "config", false);

        configuration.hot_reload = lua.get_global("refresh_resources").to_bool(false);
        apply_entry_limits(fs, lua);
        configuration.lua_memory_limit = read_memory_limit(lua);

        bool mounted = false;
        for (const std::string& entry : read_load_order(lua)) {
            const std::string path = join_data_path(configuration.data_directory, entry);
            out << "loading package \"" << path << "\"" << std::endl;
            // Recorded before the mount is tried, so refused paths are listed too.
            configuration.packages.push_back(path);
            if (mount_package(fs, path, ""))
                mounted = true;
            else
                report_refused(fs, path);
        }
        // One successful entry is enough to keep the defaults out: with two entries and one
        // refused, the other stands alone. When all fail, the list of tried paths is replaced by
        // the default sources.
        if (!mounted) {
            mount_defaults(fs, kClientDefaults);
            configuration.packages.clear();
            for (const DefaultMount& entry : kClientDefaults)
                configuration.packages.emplace_back(entry.source);
        }
        configuration.default_packages = !mounted;
    }
    return configuration;
}

Configuration load_server_configuration(OrvFS::FileSystemInterface& file_system, const std::string& data_directory,
                                        std::ostream& out) {
    OrvFS::FileSystemConnector& fs = *file_system.connector;
    fs.initialize();

    Configuration configuration;
    configuration.data_directory = data_directory;
    {
        LuaState lua(&file_system);
        fs.mount("$APPDATA", "~", false);
        // Uses the caller's directory because the scripts have not run yet; their data_directory
        // replaces it in the record further down and applies to the load_order paths.
        fs.mount(join_data_path(data_directory, "tasmorin_config").c_str(), "config", false);

        fs.add_file("package-server.lua", "$local");
        fs.add_file("config.lua", "$local");
        lua.connector->run_file("$local/config.lua", "package cfg");
        lua.connector->run_file("$local/package-server.lua", "package cfg");

        configuration.data_directory = lua.get_global("data_directory").to_string();
        configuration.package_directory = configuration.data_directory;
        apply_entry_limits(fs, lua);
        configuration.lua_memory_limit = read_memory_limit(lua);

        const std::vector<std::string> entries = read_load_order(lua);
        for (const std::string& entry : entries) {
            const std::string path = join_data_path(configuration.data_directory, entry);
            out << "loading package \"" << path << "\"" << std::endl;
            if (mount_package(fs, path, ""))
                continue;
            // Nothing at the path: the second try's package, when there is
            // one, is what was refused.
            std::error_code ignored;
            // Built from the entry, not from the joined path: with data directory "data" and entry
            // "mods", the tries are "data/mods" and then "mods.orvum.package".
            const std::string fallback = entry + kPackageSuffix;
            const bool nothing_there = !std::filesystem::exists(path, ignored);
            // Saved before the second mount, which may replace the error text that the report
            // below needs for the first path.
            const std::string first_error = fs.get_mount_error();
            if (mount_package(fs, fallback, ""))
                continue;
            if (nothing_there && std::filesystem::exists(fallback, ignored))
                report_refused(fs, fallback);
            else
                OrvOs::report("package refused: \"" + path + "\": " + first_error +
                              (nothing_there ? ", nor a package \"" + fallback + "\"" : std::string()) + "\n");
        }
        // Depends on the list, not on the mounts: entries that were all refused do not bring in
        // the defaults here, unlike in the client.
        if (entries.empty())
            mount_defaults(fs, kServerDefaults);
        configuration.default_packages = entries.empty();
    }
    return configuration;
}

}  // namespace OrvEngine
