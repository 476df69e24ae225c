#pragma once
// Private to libOrvLua: the connector over one LuaJIT state.
#include <atomic>
#include <cstdint>
#include <string>
#include <type_traits>
#include <utility>
#include <vector>

extern "C" {
#include <lauxlib.h>
#include <lua.h>
}

#include "OrvLua/StateConnector.h"

namespace OrvLua::detail {

// The userdata block that keeps a closure alive in the Lua state.
struct ClosureBox {
    BindInterface* closure;
    BindResult (*entry)(BindInterface*, StateConnector*, const double*);  // the closure's entry
    class LuaState* state;
    const char* name;     // points into the name string held as an upvalue
    const void* type;     // a userdata method's type table (upvalue 3), else null
    uint32_t numbers;     // the closure's number_positions
    int kind;             // 0 plain, 1 skips a leading self, 2 userdata method
    bool returns_number;  // the closure's returns_number
    uint32_t values;      // the closure's value_positions
};

// The frame of the bound function that is running (or the main thread's top
// level when none is): its thread, the stack slot before its first argument
// and its box (the name it was registered under, a method's type table).
struct Frame {
    lua_State* L = nullptr;
    int base = 0;
    int room = 0;  // stack slots known to be free above the top
    const ClosureBox* box = nullptr;
    // The stack top before the library first pushed on this frame, -1 while
    // nothing was pushed (the frame's results are then only its held numbers).
    int top = -1;
    // Where the frame's held numbers begin (its buffer; the state's own,
    // StateConnector::held_numbers, for the top frame).
    double* held_base = nullptr;
    // raise_error's text, owned (the trampoline deletes it): the call ends
    // in a Lua error. A pointer, so a frame costs no string to make and end.
    std::string* error = nullptr;
};

// What a trampoline reads for its closure before calling it.
enum : int { kReadsAsBoxSays = 0, kReadsNothing = 1, kReadsOneNumber = 2, kReadsTwoNumbers = 3, kReadsOneValue = 4 };

class LuaState final : public StateConnector {
public:
    explicit LuaState(StateCallbacks* callbacks);
    ~LuaState();
    bool open();

    // StateConnector.
    bool run_file(const char* path, const char* chunk_name) override;
    Object load_buffer(const char* data, uint32_t length, const char* chunk_name) override;
    Object run_file_result(const char* path, const char* chunk_name) override;
    void collect_step(int n) override;
    Object get_global(const char* name) override;
    Object get_globals() override;
    Object create_nil() override;
    void set_global_int(const char* name, int value) override;
    void set_global_bool(const char* name, bool value) override;
    Object create_table() override;
    Object create_userdata(uint32_t size) override;
    Object create_string(const char* text, uint32_t length) override;
    Object deserialize(const void* data, uint32_t length) override;
    // Both decoders; light userdata only where allowed.
    Object decode(const void* data, uint32_t length, bool allow_light_userdata);
    bool serialize(Object* value, char*& data, uint32_t& length) override;
    void set_userdata_packer(UserdataPacker function, void* context) override;
    void set_userdata_unpacker(UserdataPacker function, void* context) override;
    void set_userdata_pack_size(int size) override;
    void set_light_userdata_metatable(Object* table) override;
    void push_float(float value) override;
    void push_bool(bool value) override;
    void push_uint(uint32_t value) override;
    void push_int(int value) override;
    void push_string(const char* text) override;
    void push_object(Object* value) override;
    void push_nil() override;
    std::string arg_string(int index, const std::string& fallback) override;
    void* arg_pointer(int index, void* fallback) override;
    bool arg_bool(int index, bool fallback) override;
    const char* arg_cstring(int index, const char* fallback) override;
    float arg_float(int index, float fallback) override;
    uint32_t arg_uint(int index, uint32_t fallback) override;
    int arg_int(int index, int fallback) override;
    Object arg_object(int index, Object* fallback) override;
    int arg_count() override;
    void* arg_userdata(int index, uint32_t size) override;
    bool prepare_call(Object* function) override;
    Object call(int argument_count) override;
    bool call_floats(Object* function, int count_in, const float* in, int count_out, float* out) override;
    void register_function(Object* table, const char* name, BindInterface* closure) override;
    void register_function_ex(Object* table, const char* name, BindInterface* closure, int option) override;
    void register_userdata_method(Object* methods, const char* name, BindInterface* closure, Object* type) override;
    void set_string(Object* table, const char* key, const char* value) override;
    void set_int(Object* table, const char* key, int value) override;
    void set_float(Object* table, const char* key, float value) override;
    void set_uint(Object* table, const char* key, uint32_t value) override;
    void set_bool(Object* table, const char* key, bool value) override;
    void set_object(Object* table, const char* key, Object* value) override;
    void set_object_at(Object* table, int index, Object* value) override;
    void set_int_at(Object* table, int index, int value) override;
    void set_field_string(Object* table, const char* key, const char* value) override;
    void set_field_object(Object* table, const char* key, Object* value) override;
    void set_field_int(Object* table, const char* key, int value) override;
    void set_field_uint(Object* table, const char* key, uint32_t value) override;
    void set_field_float(Object* table, const char* key, float value) override;
    void set_field_bool(Object* table, const char* key, bool value) override;
    void clear_field(Object* table, const char* key) override;
    void append_string(Object* table, const char* value) override;
    void append_object(Object* table, Object* value) override;
    Object get_at(Object* table, int index) override;
    Object get(Object* table, const char* key) override;
    void set_floats(Object* array, int count, const float* floats) override;
    void set_fields_float(Object* table, int count, const char* const* keys, const float* values) override;
    void get_floats(Object* array, int count, float* floats) override;
    float get_float_at(Object* table, int index) override;
    uint32_t to_uint(Object* value, uint32_t fallback) override;
    bool is_table(Object* value) override;
    bool is_function(Object* value) override;
    bool is_number(Object* value) override;
    bool is_string(Object* value) override;
    bool is_nil(Object* value) override;
    void release(Object* value) override;
    float to_float(Object* value, float fallback) override;
    bool to_bool(Object* value, bool fallback) override;
    int to_int(Object* value, int fallback) override;
    void* to_userdata(Object* value, void* fallback) override;
    const char* to_string(Object* value, const char* fallback) override;
    int length(Object* table) override;
    void set_metatable(Object* value, Object* table) override;
    bool next(Object* table, Object* key, Object* value) override;
    void copy_fields(Object* from, Object* to, int flag, const char* prefix) override;
    void reset_table(Object* target) override;
    void assign(Object* target, Object* source, int deep) override;
    bool test_filter(Object* filter, Object* value) override;
    const char* to_display_string(Object* value, int depth) override;
    const char* to_source_text(Object* table, int depth) override;
    const char* to_whole_source_text(Object* table, int depth, const char** refusal) override;
    const char* current_function_name() override;
    void push_lstring(const char* text, uint32_t length) override;
    int live_references() override;
    void* native_handle() override;
    void push_pointer(void* value) override;
    Object load_data(const char* data, uint32_t length, const char* chunk_name) override;
    // BoundedLoad.cpp.
    Object load_data_bounded(const char* data, uint32_t length, const char* chunk_name, uint64_t most_instructions,
                             bool* ran_too_long) override;
    Object reference(Object* value) override;
    void refuse_calls() override;
    void raise_error(const char* text) override;
    void interrupt() override;
    int running_scripts() override { return entered.load(std::memory_order_relaxed); }
    const char* script_location() override;
    void set_raw_number(Object* table, const char* key, double value) override;
    void install_hook(Object* table, const char* name, BindInterface* closure, int option, Object* fallback) override;
    void remove_hook(Object* table, const char* name) override;
    Object deserialize_remote(const void* data, uint32_t length) override;
    Object arg_value(int index) override;
    void push_floats(const float* values, int count) override;
    bool serialize_call(uint32_t self_id, const char* function_name, int first, char*& data, uint32_t& length) override;
    bool deserialize_call(const void* data, uint32_t length, Object& self, Object& function,
                          Object& arguments) override;
    void set_memory_limit(uint64_t bytes) override;

    // Shared with the other files of the library.
    lua_State* L() const { return frame_->L; }
    void push_value(lua_State* L, const Object* value) const;
    Object take_reference(lua_State* L);  // pops the top value into a new reference
    void report_error(lua_State* L);      // prints and pops the error on top
    void print_line(const char* text);
    void print_error_line(const std::string& text);
    bool read_file(const char* path, std::string& out);
    template <class F>
    bool protect(int results, F&& body);
    // The source text of table into text_; refusal, when given, receives why
    // a nested table was left out. False when the walk itself failed.
    bool write_source_text(Object* table, int depth, std::string* refusal);
    // protect, with copies of the values at stack indices from .. from +
    // count - 1 of the running frame as the body's stack indices 1 .. count.
    template <class F>
    bool protect_with(int results, int from, int count, F&& body);
    template <class P>
    void store(Object* table, const char* key, int index, bool allocates, P push_new_value);
    // True when t[key] = (a value that needs no allocation) runs no Lua code:
    // a table without a metatable, or one that already holds the key.
    static bool writes_in_place(lua_State* L, int t, const char* key);
    const char* number_text(double d);
    // Inlined into each numeric getter: a bound call reads its numbers here.
    __attribute__((always_inline)) inline bool arg_number(int index, double& out);
    Frame& frame() { return *frame_; }
    // Arguments named in place (arg_value) get registry references before
    // anything runs Lua on top of their frame, where their stack index no
    // longer reaches them; the references go when the call returns.
    void pin_arguments() {
        if (unpinned_ != argument_count_)
            pin_arguments_now();
    }
    void pin_arguments_now();
    // Records the argument at stack index idx (of Lua type type, neither none
    // nor nil) of the running call: its reference, or 0 when the list is full.
    int name_argument(lua_State* L, int idx, int type) {
        if (argument_count_ == kMaxArguments)
            return 0;
        arguments_[argument_count_] = {L, idx, nesting, 0, type};
        return Object::kArgumentSlot + argument_count_++;
    }
    // Forgets the arguments from index from on, giving back their pins.
    void drop_arguments(int from) {
        if (pinned_count_ == 0) {
            argument_count_ = from;
            unpinned_ = unpinned_ > from ? from : unpinned_;
            return;
        }
        drop_pinned_arguments(from);
    }
    void drop_pinned_arguments(int from);
    // The stack index on L of value when it is an argument of the running
    // call named in place (not pinned): then it can be read there directly.
    bool argument_index(const Object* value, lua_State* L, int& idx) const {
        int type;
        return argument_index(value, L, idx, type);
    }
    // The same, with the Lua type the argument was named with.
    bool argument_index(const Object* value, lua_State* L, int& idx, int& type) const {
        if (!value || value->reference < Object::kArgumentSlot || value->connector != this)
            return false;
        const int n = value->reference - Object::kArgumentSlot;
        if (n >= argument_count_)
            return false;
        const Argument& argument = arguments_[n];
        if (argument.pinned != 0 || argument.nesting != nesting || argument.L != L)
            return false;
        idx = argument.index;
        type = argument.type;
        return true;
    }
    // A number (or a table's number "id") that value names.
    inline bool number_value(Object* value, double& out);
    // Before the library pushes on the running frame: notes the top the
    // frame's results start from and pushes its held numbers first.
    void begin_push() {
        Frame& f = *frame_;
        if (f.top < 0)
            f.top = lua_gettop(f.L);
        if (held_at != f.held_base)
            push_held(f);
    }
    // Pushes the frame's held numbers onto its stack (none when the stack
    // cannot take them) and gives their places back.
    __attribute__((noinline)) void push_held(Frame& f);
    // Pushes count numbers from held onto the frame's stack (none when the
    // stack cannot take them).
    __attribute__((noinline)) void push_numbers(Frame& f, const double* held, int count);
    // Begins a push (begin_push) and makes sure one more value can be
    // pushed, checking the stack only once per 16 pushes.
    bool room_for_one() {
        begin_push();
        if (frame_->room > 0) [[likely]] {
            --frame_->room;
            return true;
        }
        return grow_room();
    }
    __attribute__((noinline)) bool grow_room() {
        if (!lua_checkstack(frame_->L, 16))
            return false;
        frame_->room = 15;
        return true;
    }
    template <int Kind, bool NumberResult, int Reads>
    static int trampoline(lua_State* L);
    inline double read_number(lua_State* L, int idx);
    void prefetch_numbers(lua_State* L, int base, uint32_t positions, double* out);
    void prefetch_values(lua_State* L, int base, uint32_t positions);
    // In a handler: what the exception being handled says (good until the
    // next exception is handled).
    static const char* exception_text() noexcept;
    // The line of a closure that threw what.
    void report_exception(const char* name, const char* what);
    // What a trampoline changes for its call, given back on both ways out.
    template <bool NumberResult, bool NamesOne>
    class CallScope;

    // Calls re-entering Lua from C now running (bound functions and the
    // counted library functions), and whether bound calls are refused.
    int nesting = 0;
    bool refusing = false;
    // Protected calls from the engine into Lua now running: a stop signal
    // interrupts only while there is one. Written by the main thread alone,
    // read by the stop watcher.
    std::atomic<int> entered{0};
    void enter() { entered.store(entered.load(std::memory_order_relaxed) + 1, std::memory_order_relaxed); }
    void leave() { entered.store(entered.load(std::memory_order_relaxed) - 1, std::memory_order_relaxed); }
    // Whether the memory bound holds: while Lua runs inside a protected call
    // (where "not enough memory" is an ordinary Lua error), not while the
    // engine's own code does (its few unprotected allocations, a reference
    // or a stack slot, must not raise where nothing catches).
    bool bounded = false;
    // The heap stayed full at a refusal: the traces go once the engine's
    // outermost call returns (at_engine_safe_point).
    bool jit_stop_pending_ = false;
    void at_engine_safe_point();
    // lua_pcall with the memory bound holding for what it runs; the engine's
    // safe point follows when the bound asked for one.
    int bounded_pcall(lua_State* L, int arguments, int results, int handler);
    // A bound call begins only below this nesting: the deepest allowed, or 0
    // once calls are refused (one test on the trampoline's way in).
    int call_limit = 0;

    // Serialiser state (Serializer.cpp).
    UserdataPacker packer_ = nullptr;
    UserdataPacker unpacker_ = nullptr;
    void* packer_context_ = nullptr;
    void* unpacker_context_ = nullptr;
    int pack_size_ = 4;
    std::vector<char> serial_;
    // The tables being written (the cycle check), empty between values: one
    // table kept for every serialisation instead of one made for each.
    int active_tables_ = LUA_NOREF;
    int serializing_ = 0;  // serialisations under way (nested through a hook)
    int push_active_table(lua_State* L);
    // Hands over serial_ (ok) or clears it; the answer of serialize.
    bool finish_serializing(bool ok, char*& data, uint32_t& length);
    int id_key_ = LUA_NOREF;      // reference of the string "id"
    int synced_key_ = LUA_NOREF;  // reference of the string "__synced"
    int call_key_ = LUA_NOREF;    // reference of the string "__call"
    // The registry reference of a field name's string, made once (a field
    // rewritten every step then costs no string to make); LUA_NOREF when
    // the list is full or it could not be made.
    int key_reference(const char* key);
    static constexpr std::size_t kMaxFieldKeys = 64;
    std::vector<std::pair<std::string, int>> field_keys_;

private:
    // file: the file the text came from, named when it is refused (the
    // chunk's own name otherwise).
    bool prepare_chunk(lua_State* L, const char* data, size_t length, const char* chunk_name,
                       const char* file = nullptr);
    void register_closure(Object* table, const char* name, BindInterface* closure, int kind, Object* type);
    Object run_text(const char* data, size_t length, const char* chunk_name, bool* ok, const char* file = nullptr);

    // The memory bound (MemoryBound.cpp). LuaJIT's own allocator, which
    // bounded_alloc calls, and the bytes it holds for the state; past
    // memory_threshold_ (the bound, or once past it the last resort's
    // refusal) an allocation takes grow_past_threshold first.
    static void* bounded_alloc(void* ud, void* block, size_t old_size, size_t new_size);
    __attribute__((noinline)) bool grow_past_threshold(uint64_t growth);
    __attribute__((noinline)) void* alloc_past_threshold(void* block, size_t old_size, size_t new_size);
    // The hook that runs the bound and the stop signal at the interpreter's
    // next instruction, and the bound's part of it.
    void arm_safe_point();
    static void safe_point_hook(lua_State* L, lua_Debug* ar);
    void at_bound(lua_State* L);
    // While the compiled code is off: the count hook that steps the
    // collector and turns the traces back on once the heap has room.
    void arm_watch();
    void watch_step(lua_State* L);
    void resume_jit();
    void lift_memory_bound();
    // The threshold below the bound: three quarters of it while traces may
    // run, else the bound itself.
    uint64_t watched_threshold() const;
    lua_Alloc base_alloc_ = nullptr;
    void* base_alloc_data_ = nullptr;
    uint64_t memory_in_use_ = 0;
    uint64_t memory_limit_ = kDefaultMemoryLimit;
    uint64_t memory_threshold_ = kDefaultMemoryLimit - kDefaultMemoryLimit / 4;
    bool past_bound_ = false;   // the hook is armed for the bound
    int step_multiplier_ = 0;   // the collector's, while past the bound
    bool jit_stopped_ = false;  // the traces went at a full heap
    bool jit_stop_told_ = false;
    int watch_steps_left_ = 0;  // the watch's, until the next safe point
    bool refused_ = false;      // the allocator refused since the last step
    std::atomic<bool> interrupt_requested_{false};

    StateCallbacks* callbacks_;
    lua_State* main_ = nullptr;
    // The running frame: the top level's, or the one a trampoline keeps on
    // its own stack while its bound function runs.
    Frame top_frame_;
    Frame* frame_ = &top_frame_;
    int traceback_ = LUA_NOREF;
    int thunk_ = LUA_NOREF;
    int box_metatable_ = LUA_NOREF;
    std::vector<uint8_t> live_;
    int live_count_ = 0;
    // Registry slots of released references, reused first (last in, first out).
    std::vector<int> spare_refs_;
    std::size_t slots_taken_ = 0;
    // KB in use when the last step finished a collection cycle; -1 while the
    // steps are inside one.
    int cycle_end_kb_ = -1;
    // Arguments named in place, for Object::kArgumentSlot + their index:
    // thread, stack index, the nesting of the call that read them, once
    // pinned their registry reference, and their Lua type (a stack slot's
    // value does not change while its call runs). A full list hands out
    // ordinary references instead.
    struct Argument {
        lua_State* L;
        int index;
        int nesting;
        int pinned;
        int type;
    };
    static constexpr int kMaxArguments = 256;
    Argument arguments_[kMaxArguments];
    int argument_count_ = 0;
    int unpinned_ = 0;      // arguments_[unpinned_..] may lack a reference
    int pinned_count_ = 0;  // arguments holding a registry reference
    std::string text_;      // to_string of numbers, display and source text
    std::string refusal_;   // why to_whole_source_text gave no text
    std::string location_;  // script_location's answer
    char number_ring_[32][32] = {};
    int number_ring_next_ = 0;
};

// Protected execution: body(L) runs inside lua_pcall with the traceback
// handler and answers how many values it pushed; `results` of them stay on
// the stack. An error is printed (one line) and answers false.
struct ThunkCall {
    int (*run)(lua_State*, void*);
    void* body;
};

template <class F>
bool LuaState::protect(int results, F&& body) {
    return protect_with(results, 0, 0, std::forward<F>(body));
}

template <class F>
bool LuaState::protect_with(int results, int from, int count, F&& body) {
    lua_State* L = frame_->L;
    if (!lua_checkstack(L, results + 4 + count))
        return false;
    pin_arguments();
    lua_rawgeti(L, LUA_REGISTRYINDEX, traceback_);
    int handler = lua_gettop(L);
    lua_rawgeti(L, LUA_REGISTRYINDEX, thunk_);
    using B = std::remove_reference_t<F>;
    ThunkCall call{[](lua_State* l, void* b) { return (*static_cast<B*>(b))(l); }, &body};
    lua_pushlightuserdata(L, &call);
    for (int i = 0; i < count; ++i)
        lua_pushvalue(L, from + i);
    const int outer_nesting = nesting;
    const int status = bounded_pcall(L, 1 + count, results, handler);
    nesting = outer_nesting;
    if (status != 0) {
        report_error(L);
        lua_remove(L, handler);
        return false;
    }
    lua_remove(L, handler);
    frame_->room = frame_->room > results ? frame_->room - results : 0;
    return true;
}

}  // namespace OrvLua::detail
