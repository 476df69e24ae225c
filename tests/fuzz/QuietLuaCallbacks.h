// The Lua state's callbacks for the fuzzers and their seed writer: nothing is
// printed (a fuzzer's input makes errors by design) and no file is loaded.
#pragma once

#include "OrvLua/StateConnector.h"

#include <cstdlib>

class QuietLuaCallbacks final : public OrvLua::StateCallbacks {
public:
    void print(const char* const&) override {}
    void print_error(const char* const&) override {}
    void free_buffer(void* block) override { std::free(block); }
    bool load_file(const char*, OrvLua::FileBuffer&) override { return false; }
    void release_file(void*) override {}
};
