#pragma once
// A Lua holder for tests: files served from memory, printed lines captured.
#include <map>
#include <string>
#include <vector>

#include "OrvLua/StateInterface.h"

namespace OrvLuaTest {

class TestState : public OrvLua::StateInterface {
public:
    void print(const char* const& text) override { lines.emplace_back(text); }
    void print_error(const char* const& text) override { errors.emplace_back(text); }
    bool load_file(const char* path, OrvLua::FileBuffer& out) override {
        auto it = files.find(path);
        if (it == files.end())
            return false;
        out.data = it->second.data();
        out.size = static_cast<uint32_t>(it->second.size());
        ++loads;
        return true;
    }
    void release_file(void*) override { ++releases; }

    // Runs text as a chunk; its first result.
    OrvLua::Object run(const std::string& text, const char* name = "test") {
        return load_buffer(text.data(), static_cast<uint32_t>(text.size()), name);
    }
    // The global name read as each type.
    double number(const char* name) {
        OrvLua::Object o = get_global(name);
        return connector->to_float(&o, -12345.0f);
    }
    std::string text(const char* name) { return get_global(name).to_string("<none>"); }

    std::map<std::string, std::string> files;
    std::vector<std::string> lines;
    std::vector<std::string> errors;
    int loads = 0;
    int releases = 0;
};

}  // namespace OrvLuaTest
