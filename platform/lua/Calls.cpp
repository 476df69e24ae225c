// libOrvLua: the call path. The engine's protected calls into Lua, the
// trampolines through which Lua calls the engine's bound functions, and the
// counted library functions that re-enter Lua from C.
#include "LuaState.h"
#include "StateParts.h"

#include <array>
#include <cstring>
#include <exception>
#include <string>

#include "OrvLua/Bind.h"
#include "OrvLua/Object.h"

namespace OrvLua::detail {

int thunk_function(lua_State* L) {
    auto* call = static_cast<ThunkCall*>(lua_touserdata(L, 1));
    lua_remove(L, 1);
    return call->run(L, call->body);
}

namespace {

// What a box holds once its closure is deleted (a call may still reach it
// from a finalizer while the state closes): a closure that does nothing, so
// the trampoline never tests for none.
struct NoClosure final : BindInterface {
    int call(StateConnector*) override { return 0; }
};
NoClosure no_closure;

}  // namespace

int box_gc(lua_State* L) {
    auto* box = static_cast<ClosureBox*>(lua_touserdata(L, 1));
    if (box && box->closure != &no_closure) {
        delete box->closure;
        box->closure = &no_closure;
        box->entry = no_closure.entry;
    }
    return 0;
}

namespace {

// One level of nesting while it lives. A Lua error unwinds C++ frames
// (LuaJIT's external unwinding), so the count comes back down; protect()
// restores it as well, whatever happened below.
struct NestingLevel {
    explicit NestingLevel(LuaState* state_) : state(state_) { ++state->nesting; }
    ~NestingLevel() { --state->nesting; }
    NestingLevel(const NestingLevel&) = delete;
    NestingLevel& operator=(const NestingLevel&) = delete;
    LuaState* state;
};

}  // namespace

// A library function run counted: upvalue 1 the state, 2 the function.
// Called directly (not protected), so its errors keep their traceback.
int nested_call(lua_State* L) {
    LuaState* state = upvalue_state(L);
    if (state->nesting >= kMaxNesting)
        return luaL_error(L, kTooDeep);
    const int n = lua_gettop(L);
    luaL_checkstack(L, 2, kTooDeep);
    lua_pushvalue(L, lua_upvalueindex(2));
    lua_insert(L, 1);
    NestingLevel level(state);
    lua_call(L, n, LUA_MULTRET);
    return lua_gettop(L);
}

// Replaces the function on top of the stack with its counted form.
void push_counted(lua_State* L, LuaState* state) {
    lua_pushlightuserdata(L, state);
    lua_insert(L, -2);
    lua_pushcclosure(L, nested_call, 2);
}

// coroutine.wrap: the function it makes resumes from C, so it runs counted.
int nested_wrap(lua_State* L) {
    LuaState* state = upvalue_state(L);
    lua_pushvalue(L, lua_upvalueindex(2));
    lua_insert(L, 1);
    lua_call(L, lua_gettop(L) - 1, 1);
    push_counted(L, state);
    return 1;
}

// Counts the library function table[name] (when it is one).
void count_library_function(lua_State* L, LuaState* state, const char* table, const char* name,
                            lua_CFunction replacement) {
    lua_getglobal(L, table);
    lua_getfield(L, -1, name);
    if (lua_isfunction(L, -1)) {
        lua_pushlightuserdata(L, state);
        lua_insert(L, -2);
        lua_pushcclosure(L, replacement, 2);
        lua_setfield(L, -2, name);
    } else {
        lua_pop(L, 1);
    }
    lua_pop(L, 1);
}

void LuaState::refuse_calls() {
    refusing = true;
    call_limit = 0;
}

void LuaState::raise_error(const char* text) {
    const std::string message = text && *text ? text : "error";
    if (!frame_ || !frame_->box) {
        print_error_line("lua error: " + message);
        return;
    }
    if (frame_->error)
        *frame_->error = message;
    else
        frame_->error = new std::string(message);
}

// ---------------------------------------------------------------------------
// Calls

namespace {

// A function, or a value whose metatable has a function __call (the key is
// the cached string, so nothing is allocated outside protection).
bool callable(lua_State* L, int idx, int call_key) {
    if (lua_isfunction(L, idx))
        return true;
    if (!lua_getmetatable(L, idx))
        return false;
    lua_rawgeti(L, LUA_REGISTRYINDEX, call_key);
    lua_rawget(L, -2);
    bool has = lua_isfunction(L, -1);
    lua_pop(L, 2);
    return has;
}

}  // namespace

bool LuaState::prepare_call(Object* function) {
    // The function goes above the results given so far, held ones too.
    begin_push();
    lua_State* L = frame_->L;
    if (!lua_checkstack(L, 4))
        return false;
    lua_rawgeti(L, LUA_REGISTRYINDEX, traceback_);
    push_value(L, function);
    if (!callable(L, lua_gettop(L), call_key_)) {
        lua_pop(L, 2);
        return false;
    }
    frame_->room = 0;
    return true;
}

int LuaState::bounded_pcall(lua_State* L, int arguments, int results, int handler) {
    const bool outer_bounded = bounded;
    bounded = true;
    enter();
    const int status = lua_pcall(L, arguments, results, handler);
    leave();
    bounded = outer_bounded;
    if (jit_stop_pending_ || memory_threshold_ > memory_limit_) [[unlikely]]
        at_engine_safe_point();
    return status;
}

Object LuaState::call(int argument_count) {
    // Held arguments go on the stack first.
    if (held_at != frame_->held_base)
        push_held(*frame_);
    lua_State* L = frame_->L;
    int function = lua_gettop(L) - argument_count;
    int handler = function - 1;
    if (argument_count < 0 || handler < 1)
        return Object(-1, true, this);
    pin_arguments();
    const int status = bounded_pcall(L, argument_count, 1, handler);
    if (status != 0) {
        report_error(L);
        lua_remove(L, handler);
        return Object(-1, true, this);
    }
    lua_remove(L, handler);
    return take_reference(L);
}

bool LuaState::call_floats(Object* function, int count_in, const float* in, int count_out, float* out) {
    if (count_in < 0 || count_out < 0)
        return false;
    for (int i = 0; i < count_out; ++i)
        out[i] = 0.0f;
    lua_State* L = frame_->L;
    if (!lua_checkstack(L, count_in + count_out + 4))
        return false;
    push_value(L, function);
    if (!callable(L, lua_gettop(L), call_key_)) {
        lua_pop(L, 1);
        return false;
    }
    lua_pop(L, 1);
    return protect(0, [&](lua_State* l) {
        push_value(l, function);
        for (int i = 0; i < count_in; ++i)
            lua_pushnumber(l, in[i]);
        lua_call(l, count_in, count_out);
        for (int i = 0; i < count_out; ++i) {
            int idx = -count_out + i;
            if (lua_type(l, idx) == LUA_TNUMBER)
                out[i] = static_cast<float>(lua_tonumber(l, idx));
        }
        return 0;
    });
}

// ---------------------------------------------------------------------------
// Binding

namespace {

// What a number getter reads from a value lua_tonumber gave zero (d) for:
// a table's number "id", else d (which keeps the sign of a -0).
// It runs before anything is pushed on the bound call's frame, so the two
// slots the "id" read takes are free.
__attribute__((noinline)) double number_or_zero(lua_State* L, int idx, int id_key, double d) {
    if (lua_type(L, idx) != LUA_TTABLE)
        return d;
    lua_rawgeti(L, LUA_REGISTRYINDEX, id_key);
    lua_rawget(L, idx);  // idx is absolute
    const double id = lua_type(L, -1) == LUA_TNUMBER ? lua_tonumber(L, -1) : 0.0;
    lua_settop(L, -2);
    return id;
}

}  // namespace

// The number a getter reads at idx, for the closure (its entry's numbers).
__attribute__((always_inline)) inline double LuaState::read_number(lua_State* L, int idx) {
    // lua_tonumber answers 0 for what is not a number: only then can it be a
    // table with an "id".
    const double d = lua_tonumber(L, idx);
    return d != 0.0 ? d : number_or_zero(L, idx, id_key_, d);
}

// The closure's numeric arguments at the positions it names, out of the
// trampoline's line so that its common path keeps fewer registers.
__attribute__((noinline)) void LuaState::prefetch_numbers(lua_State* L, int base, uint32_t positions, double* out) {
    int idx = base + 1;  // base >= 0, so every position is a stack index
    do {
        if (positions & 1)
            *out = read_number(L, idx);
        positions >>= 1;
        ++idx;
        ++out;
    } while (positions);
}

// The closure's Object& arguments, named for it as arg_value names them
// (StateConnector::prefetched_values). Inline: only the trampolines that read
// as their box says have it in their line.
__attribute__((always_inline)) inline void LuaState::prefetch_values(lua_State* L, int base, uint32_t positions) {
    int idx = base + 1;
    int* out = prefetched_values;
    do {
        if (positions & 1) {
            const int type = lua_type(L, idx);
            *out = type == LUA_TNONE || type == LUA_TNIL ? -1 : name_argument(L, idx, type);
        }
        positions >>= 1;
        ++idx;
        ++out;
    } while (positions);
}

// The per-call state a trampoline changes for its closure, given back
// whichever way the closure ends (a result or an exception): a level of
// nesting, the bound off (the engine's code allocates unprotected), the
// running frame, the held numbers' buffer, and the arguments named since (a
// value read ahead with its id, when NamesOne).
template <bool NumberResult, bool NamesOne>
class LuaState::CallScope {
public:
    CallScope(LuaState& state, Frame& frame, double* results)
        : state_(state),
          saved_frame_(state.frame_),
          saved_at_(state.held_at),
          saved_end_(state.held_end),
          arguments_(state.argument_count_),
          outer_bounded_(state.bounded) {
        ++state.nesting;
        state.bounded = false;
        if constexpr (!NumberResult) {
            state.held_at = results;
            // Two stores of one pointer each, read back by the closure one
            // by one: merged into one wider store, whose halves are then
            // read, they made the call slower than before instead of faster
            // (measured).
            __asm__("" ::: "memory");
            state.held_end = results + kHeldNumbers;
        }
        state.frame_ = &frame;
    }
    ~CallScope() {
        if constexpr (NamesOne)
            state_.known_id_reference = 0;
        if (state_.argument_count_ != arguments_)
            state_.drop_arguments(arguments_);
        --state_.nesting;
        state_.bounded = outer_bounded_;
        state_.frame_ = saved_frame_;
        state_.held_at = saved_at_;
        if constexpr (!NumberResult)
            state_.held_end = saved_end_;
    }
    CallScope(const CallScope&) = delete;
    CallScope& operator=(const CallScope&) = delete;

private:
    LuaState& state_;
    Frame* const saved_frame_;
    double* const saved_at_;
    double* const saved_end_;
    const int arguments_;
    const bool outer_bounded_;
};

// One per kind of box, kind of result and reads ahead (ReadsOneNumber,
// ReadsTwoNumbers: Lua positions 1 and 2 as numbers and nothing else;
// ReadsOneValue: position 1 as an Object& and nothing else, the instance or
// scene most sandbox functions take; ReadsAsBoxSays: what the box names), so
// a call tests nothing of the kinds it is not.
template <int Kind, bool NumberResult, int Reads>
int LuaState::trampoline(lua_State* L) {
    const auto* box = static_cast<const ClosureBox*>(lua_touserdata(L, lua_upvalueindex(1)));
    LuaState* state = box->state;
    if (state->nesting >= state->call_limit) [[unlikely]] {
        // Once the engine's systems go, a call (from a finalizer, say) would
        // reach freed objects: it does nothing and returns nothing.
        if (state->refusing)
            return 0;
        return luaL_error(L, kTooDeep);
    }
    // The base is kept apart from the frame as well: for all the compiler
    // knows the library calls below change the frame, and a plain
    // function's base is a constant.
    int base = 0;
    if constexpr (Kind == 1) {
        // Position 1 past the top reads as none, which equals no table.
        if (lua_rawequal(L, 1, lua_upvalueindex(3)))
            base = 1;
    }
    // A C function starts with LUA_MINSTACK free slots. The closure's held
    // numbers go into this frame rather than the state's buffer: read back
    // from a slot of the trampoline's own, a vector result costs a call about
    // a twentieth less (measured). Those of the calls it runs inside stay
    // where they were until those calls go on. A closure whose number is its
    // result returns nothing else: what it holds goes after the outer call's
    // held numbers, in their buffer, and is dropped when it returns.
    double results[kHeldNumbers];
    Frame frame{L, base, LUA_MINSTACK - 4, box, -1, NumberResult ? state->held_at : results, nullptr};
    BindResult result;
    double* held_to;
    // What the closure threw, told once the call's state is given back.
    const char* failure = nullptr;
    {
        CallScope<NumberResult, Reads == kReadsOneValue> scope(*state, frame, results);
        // The numbers read for the closure live in this frame, not in the
        // state: stored through the state pointer (known only once the box
        // is read) and read back by the closure, they made a call about a
        // fifth slower when measured; a slot of this frame costs nothing of
        // the kind.
        double numbers[kPrefetchedPositions];
        if constexpr (Reads == kReadsOneNumber || Reads == kReadsTwoNumbers) {
            numbers[0] = state->read_number(L, base + 1);
            if constexpr (Reads == kReadsTwoNumbers)
                numbers[1] = state->read_number(L, base + 2);
        } else if constexpr (Reads == kReadsOneValue) {
            const int type = lua_type(L, base + 1);
            const int named = type == LUA_TNONE || type == LUA_TNIL ? -1 : state->name_argument(L, base + 1, type);
            state->prefetched_values[0] = named;
            // Nearly every such function takes an instance or a scene and
            // reads its "id" first: read here with the key this closure
            // holds, the closure finds it without asking Lua again.
            if (type == LUA_TTABLE && named > 0) {
                lua_pushvalue(L, lua_upvalueindex(Kind == 0 ? 3 : 4));
                lua_rawget(L, base + 1);
                if (lua_type(L, -1) == LUA_TNUMBER) {
                    state->known_id = lua_tonumber(L, -1);
                    state->known_id_reference = named;
                }
                lua_settop(L, -2);
            }
        } else if constexpr (Reads == kReadsAsBoxSays) {
            if (box->numbers)
                state->prefetch_numbers(L, base, box->numbers, numbers);
            if (box->values)
                state->prefetch_values(L, base, box->values);
        }
        try {
            result = box->entry(box->closure, state, numbers);
        } catch (...) {
            failure = exception_text();
        }
        held_to = state->held_at;
    }
    if (failure) [[unlikely]] {
        delete frame.error;
        // No result reaches Lua: whatever the closure pushed goes with its
        // arguments (nothing refers to their slots any more).
        lua_settop(L, 0);
        state->report_exception(box->name, failure);
        return 0;
    }
    if (frame.error) [[unlikely]] {
        lua_settop(L, 0);
        // The text goes onto the Lua stack and leaves the C++ heap before the
        // error unwinds this frame.
        luaL_where(L, 1);
        lua_pushlstring(L, frame.error->data(), frame.error->size());
        delete frame.error;
        lua_concat(L, 2);
        return lua_error(L);
    }
    // The closure's number, pushed here: nothing else of the closure's is
    // returned, whatever it pushed or held. It answers 0 when it did not run
    // (a userdata method given no block).
    if constexpr (NumberResult) {
        if (result.count != 1)
            return 0;
        lua_pushnumber(L, result.number);
        return 1;
    }
    int count = result.count;
    int pushed;
    if (frame.top < 0) [[likely]] {
        // Nothing of the closure's is on the stack: its results are its held
        // numbers, at most kHeldNumbers, which the slots a C function starts
        // with take without asking.
        pushed = static_cast<int>(held_to - results);
        const double* held = results;
        if (pushed == 3) {  // a vector, the common case, without the loop's bookkeeping
            lua_pushnumber(L, held[0]);
            lua_pushnumber(L, held[1]);
            lua_pushnumber(L, held[2]);
        } else {
            for (int i = 0; i < pushed; ++i)
                lua_pushnumber(L, held[i]);
        }
    } else {
        if (held_to != results)
            state->push_numbers(frame, results, static_cast<int>(held_to - results));
        pushed = lua_gettop(L) - frame.top;
    }
    // A count beyond what was pushed would hand Lua the arguments or slots
    // outside the frame.
    if (count > pushed)
        count = pushed;
    if (count < 0)
        count = 0;
    return count;
}

namespace {

template <int Kind, bool NumberResult>
constexpr std::array<lua_CFunction, 5> trampolines_of() {
    return {LuaState::trampoline<Kind, NumberResult, kReadsAsBoxSays>,
            LuaState::trampoline<Kind, NumberResult, kReadsNothing>,
            LuaState::trampoline<Kind, NumberResult, kReadsOneNumber>,
            LuaState::trampoline<Kind, NumberResult, kReadsTwoNumbers>,
            LuaState::trampoline<Kind, NumberResult, kReadsOneValue>};
}

// The trampoline for a box's kind, result and reads ahead.
lua_CFunction pick_trampoline(const ClosureBox& box) {
    static constexpr std::array<lua_CFunction, 5> table[3][2] = {
        {trampolines_of<0, false>(), trampolines_of<0, true>()},
        {trampolines_of<1, false>(), trampolines_of<1, true>()},
        {trampolines_of<2, false>(), trampolines_of<2, true>()}};
    int reads = kReadsAsBoxSays;
    if (box.values == 0) {
        if (box.numbers == 0)
            reads = kReadsNothing;
        else if (box.numbers == 1u)
            reads = kReadsOneNumber;
        else if (box.numbers == 3u)
            reads = kReadsTwoNumbers;
    } else if (box.values == 1u && box.numbers == 0) {
        reads = kReadsOneValue;
    }
    return table[box.kind][box.returns_number ? 1 : 0][reads];
}

}  // namespace

void LuaState::register_closure(Object* table, const char* name, BindInterface* closure, int kind, Object* type) {
    if (!closure)
        return;
    lua_State* L = frame_->L;
    push_value(L, table);
    bool is_table = lua_istable(L, -1);
    lua_pop(L, 1);
    if (!is_table || !name) {
        delete closure;
        print_error_line(std::string("lua error: cannot register \"") + (name ? name : "") + "\": not a table");
        return;
    }
    if (kind == 2) {
        push_value(L, type);
        bool type_ok = lua_istable(L, -1);
        lua_pop(L, 1);
        if (!type_ok) {
            delete closure;
            print_error_line(std::string("lua error: cannot register method \"") + name + "\": no type table");
            return;
        }
    }
    bool boxed = false;
    bool ok = protect(0, [&](lua_State* l) {
        push_value(l, table);
        lua_pushstring(l, name);
        auto* box = static_cast<ClosureBox*>(lua_newuserdata(l, sizeof(ClosureBox)));
        box->closure = closure;
        box->entry = closure->entry;
        box->state = this;
        box->kind = kind;
        box->name = "";
        box->type = nullptr;
        box->numbers = closure->number_positions;
        box->returns_number = closure->returns_number;
        box->values = closure->value_positions;
        lua_rawgeti(l, LUA_REGISTRYINDEX, box_metatable_);
        lua_setmetatable(l, -2);
        boxed = true;  // from here the Lua state owns the closure
        lua_pushvalue(l, -2);
        box->name = lua_tostring(l, -1);  // kept alive as upvalue 2
        int upvalues = 2;
        if (kind == 1) {
            push_value(l, table);
            upvalues = 3;
        } else if (kind == 2) {
            push_value(l, type);
            box->type = lua_topointer(l, -1);  // the table lives as long as the box
            upvalues = 3;
        }
        lua_rawgeti(l, LUA_REGISTRYINDEX, id_key_);
        ++upvalues;
        // upvalue 1: the box; 2: the name; 3: the table (kind 1) or type
        // (kind 2); last (3 or 4): the key "id".
        lua_pushcclosure(l, pick_trampoline(*box), upvalues);
        lua_rawset(l, -3);
        return 0;
    });
    if (!ok && !boxed)
        delete closure;
}

void LuaState::register_function(Object* table, const char* name, BindInterface* closure) {
    register_closure(table, name, closure, 0, nullptr);
}

void LuaState::register_function_ex(Object* table, const char* name, BindInterface* closure, int option) {
    register_closure(table, name, closure, option == 1 ? 1 : 0, nullptr);
}

void LuaState::register_userdata_method(Object* methods, const char* name, BindInterface* closure, Object* type) {
    register_closure(methods, name, closure, 2, type);
}

const char* LuaState::current_function_name() { return frame_->box && frame_->box->name ? frame_->box->name : ""; }

}  // namespace OrvLua::detail
