// Writes the seeds of the remote-value and peer fuzzers into the folder it is given:
// the serialised forms of object messages, peer synchronisations and server
// parameters as the network subsystems make them.
#include "OrvLua/Object.h"
#include "OrvLua/StateConnector.h"
#include "QuietLuaCallbacks.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>

int main(int argc, char** argv) {
    if (argc < 2)
        return 2;
    QuietLuaCallbacks callbacks;
    OrvLua::StateConnector* lua = new_state(&callbacks);
    if (!lua)
        return 1;
    const char* const values[] = {
        "{self = 3, ['function'] = 'fire', arguments = {1, 'two', {3}, true, n = 4}}",
        "{self = 4000000, ['function'] = '', arguments = {n = 0}}",
        "{partial = false, count = 2, {id = 1, name = 'a', host = true}, {id = 2, name = 'b'}}",
        "{partial = true, {id = 9, name = 'c', score = 1.5}}",
        "{partial = true, {id = 2, name = string.rep('n', 1100), team = {1, 2}}}",
        "{partial = false, count = 3, {id = 2, name = 'x'}, {id = 7}, {id = 2, host = true, name = 'twice'}}",
        "{map = 'sewer', rounds = 1, list = {1, 2, {deep = {deeper = -0.5}}}, [string.rep('k', 300)] = 1e300}",
    };
    int written = 0;
    std::uint32_t kind = 0;
    for (const char* source : values) {
        const std::string chunk = std::string("return ") + source;
        OrvLua::Object value = lua->load_buffer(chunk.data(), static_cast<std::uint32_t>(chunk.size()), "seed");
        char* data = nullptr;
        std::uint32_t length = 0;
        if (!lua->serialize(&value, data, length))
            continue;
        // Peer synchronisations carry kind 2 in the first word.
        kind = std::strstr(source, "partial") ? 2 : 0;
        std::memcpy(data, &kind, 4);
        std::ofstream(std::string(argv[1]) + "/seed" + std::to_string(written++), std::ios::binary).write(data, length);
    }
    delete_state(lua);
    return written > 0 ? 0 : 1;
}
