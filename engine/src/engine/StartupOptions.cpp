/*
 * Turns command-line arguments into start-up settings and publishes version globals to Lua. The
 * client's arguments become flags, which publish_client_globals then reads, so they must be parsed
 * first. The server's become a few fields plus a Lua table, which needs the Lua state to exist
 * before parsing.
 */
#include "engine/StartupOptions.h"

#include "OrvLua/StateInterface.h"

#include <cerrno>
#include <cstdlib>

namespace OrvEngine {

StartupOptions StartupOptions::read(const std::vector<std::string>& arguments, std::ostream& echo) {
    StartupOptions options;
    for (const std::string& argument : arguments) {
        if (argument == "-devel")
            options.devel = true;
        else if (argument == "-prod")
            options.prod = true;
        else if (argument == "-console")
            options.console = true;
        else if (argument == "-skip_ea")
            options.skip_ea = true;
        else if (argument == "-draw_unseen")
            options.draw_unseen = true;
        // Stands outside the chain of tests, so arguments that match no option are echoed too,
        // though they change nothing.
        echo << " * argument: '" << argument << "'" << std::endl;
    }
    return options;
}

void publish_client_globals(OrvLua::StateInterface& lua, const StartupOptions& options) {
    lua.set_global_int("ENGINE_MAJOR_VERSION", 1);
    lua.set_global_int("ENGINE_MINOR_VERSION", 0);
    lua.set_global_int("ENGINE_FEATURE_VERSION", 0);
    OrvLua::Object globals = lua.get_globals();
    globals.set("ENGINE_TAG", options.devel ? " development" : "");
    lua.set_global_bool("CLIENT_IS_PRODUCTION", !options.devel);
    if (options.skip_ea)
        lua.set_global_bool("CLIENT_SKIP_EA", true);
}

void publish_server_globals(OrvLua::StateInterface& lua) {
    lua.set_global_int("ENGINE_MAJOR_VERSION", 0);
    lua.set_global_int("ENGINE_MINOR_VERSION", 5);
    lua.set_global_int("ENGINE_FEATURE_VERSION", 0);
    OrvLua::Object globals = lua.get_globals();
    globals.set("ENGINE_TAG", "server");
}

namespace {

// A decimal port 0..65535; false for anything else.
bool read_port(const std::string& text, int& port) {
    // strtol sets errno on overflow but never clears it, so an older error would otherwise reject
    // a good port.
    errno = 0;
    char* end = nullptr;
    const long value = std::strtol(text.c_str(), &end, 10);
    if (end == text.c_str() || errno != 0 || value < 0 || value > 65535)
        return false;
    // Written only after the range test, so the cast cannot lose digits and a refused value leaves
    // the caller's default in place.
    port = static_cast<int>(value);
    return true;
}

}  // namespace

ServerCommandLine parse_server_command_line(const std::vector<std::string>& arguments, OrvLua::StateInterface& lua) {
    ServerCommandLine line;
    line.options = lua.create_table();
    // Writing i + 1 < size keeps an empty list from wrapping around, as size() - 1 would. The last
    // argument can only serve as a value.
    for (std::size_t i = 0; i + 1 < arguments.size(); ++i) {
        const std::string& argument = arguments[i];
        const std::string& value = arguments[i + 1];
        if (argument == "-rhost")
            line.owner_key = value;
        else if (argument == "-port")
            read_port(value, line.port);
        else if (argument == "-bind")
            line.bind_address = value;
        // Not part of the chain above, so known names are stored as well: "-port" "4000" sets port
        // to 4000 and options.port to the text "4000".
        if (argument.size() > 1 && argument[0] == '-')
            line.options.set(argument.substr(1).c_str(), value);
    }
    return line;
}

}  // namespace OrvEngine
