// The command line as start-up reads it. Client options are whole,
// case-sensitive arguments ("-devel", "-prod", "-console", "-skip_ea",
// "-draw_unseen"); the
// server reads an owner key, a port and every "-name value" pair into a Lua
// table for its server parameters. Both programs publish their version
// globals from here.
#pragma once

#include "OrvLua/Object.h"

#include <cstdint>
#include <ostream>
#include <string>
#include <vector>

namespace OrvLua {
class StateInterface;
}

namespace OrvEngine {

struct StartupOptions {
    bool devel = false;    // "-devel": development tag, development keys
    bool prod = false;     // "-prod": no hot reload
    bool console = false;  // "-console": nothing to open on Linux, stdout is there
    bool skip_ea = false;  // "-skip_ea": CLIENT_SKIP_EA = true
    // "-draw_unseen": frames are drawn for a window no screen shows too, for
    // headless runs that check what drawing does (scripts' render callbacks).
    bool draw_unseen = false;

    // Writes " * argument: '<argument>'" for every argument, the program path
    // included, to `echo`.
    static StartupOptions read(const std::vector<std::string>& arguments, std::ostream& echo);
};

// ENGINE_MAJOR_VERSION 1, ENGINE_MINOR_VERSION 0, ENGINE_FEATURE_VERSION 0,
// ENGINE_TAG (" development" with -devel, else ""), CLIENT_IS_PRODUCTION
// (true unless -devel) and, only with -skip_ea, CLIENT_SKIP_EA = true.
void publish_client_globals(OrvLua::StateInterface& lua, const StartupOptions& options);

// ENGINE_MAJOR_VERSION 0, ENGINE_MINOR_VERSION 5, ENGINE_FEATURE_VERSION 0,
// ENGINE_TAG "server"; none of the client globals.
void publish_server_globals(OrvLua::StateInterface& lua);

struct ServerCommandLine {
    static constexpr int default_port = 32801;

    std::string owner_key;                 // "-rhost" value; empty when missing
    int port = default_port;               // "-port" value as a decimal integer
    std::string bind_address = "0.0.0.0";  // "-bind" value: the IPv4 address to listen on
    OrvLua::Object options;                // every "-name value" pair as options.name = value
};

// Every argument, the first included, is examined: an argument longer than
// one character that starts with "-" and has a following argument stores
// that argument under its name without the "-"; the following argument is
// then examined in its turn. A "-port" value that is not a number keeps the
// default port.
ServerCommandLine parse_server_command_line(const std::vector<std::string>& arguments, OrvLua::StateInterface& lua);

}  // namespace OrvEngine
