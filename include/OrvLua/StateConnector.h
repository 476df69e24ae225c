#pragma once
// OrvLua: the Lua state library (libOrvLua.so) as the engine sees it.
//
// The engine never touches lua_State. It asks the library for a state with
// new_state(callbacks), gets a StateConnector back, and does every piece of Lua
// work through the connector's virtual operations: running chunks, globals,
// tables, value serialisation, argument getters and result pushers for bound
// functions, function calls and references. delete_state() destroys the state.
//
// Inside (LuaJIT 2.1, the Lua 5.1 language):
// - Libraries opened: base, table, string, math, bit, coroutine, and of os only
//   clock, time, date and difftime. Not opened: io, ffi, debug, jit, package
//   (no require, no C modules). print goes to StateCallbacks::print; dofile and
//   loadfile read through StateCallbacks::load_file (the engine's file system).
//   load, loadstring, loadfile and dofile accept text only, never bytecode.
// - Errors: every call into Lua runs protected. An error prints one line (the
//   message and the traceback, joined with " | ") through
//   StateCallbacks::print_error, and the operation returns its failure value:
//   false, 0, the default, or the invalid Object {-1, owned, connector}. No Lua
//   error and no C++ exception leaves the library.
// - References: an Object names a value by a registry reference (>= 1). Each
//   reference the library hands out is owned by exactly one record and is given
//   back with release(). A nil value has no reference (-1): getters answer an
//   invalid record for nil. Releasing a reference twice is ignored.
// - Serialised form: u32 kind word (0; decoding ignores it, the network code
//   writes its message kind there), 'O', format version 1, then one tagged value:
//   nil, false, true, int32, double, short/long string, table (key/value pairs
//   up to an end tag, nesting at most 100, cycles refused), light userdata
//   (32-bit value), object reference; deserialize_remote refuses light
//   userdata. A table with "__synced" == true and a
//   number "id" is written as an object reference when the packer gives it a
//   non-zero network id (set_userdata_pack_size bytes, 4..8, default 4); the
//   unpacker turns the id back into the reference of the object's table (0 or a
//   reference that names no table decodes as nil). Functions, threads and full
//   userdata make serialize fail. deserialize checks every length against the
//   bytes left, refuses trailing bytes and never reads past the buffer.
// - Texts returned as const char* (to_string of a number, to_display_string,
//   to_source_text, current_function_name) stay valid until the next call of
//   the same operation; to_string of a string stays valid while its Object does.
// - Only the main thread may use a state; nothing here takes a lock.
#include <cstddef>
#include <cstdint>
#include <string>
#if defined(__x86_64__)
#include <emmintrin.h>
#endif

#if defined(ORV_LUA_BUILDING)
#define ORV_LUA_API __attribute__((visibility("default")))
#else
#define ORV_LUA_API
#endif

namespace OrvLua {

class Object;
class BindInterface;
struct BindResult;

// Bytes of a file read for the library by the engine. The engine keeps them
// (they belong to its file cache); the library only reads them.
struct FileBuffer {
    const char* data = nullptr;
    uint32_t size = 0;
};

// Serialiser hook: packer (instance uid, context) -> network id, unpacker
// (network id, context) -> reference of the instance table; 0 means none.
using UserdataPacker = uint32_t (*)(uint32_t value, void* context);

// What the library asks of the engine. Implemented by OrvLua::StateInterface.
class StateCallbacks {
public:
    virtual void print(const char* const& text) = 0;
    virtual void print_error(const char* const& text) = 0;
    virtual void free_buffer(void* block) = 0;
    // Fills out with the whole file at path; false when it cannot be read.
    virtual bool load_file(const char* path, FileBuffer& out) = 0;
    // Called with FileBuffer::data once the library no longer needs the bytes.
    virtual void release_file(void* data) = 0;
    virtual ~StateCallbacks() = default;
};

// The number getters' conversions: truncation toward zero, wrapped to 32
// bits; NaN and values beyond the 64-bit range give 0.
#if defined(__x86_64__)
// The processor's truncation answers INT64_MIN for NaN and for values beyond
// the range, and the low 32 bits of INT64_MIN are 0.
inline int64_t truncate_number(double d) {
    const int64_t v = _mm_cvttsd_si64(_mm_set_sd(d));
    return v == INT64_MIN ? 0 : v;
}
inline uint32_t number_to_uint(double d) { return static_cast<uint32_t>(_mm_cvttsd_si64(_mm_set_sd(d))); }
#else
inline int64_t truncate_number(double d) {
    if (!(d > -9.2e18 && d < 9.2e18))
        return 0;
    return static_cast<int64_t>(d);
}
inline uint32_t number_to_uint(double d) { return static_cast<uint32_t>(static_cast<uint64_t>(truncate_number(d))); }
#endif
inline int number_to_int(double d) { return static_cast<int>(number_to_uint(d)); }

// Lua positions 1..kPrefetchedPositions can be read for a closure before it
// runs (BindInterface::number_positions).
constexpr int kPrefetchedPositions = 16;
// Numeric results held for one running bound function (StateConnector::
// held_at); at most what a C function may push without asking Lua for stack.
constexpr int kHeldNumbers = 16;

// The library's whole surface. Values go in as Object pointers (null and
// invalid records read as nil); indices count from 1.
class StateConnector {
public:
    // The Object& arguments of the bound function about to run, named for
    // it by the library for the positions in BindInterface::value_positions:
    // prefetched_values[k - 1] is the reference arg_value(k) would answer
    // (-1 for an absent or nil argument), or 0 where the library left the
    // read to arg_value. Valid until the closure calls its function (a
    // nested bound call overwrites it); it saves the closure a library call
    // per such argument.
    int prefetched_values[kPrefetchedPositions] = {};
    // While a bound function that takes one table runs, that table's number
    // "id" as its call began (0: none known), and the reference that names
    // the table: Object::to_uint answers it without a library call.
    int known_id_reference = 0;
    double known_id = 0;
    // The one numeric result of a closure whose BindInterface::returns_number
    // is set: the closure leaves it here and answers 1, and the library pushes
    // it once the closure returns (which saves a pusher call per result).
    double returned_number = 0;
    // Numeric results held back for the library to push (StateInterface's
    // push_int, push_uint, push_float and push_floats hold theirs here, which
    // saves a pusher call per result). The running bound function holds its
    // results in a buffer the library gives its call (outside a bound call,
    // held_numbers): held_at is where the next one goes and held_end where
    // that buffer ends. The library pushes them when the
    // function returns, and before anything else goes on its stack (another
    // result, a prepared call, a call's arguments), so the results keep the
    // order they were given in, across nested calls too.
    double held_numbers[kHeldNumbers] = {};
    double* held_at = held_numbers;
    double* held_end = held_numbers + kHeldNumbers;
    // Holds a number as the next result; false (nothing held) when full.
    bool hold_number(double value) {
        if (held_at == held_end)
            return false;
        *held_at++ = value;
        return true;
    }
    // Holds count floats as the next results; false (nothing held) when they
    // do not all fit. Nothing to push (null, count <= 0) holds nothing.
    bool hold_floats(const float* values, int count) {
        if (!values || count <= 0)
            return true;
        if (count > held_end - held_at)
            return false;
        double* out = held_at;
        held_at = out + count;
        if (count == 3) {  // a vector, the common case, without the loop's bookkeeping
            out[0] = values[0];
            out[1] = values[1];
            out[2] = values[2];
            return true;
        }
        for (int i = 0; i < count; ++i)
            out[i] = values[i];
        return true;
    }

    // Chunks. run_file: false when the file cannot be read, compiled or run.
    virtual bool run_file(const char* path, const char* chunk_name) = 0;
    // Compiles and runs text; the chunk's first result, invalid on failure.
    virtual Object load_buffer(const char* data, uint32_t length, const char* chunk_name) = 0;
    virtual Object run_file_result(const char* path, const char* chunk_name) = 0;

    virtual void collect_step(int n) = 0;
    virtual Object get_global(const char* name) = 0;
    virtual Object get_globals() = 0;
    virtual Object create_nil() = 0;

    virtual void set_global_int(const char* name, int value) = 0;
    virtual void set_global_bool(const char* name, bool value) = 0;
    virtual Object create_table() = 0;
    // A full userdata block of size bytes (8-byte aligned, zero-filled).
    virtual Object create_userdata(uint32_t size) = 0;
    virtual Object create_string(const char* text, uint32_t length) = 0;
    // Invalid for a truncated, corrupted or hostile buffer.
    virtual Object deserialize(const void* data, uint32_t length) = 0;
    // On success data/length name the bytes, owned by the state until the next
    // serialize (the caller may overwrite the first word). False: unserialisable.
    virtual bool serialize(Object* value, char*& data, uint32_t& length) = 0;
    virtual void set_userdata_packer(UserdataPacker function, void* context) = 0;
    virtual void set_userdata_unpacker(UserdataPacker function, void* context) = 0;
    virtual void set_userdata_pack_size(int size) = 0;
    virtual void set_light_userdata_metatable(Object* table) = 0;

    // Results of a bound function, pushed on the calling Lua frame (after
    // the numbers held for it so far, held_at).
    virtual void push_float(float value) = 0;
    virtual void push_bool(bool value) = 0;
    virtual void push_uint(uint32_t value) = 0;
    virtual void push_int(int value) = 0;
    virtual void push_string(const char* text) = 0;  // null pushes nil
    virtual void push_object(Object* value) = 0;     // invalid pushes nil
    virtual void push_nil() = 0;

    // Arguments of the running bound function at Lua position index. Absent,
    // nil or mistyped arguments give the default. The number getters read
    // numbers and, like Lua's own C API, numeric strings; a table gives its
    // field "id" (scene and instance tables passed with the method syntax).
    // Integers are truncated toward zero and wrapped to 32 bits (NaN and
    // values beyond 2^63 give 0). The text getters read strings and numbers.
    virtual std::string arg_string(int index, const std::string& fallback) = 0;
    virtual void* arg_pointer(int index, void* fallback) = 0;  // light userdata
    virtual bool arg_bool(int index, bool fallback) = 0;       // booleans only
    // Valid while the bound function runs.
    virtual const char* arg_cstring(int index, const char* fallback) = 0;
    virtual float arg_float(int index, float fallback) = 0;
    virtual uint32_t arg_uint(int index, uint32_t fallback) = 0;
    virtual int arg_int(int index, int fallback) = 0;
    // Owning reference to the argument; a borrow of fallback (or an empty
    // record when fallback is null) when it is absent or nil.
    virtual Object arg_object(int index, Object* fallback) = 0;
    virtual int arg_count() = 0;
    // The block of the full userdata at index when it is at least size bytes
    // and, inside a userdata method, carries that method's type table; else null.
    virtual void* arg_userdata(int index, uint32_t size) = 0;

    // Calls: prepare_call pushes the function (false, nothing pushed, when it is
    // not callable); the caller pushes its arguments; call runs it protected and
    // answers the first result ({-1, owned} on error).
    virtual bool prepare_call(Object* function) = 0;
    virtual Object call(int argument_count) = 0;
    // Calls function with count_in numbers; the first count_out results as
    // floats (0 for missing ones). False when not called or it failed.
    virtual bool call_floats(Object* function, int count_in, const float* in, int count_out, float* out) = 0;

    // Binding. The closure belongs to the Lua state from here on and is deleted
    // when the state is closed (or the function collected).
    virtual void register_function(Object* table, const char* name, BindInterface* closure) = 0;
    // option 1: a leading argument that is the table itself (method syntax) is
    // skipped, so t.f(x) and t:f(x) behave alike. option 0: register_function.
    virtual void register_function_ex(Object* table, const char* name, BindInterface* closure, int option) = 0;
    // methods[name] = a function that reaches the closure only when its first
    // argument is a full userdata whose metatable is type.
    virtual void register_userdata_method(Object* methods, const char* name, BindInterface* closure, Object* type) = 0;

    // Table writes (they honour __newindex; failures are printed and ignored).
    virtual void set_string(Object* table, const char* key, const char* value) = 0;
    virtual void set_int(Object* table, const char* key, int value) = 0;
    virtual void set_float(Object* table, const char* key, float value) = 0;
    virtual void set_uint(Object* table, const char* key, uint32_t value) = 0;
    virtual void set_bool(Object* table, const char* key, bool value) = 0;
    virtual void set_object(Object* table, const char* key, Object* value) = 0;
    virtual void set_object_at(Object* table, int index, Object* value) = 0;
    virtual void set_int_at(Object* table, int index, int value) = 0;
    virtual void set_field_string(Object* table, const char* key, const char* value) = 0;
    virtual void set_field_object(Object* table, const char* key, Object* value) = 0;
    virtual void set_field_int(Object* table, const char* key, int value) = 0;
    virtual void set_field_uint(Object* table, const char* key, uint32_t value) = 0;
    virtual void set_field_float(Object* table, const char* key, float value) = 0;
    virtual void set_field_bool(Object* table, const char* key, bool value) = 0;
    virtual void clear_field(Object* table, const char* key) = 0;
    virtual void append_string(Object* table, const char* value) = 0;
    virtual void append_object(Object* table, Object* value) = 0;

    // Table reads (they honour __index); nil or failure gives an invalid record.
    virtual Object get_at(Object* table, int index) = 0;
    virtual Object get(Object* table, const char* key) = 0;
    // array[1..count] = floats / floats = array[1..count] (missing read 0).
    virtual void set_floats(Object* array, int count, const float* floats) = 0;
    virtual void get_floats(Object* array, int count, float* floats) = 0;
    // table[keys[i]] = values[i] for i < count, as set_field_float each
    // (metamethods honoured), in one pass over the table.
    virtual void set_fields_float(Object* table, int count, const char* const* keys, const float* values) = 0;
    virtual float get_float_at(Object* table, int index) = 0;

    // Conversions answer fallback for another type; like the argument getters,
    // the number conversions read a table's field "id".
    virtual uint32_t to_uint(Object* value, uint32_t fallback) = 0;
    virtual bool is_table(Object* value) = 0;
    virtual bool is_function(Object* value) = 0;
    virtual bool is_number(Object* value) = 0;
    virtual bool is_string(Object* value) = 0;  // strings only, not numbers
    virtual bool is_nil(Object* value) = 0;     // invalid records are nil
    // Gives an owned reference back (a borrowed record gives nothing back);
    // the record becomes {-1, not owned}.
    virtual void release(Object* value) = 0;

    virtual float to_float(Object* value, float fallback) = 0;
    virtual bool to_bool(Object* value, bool fallback) = 0;  // booleans only
    virtual int to_int(Object* value, int fallback) = 0;
    virtual void* to_userdata(Object* value, void* fallback) = 0;  // full or light
    // A string (or number) as text; fallback otherwise. Never null.
    virtual const char* to_string(Object* value, const char* fallback) = 0;

    virtual int length(Object* table) = 0;                         // the # of a table or string, else 0
    virtual void set_metatable(Object* value, Object* table) = 0;  // null/invalid table clears
    // Raw traversal: key invalid starts; on true key/value hold the next pair
    // (owning; earlier owned references in them are released).
    virtual bool next(Object* table, Object* key, Object* value) = 0;
    // Shallow copy of every pair of from into to; with flag 1, string keys that
    // begin with prefix are left out.
    virtual void copy_fields(Object* from, Object* to, int flag, const char* prefix) = 0;
    // Removes every pair of the table in place (its identity stays).
    virtual void reset_table(Object* target) = 0;
    // Copies source's pairs into target; deep != 0 copies nested tables too
    // (fresh tables, shared sub-tables copied once, cycles kept as cycles).
    virtual void assign(Object* target, Object* source, int deep) = 0;
    // nil, or neither table nor function: true; function: truthiness of
    // filter(value); table: its field "filter" called with value when callable,
    // else true. An error counts as false.
    virtual bool test_filter(Object* filter, Object* value) = 0;

    // Readable rendering for logs, nested tables down to depth levels.
    virtual const char* to_display_string(Object* value, int depth) = 0;
    // "return {...}": Lua source that rebuilds the table when run. Strings are
    // fully escaped, numbers round-trip exactly, keys are sorted; functions,
    // userdata, cycles and tables deeper than depth are left out.
    virtual const char* to_source_text(Object* table, int depth) = 0;
    // The same text, whole or not at all: null when a nested table would be
    // left out (deeper than depth, or a table inside itself), when the value
    // is not a table or when the text would pass 64 MiB, and *refusal (when
    // given) then says why, a nested table by its key path from "table"; ""
    // with a text. Both stay valid until the next call.
    virtual const char* to_whole_source_text(Object* table, int depth, const char** refusal) = 0;
    // The name the running bound function was registered under ("" outside one).
    virtual const char* current_function_name() = 0;

    // Additions beyond the original surface.
    virtual void push_lstring(const char* text, uint32_t length) = 0;
    // Registry references currently handed out and not yet released.
    virtual int live_references() = 0;
    // The lua_State* of the main thread, for benchmarks and tests only.
    virtual void* native_handle() = 0;
    // A light userdata (component handles); it answers through the metatable
    // given to set_light_userdata_metatable.
    virtual void push_pointer(void* value) = 0;
    // Saved data: compiles text (never bytecode) and runs it with a new empty
    // table as its globals, so it reaches nothing of the game; the chunk's
    // first result, invalid on failure (reported like any Lua error).
    virtual Object load_data(const char* data, uint32_t length, const char* chunk_name) = 0;
    // load_data stopped once the text has run about most_instructions Lua
    // instructions (a saved file that loops, say): then invalid, with
    // *ran_too_long set and nothing printed; the text's other errors are
    // printed as load_data prints them. Code the text calls into (a string
    // method) runs to its end before the count can stop it.
    virtual Object load_data_bounded(const char* data, uint32_t length, const char* chunk_name,
                                     uint64_t most_instructions, bool* ran_too_long) = 0;
    // A new owning record of the value another record names (invalid for an
    // invalid one): the value then lives as long as the new record.
    virtual Object reference(Object* value) = 0;
    // From now on every bound function returns at once with no result: the
    // engine calls it before the systems behind its functions go, so that
    // what Lua still runs (finalizers when the state closes) reaches none.
    virtual void refuse_calls() = 0;
    // table[key] = value without metamethods (the engine's own globals, which
    // a game's strict globals table must not refuse).
    virtual void set_raw_number(Object* table, const char* key, double value) = 0;

    // Hooks: table[name] becomes a wrapper around the closure and the field's
    // original, the script's own function under that name (the one the field
    // held, or one assigned to the field later: the assignment is kept as the
    // original and the wrapper stays; without one, fallback[name] read at
    // call time). option 0: the closure runs first; when it answers true the
    // original runs with the same arguments and gives the results, else
    // nothing more runs. option 1: the original runs first and gives the
    // results; when its first result is true the closure runs with the same
    // arguments. A raw write (register_function) replaces the wrapper.
    virtual void install_hook(Object* table, const char* name, BindInterface* closure, int option,
                              Object* fallback) = 0;
    // Leaves the field nil and forgets its original.
    virtual void remove_hook(Object* table, const char* name) = 0;
    // deserialize for bytes from another process: a light userdata anywhere
    // in the value makes it invalid (a peer must not hand over pointer-like
    // values).
    virtual Object deserialize_remote(const void* data, uint32_t length) = 0;
    // The argument at index of the running bound function, named where it
    // lies (Object::kArgumentSlot) instead of by a registry reference: valid
    // while that function runs, not owned; moving it into another record
    // makes that one an owning reference. Absent or nil: an empty record.
    virtual Object arg_value(int index) = 0;
    // push_float of each of count values, in one call (a vector's three
    // numbers); nothing when the stack cannot take them all.
    virtual void push_floats(const float* values, int count) = 0;
    // From inside a bound function: once it returns, its call ends in a Lua
    // error with this text (prefixed with the calling line, as the library's
    // own errors are) and whatever it pushed is dropped. Outside a bound call
    // the text is printed as an error line.
    virtual void raise_error(const char* text) = 0;
    // From any thread (the stop watcher calls it while the main thread runs
    // Lua) and async-signal-safe: while a script runs, its next instruction
    // raises the Lua error "interrupted", once.
    // Code compiled by the JIT sees it only where it leaves the compiled
    // code; outside a script it does nothing.
    virtual void interrupt() = 0;
    // From any thread (the stop watcher asks): the calls from the engine
    // into Lua running now, each a script that has not returned yet.
    virtual int running_scripts() = 0;
    // "file:line" of the innermost script function running (the script line
    // that called the bound function now running); "" outside any script.
    // Valid until the next call.
    virtual const char* script_location() = 0;
    // From inside a bound function: the bytes serialize makes of the table
    // {self = self_id, function = function_name, arguments = {the call's
    // arguments from index first on, n = their count}} (a nil argument
    // leaves its place empty), without making the tables. Same ownership and
    // failures as serialize.
    virtual bool serialize_call(uint32_t self_id, const char* function_name, int first, char*& data,
                                uint32_t& length) = 0;
    // deserialize_remote of a table's bytes, giving only the values of its
    // fields "self", "function" and "arguments" (nil when it has none),
    // without making the table itself. False (the three left alone) for
    // bytes deserialize_remote refuses or that hold anything but a table.
    virtual bool deserialize_call(const void* data, uint32_t length, Object& self, Object& function,
                                  Object& arguments) = 0;
    // The most bytes the state's heap may take (0: kDefaultMemoryLimit). An
    // allocation past it fails: the script that asked gets the Lua error
    // "not enough memory", and the collector still frees what it can.
    virtual void set_memory_limit(uint64_t bytes) = 0;
    static constexpr uint64_t kDefaultMemoryLimit = uint64_t(4096) << 20;

protected:
    ~StateConnector() = default;  // destroyed by delete_state only
};

}  // namespace OrvLua

extern "C" {
// Null when the state cannot be created.
ORV_LUA_API OrvLua::StateConnector* new_state(OrvLua::StateCallbacks* callbacks);
ORV_LUA_API void delete_state(OrvLua::StateConnector* connector);
}

#include "OrvLua/Object.h"
