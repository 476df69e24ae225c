#pragma once
// OrvLua::StateInterface: the engine-side holder of one Lua state.
//
// The holder is the library's callbacks object: its constructor asks
// new_state() for a connector with itself as callbacks, its destructor hands
// the connector back to delete_state() (or to the pair of the library it was
// given). Everything else forwards to the
// connector. The engine derives OrvEngine::LuaState from it to read files
// through its file system (load_file); the base answers false, which is also
// what a callback made during new_state() reaches.
#include <cstdint>
#include <new>
#include <string>
#include <utility>

#include "OrvLua/Object.h"
#include "OrvLua/StateConnector.h"
#include "OrvOs/Report.h"

namespace OrvLua {

// The pair that makes and releases a connector: the library's own exports
// by default; a test hands its own pair here instead.
struct StateLibrary {
    StateConnector* (*make)(StateCallbacks* callbacks) = &new_state;
    void (*release)(StateConnector* connector) = &delete_state;
};

class StateInterface : public StateCallbacks {
public:
    explicit StateInterface(StateLibrary library_ = {}) : library(library_), connector(nullptr) {
        connector = library.make(this);
    }
    StateInterface(const StateInterface&) = delete;
    StateInterface& operator=(const StateInterface&) = delete;
    ~StateInterface() override {
        if (connector)
            library.release(connector);
    }

    // Callbacks.
    void print(const char* const& text) override { OrvOs::report(std::string(text ? text : "") + "\n"); }
    void print_error(const char* const& text) override { OrvOs::report(std::string(text ? text : "") + "\n"); }
    void free_buffer(void* block) override { ::operator delete(block); }
    bool load_file(const char*, FileBuffer&) override { return false; }
    void release_file(void*) override {}

    // Forwarding; every record is owning as the library returns it.
    Object get_global(const std::string& name) { return connector->get_global(name.c_str()); }
    Object get_globals() { return connector->get_globals(); }
    Object create_nil() { return connector->create_nil(); }
    Object create_table() { return connector->create_table(); }
    Object new_string(const char* text) {
        return connector->create_string(text, text ? static_cast<uint32_t>(std::char_traits<char>::length(text)) : 0u);
    }
    Object create_string(const char* data, uint32_t length) { return connector->create_string(data, length); }
    Object create_string(const std::string& text) {
        return connector->create_string(text.data(), static_cast<uint32_t>(text.size()));
    }
    Object deserialize(const void* data, uint32_t length) { return connector->deserialize(data, length); }
    Object deserialize_remote(const void* data, uint32_t length) { return connector->deserialize_remote(data, length); }
    // Compiles and runs the text; the value the chunk returned.
    Object load_buffer(const char* data, uint32_t length, const char* chunk_name) {
        return connector->load_buffer(data, length, chunk_name);
    }
    // Runs saved text in an empty environment (see StateConnector::load_data).
    Object load_data(const char* data, uint32_t length, const char* chunk_name) {
        return connector->load_data(data, length, chunk_name);
    }
    Object load_data_bounded(const char* data, uint32_t length, const char* chunk_name, uint64_t most_instructions,
                             bool* ran_too_long) {
        return connector->load_data_bounded(data, length, chunk_name, most_instructions, ran_too_long);
    }
    // Runs the file (read through load_file) with its path as chunk name.
    Object run_chunk(const char* path) { return connector->run_file_result(path, path); }
    bool run_file(const char* path) { return connector->run_file(path, path); }
    // Calls the global function name with the arguments (Object::call rules).
    template <class... Args>
    Object call_global(const std::string& name, Args&&... args) {
        return get_global(name).call(std::forward<Args>(args)...);
    }

    void set_global_int(const char* name, int value) { connector->set_global_int(name, value); }
    void set_global_bool(const char* name, bool value) { connector->set_global_bool(name, value); }

    // Results of a bound function that returns VarReturn. Numbers are held
    // for the library to push (StateConnector::held_at) while there is
    // room, and pushed at once after that.
    void push_int(int value) {
        if (!connector->hold_number(static_cast<double>(value)))
            connector->push_int(value);
    }
    void push_uint(uint32_t value) {
        if (!connector->hold_number(static_cast<double>(value)))
            connector->push_uint(value);
    }
    void push_float(float value) {
        if (!connector->hold_number(static_cast<double>(value)))
            connector->push_float(value);
    }
    void push_floats(const float* values, int count) {
        if (!connector->hold_floats(values, count))
            connector->push_floats(values, count);
    }
    void push_bool(bool value) { connector->push_bool(value); }
    void push_string(const char* text) { connector->push_string(text); }
    void push_string(const std::string& text) {
        connector->push_lstring(text.data(), static_cast<uint32_t>(text.size()));
    }
    void push_object(const Object& value) { connector->push_object(const_cast<Object*>(&value)); }
    void push_nil() { connector->push_nil(); }
    void push_pointer(void* value) { connector->push_pointer(value); }

    // A full userdata holding a T constructed from args (the path matrix passes
    // its owner, width and height). When the library gives no block the
    // reference comes back with nothing constructed; to_userdata then gives null.
    template <class T, class... Args>
    Object new_userdata(Args&&... args) {
        static_assert(alignof(T) <= 8, "Lua userdata blocks are 8-byte aligned");
        Object block = connector->create_userdata(static_cast<uint32_t>(sizeof(T)));
        void* address = connector->to_userdata(&block, nullptr);
        if (address)
            new (address) T(std::forward<Args>(args)...);
        return block;
    }

    const StateLibrary library;
    StateConnector* connector;
};

}  // namespace OrvLua
