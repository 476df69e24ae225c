#pragma once
// Closure binding: engine functions become Lua functions.
//
// A closure remembers what to call. When Lua calls the function, the library
// calls BindInterface::call with its connector; the closure reads argument k
// from Lua position k with the getter of its parameter type and that type's
// default (int/uint 0, float 0, bool false, char* null, void* null, string
// empty, Object invalid; an OrvLua::StateConnector* parameter receives the
// connector and takes no position), calls the function, pushes its result and
// answers how many values it pushed. Arguments are never counted or checked.
// Two reads are cheaper than a getter call and give what it would: numeric
// parameters read what the library read for them before the call
// (BindInterface::number_positions), and Object& parameters name their
// argument where it lies on the Lua stack (StateConnector::arg_value) rather
// than taking a registry reference.
//
// Ownership: a closure is allocated once, at registration, and handed to the
// connector; the Lua state deletes it when it is closed. The engine keeps no
// pointer to it. The target of a member closure is not owned and must outlive
// every call from Lua.
//
// Exceptions: the library's trampoline catches everything a bound function
// throws, prints one line and returns no value; the locals of the closure
// (strings, references) are released on the way.
//
// Userdata closures call a member of the object that lives in the block of the
// full userdata at position 1 (their own arguments start at position 2). The
// library hands out that block only when it carries the method's type table,
// so a foreign block never reaches the member.
#include <cstdint>
#include <string>
#include <tuple>
#include <type_traits>
#include <utility>

#include "OrvLua/Object.h"

namespace OrvLua {

// What a closure's entry answers: how many values it pushed and, when the
// closure returns_number (and answers 1), that number, for the library to
// push (in registers: no trip through memory).
struct BindResult {
    double number;
    int count;
};

class BindInterface {
public:
    // Reads the arguments, calls, pushes; the number of values pushed.
    virtual int call(StateConnector* state) = 0;
    virtual ~BindInterface() = default;

    // What the library calls for call(): the binding closures name a plain
    // function of their own here (one per bound function), which saves the
    // virtual dispatch on every call from Lua. numbers[k - 1] is what the
    // number getters would read at Lua position k, for the positions in
    // number_positions (read by the library into its own frame before the
    // call; valid during it).
    using Entry = BindResult (*)(BindInterface* closure, StateConnector* state, const double* numbers);
    Entry entry = &call_virtual;

    // Bit k - 1 set: the closure reads Lua position k as a number, and the
    // library reads it for it before calling, into the entry's numbers (it
    // does that read far cheaper than a getter call).
    uint32_t number_positions = 0;
    // Bit k - 1 set: the closure reads Lua position k as an Object&, and the
    // library names it for it in StateConnector::prefetched_values.
    uint32_t value_positions = 0;
    // Set: call() answers 1 and has left its result, a number, in
    // StateConnector::returned_number for the library to push.
    bool returns_number = false;

private:
    static BindResult call_virtual(BindInterface* closure, StateConnector* state, const double*) {
        const int count = closure->call(state);
        return {state->returned_number, count};
    }
};

namespace detail {

// Whether the library reads position k as a number before the closure runs
// (for a closure whose parameter at k reads a number).
constexpr bool prefetched(int k) { return k >= 1 && k <= kPrefetchedPositions; }

// One argument read from Lua and held for the duration of the call.
template <class T, class Enable = void>
struct ArgHolder {
    static_assert(sizeof(T) == 0, "OrvLua binding: unsupported parameter type");
};
template <>
struct ArgHolder<int> {
    int v;
    ArgHolder(StateConnector* s, [[maybe_unused]] const double* numbers, int k)
        : v(numbers && prefetched(k) ? number_to_int(numbers[k - 1]) : s->arg_int(k, 0)) {}
    int get() { return v; }
};
template <>
struct ArgHolder<unsigned int> {
    unsigned int v;
    ArgHolder(StateConnector* s, [[maybe_unused]] const double* numbers, int k)
        : v(numbers && prefetched(k) ? number_to_uint(numbers[k - 1]) : s->arg_uint(k, 0)) {}
    unsigned int get() { return v; }
};
template <>
struct ArgHolder<float> {
    float v;
    ArgHolder(StateConnector* s, [[maybe_unused]] const double* numbers, int k)
        : v(numbers && prefetched(k) ? static_cast<float>(numbers[k - 1]) : s->arg_float(k, 0.0f)) {}
    float get() { return v; }
};
template <>
struct ArgHolder<double> {
    double v;
    ArgHolder(StateConnector* s, [[maybe_unused]] const double* numbers, int k)
        : v(numbers && prefetched(k) ? static_cast<float>(numbers[k - 1]) : s->arg_float(k, 0.0f)) {}
    double get() { return v; }
};
template <>
struct ArgHolder<bool> {
    bool v;
    ArgHolder(StateConnector* s, [[maybe_unused]] const double* numbers, int k) : v(s->arg_bool(k, false)) {}
    bool get() { return v; }
};
template <>
struct ArgHolder<const char*> {
    const char* v;
    ArgHolder(StateConnector* s, [[maybe_unused]] const double* numbers, int k) : v(s->arg_cstring(k, nullptr)) {}
    const char* get() { return v; }
};
template <>
struct ArgHolder<char*> {
    const char* v;
    ArgHolder(StateConnector* s, [[maybe_unused]] const double* numbers, int k) : v(s->arg_cstring(k, nullptr)) {}
    char* get() { return const_cast<char*>(v); }
};
template <>
struct ArgHolder<void*> {
    void* v;
    ArgHolder(StateConnector* s, [[maybe_unused]] const double* numbers, int k) : v(s->arg_pointer(k, nullptr)) {}
    void* get() { return v; }
};
template <class T>
struct ArgHolder<T, std::enable_if_t<std::is_same_v<std::remove_cvref_t<T>, std::string> && std::is_reference_v<T>>> {
    std::string v;
    ArgHolder(StateConnector* s, [[maybe_unused]] const double* numbers, int k) : v(s->arg_string(k, std::string())) {}
    std::string& get() { return v; }
};
template <>
struct ArgHolder<std::string> {
    std::string v;
    ArgHolder(StateConnector* s, [[maybe_unused]] const double* numbers, int k) : v(s->arg_string(k, std::string())) {}
    std::string get() { return std::move(v); }
};
// A reference parameter names the argument where it lies (no registry
// reference); a by-value one owns its reference.
template <class T>
struct ArgHolder<T, std::enable_if_t<std::is_same_v<std::remove_cvref_t<T>, Object> && std::is_reference_v<T>>> {
    Object v;
    ArgHolder(StateConnector* s, [[maybe_unused]] const double* numbers, int k)
        : v(prefetched(k) && s->prefetched_values[k - 1] != 0
                ? (s->prefetched_values[k - 1] < 0 ? Object() : Object(s->prefetched_values[k - 1], false, s))
                : s->arg_value(k)) {}
    Object& get() { return v; }
};
template <>
struct ArgHolder<Object> {
    Object v;
    ArgHolder(StateConnector* s, [[maybe_unused]] const double* numbers, int k) : v(s->arg_object(k, nullptr)) {}
    Object get() { return std::move(v); }
};
template <>
struct ArgHolder<StateConnector*> {
    StateConnector* v;
    ArgHolder(StateConnector* s, const double*, int) : v(s) {}
    StateConnector* get() { return v; }
};

template <class T>
inline constexpr int takes_position = std::is_same_v<std::remove_cv_t<T>, StateConnector*> ? 0 : 1;

// Lua position of parameter I: first + the parameters before it that read one.
template <std::size_t I, class... A>
constexpr int position_of(int first) {
    constexpr int counts[] = {takes_position<A>..., 0};
    int p = first;
    for (std::size_t i = 0; i < I; ++i)
        p += counts[i];
    return p;
}

template <class T>
inline constexpr bool reads_number =
    std::is_same_v<T, int> || std::is_same_v<T, unsigned int> || std::is_same_v<T, float> || std::is_same_v<T, double>;

template <class T>
inline constexpr bool reads_value = std::is_same_v<std::remove_cvref_t<T>, Object>&& std::is_reference_v<T>;

// The positions, among those the library reads ahead, of the parameters
// for which marked is true, for parameters A starting at Lua position first.
template <std::size_t N>
constexpr uint32_t position_mask(const bool (&marked)[N], const int (&counts)[N], int first) {
    uint32_t mask = 0;
    int p = first;
    for (std::size_t i = 0; i + 1 < N; ++i) {
        if (marked[i] && prefetched(p))
            mask |= 1u << (p - 1);
        p += counts[i];
    }
    return mask;
}

// BindInterface::number_positions and value_positions of a closure whose
// parameters A start at Lua position first.
template <class... A>
constexpr uint32_t number_positions_of(int first) {
    constexpr bool numeric[] = {reads_number<A>..., false};
    constexpr int counts[] = {takes_position<A>..., 0};
    return position_mask(numeric, counts, first);
}
template <class... A>
constexpr uint32_t value_positions_of(int first) {
    constexpr bool values[] = {reads_value<A>..., false};
    constexpr int counts[] = {takes_position<A>..., 0};
    return position_mask(values, counts, first);
}

// The held arguments, one base per parameter, each built in place (moving an
// argument named in place would make it take a reference) and in parameter
// order.
template <std::size_t I, class T>
struct HeldArg {
    ArgHolder<T> holder;
};
template <class Indices, class... A>
struct HeldArgs;
template <std::size_t... I, class... A>
struct HeldArgs<std::index_sequence<I...>, A...> : HeldArg<I, A>... {
    HeldArgs([[maybe_unused]] StateConnector* s, [[maybe_unused]] const double* numbers, [[maybe_unused]] int first)
        : HeldArg<I, A>{ArgHolder<A>(s, numbers, position_of<I, A...>(first))}... {}
};
template <class... A>
using ReadArgs = HeldArgs<std::index_sequence_for<A...>, A...>;

template <std::size_t I, class T>
inline ArgHolder<T>& held(HeldArg<I, T>& arg) {
    return arg.holder;
}

// Pushes a result; the number of values pushed.
template <class R>
inline int push_result(StateConnector* s, R&& r) {
    using D = std::remove_cvref_t<R>;
    if constexpr (std::is_same_v<D, VarReturn>) {
        return r.count;
    } else if constexpr (std::is_same_v<D, bool>) {
        s->push_bool(r);
        return 1;
    } else if constexpr (std::is_same_v<D, int>) {
        s->push_int(r);
        return 1;
    } else if constexpr (std::is_same_v<D, unsigned int>) {
        s->push_uint(r);
        return 1;
    } else if constexpr (std::is_same_v<D, float> || std::is_same_v<D, double>) {
        s->push_float(static_cast<float>(r));
        return 1;
    } else if constexpr (std::is_same_v<D, char*> || std::is_same_v<D, const char*>) {
        s->push_string(r);
        return 1;
    } else if constexpr (std::is_same_v<D, std::string>) {
        s->push_lstring(r.data(), static_cast<uint32_t>(r.size()));
        return 1;
    } else if constexpr (std::is_same_v<D, Object>) {
        s->push_object(const_cast<Object*>(&r));
        return 1;  // the returned record releases its reference when it dies
    } else if constexpr (std::is_same_v<D, void*>) {
        s->push_pointer(r);
        return 1;
    } else {
        static_assert(sizeof(D) == 0, "OrvLua binding: unsupported result type");
        return 0;
    }
}

// Results the library pushes for the closure (BindInterface::returns_number):
// what push_int, push_uint and push_float would push.
template <class R>
inline constexpr bool returns_number =
    std::is_same_v<std::remove_cvref_t<R>, int> || std::is_same_v<std::remove_cvref_t<R>, unsigned int> ||
    std::is_same_v<std::remove_cvref_t<R>, float> || std::is_same_v<std::remove_cvref_t<R>, double>;

template <class R>
inline double returned_number(R r) {
    if constexpr (std::is_floating_point_v<R>)
        return static_cast<double>(static_cast<float>(r));
    else
        return static_cast<double>(r);
}

// Calls f with the held arguments and pushes what it returns (a number is
// left for the library to push).
template <class R, class F, class Tuple, std::size_t... I>
inline BindResult invoke_and_push(StateConnector* s, F&& f, Tuple& args, std::index_sequence<I...>) {
    if constexpr (std::is_void_v<R>) {
        f(held<I>(args).get()...);
        return {0.0, 0};
    } else if constexpr (returns_number<R>) {
        return {returned_number<std::remove_cvref_t<R>>(f(held<I>(args).get()...)), 1};
    } else {
        return {0.0, push_result<R>(s, f(held<I>(args).get()...))};
    }
}

}  // namespace detail

namespace detail {

// Reads the arguments A from Lua position first on (numbers: what the
// library read ahead, or null for the getters), calls f with them and
// pushes what it returns.
template <class R, class... A, class F>
inline BindResult run_bound(StateConnector* s, const double* numbers, int first, F&& f) {
    ReadArgs<A...> args(s, numbers, first);
    return invoke_and_push<R>(s, f, args, std::index_sequence_for<A...>{});
}

// The binding closures' base: Self::run(self, state, numbers) does the
// call; enter, the closure's entry, is what the library calls without the
// virtual dispatch, with the numbers it read; call() reads its arguments
// with the getters.
template <class Self>
class BoundClosure : public BindInterface {
public:
    int call(StateConnector* s) final {
        const BindResult result = Self::run(this, s, nullptr);
        if (this->returns_number)
            s->returned_number = result.number;
        return result.count;
    }
    static BindResult enter(BindInterface* closure, StateConnector* s, const double* numbers) {
        if (!numbers)
            __builtin_unreachable();  // the library always gives them
        return Self::run(closure, s, numbers);
    }

protected:
    // For a function returning R whose parameters A start at Lua position first.
    template <class R, class... A>
    void describe(int first) {
        entry = &BoundClosure::enter;
        number_positions = number_positions_of<A...>(first);
        value_positions = value_positions_of<A...>(first);
        returns_number = detail::returns_number<R>;
    }
};

}  // namespace detail

// Member function of C on a target object.
template <class R, class C, class... A>
class BindClosureMember final : public detail::BoundClosure<BindClosureMember<R, C, A...>> {
public:
    using Function = R (C::*)(A...);
    BindClosureMember(Function function_, C* target_) : function(function_), target(target_) {
        this->template describe<R, A...>(1);
    }
    static BindResult run(BindInterface* closure, StateConnector* s, const double* numbers) {
        auto* self = static_cast<BindClosureMember*>(closure);
        return detail::run_bound<R, A...>(s, numbers, 1, [self](auto&&... a) -> R {
            return (self->target->*self->function)(std::forward<decltype(a)>(a)...);
        });
    }
    Function function;
    C* target;
};

template <class R, class C, class... A>
class BindClosureConstMember final : public detail::BoundClosure<BindClosureConstMember<R, C, A...>> {
public:
    using Function = R (C::*)(A...) const;
    BindClosureConstMember(Function function_, const C* target_) : function(function_), target(target_) {
        this->template describe<R, A...>(1);
    }
    static BindResult run(BindInterface* closure, StateConnector* s, const double* numbers) {
        auto* self = static_cast<BindClosureConstMember*>(closure);
        return detail::run_bound<R, A...>(s, numbers, 1, [self](auto&&... a) -> R {
            return (self->target->*self->function)(std::forward<decltype(a)>(a)...);
        });
    }
    Function function;
    const C* target;
};

// Plain function.
template <class R, class... A>
class BindClosureStatic final : public detail::BoundClosure<BindClosureStatic<R, A...>> {
public:
    using Function = R (*)(A...);
    explicit BindClosureStatic(Function function_) : function(function_) { this->template describe<R, A...>(1); }
    static BindResult run(BindInterface* closure, StateConnector* s, const double* numbers) {
        auto* self = static_cast<BindClosureStatic*>(closure);
        return detail::run_bound<R, A...>(
            s, numbers, 1, [self](auto&&... a) -> R { return self->function(std::forward<decltype(a)>(a)...); });
    }
    Function function;
};

// Free function whose first parameter is a context pointer, given at binding
// like the target of a member.
template <class R, class C, class... A>
class BindClosureContext final : public detail::BoundClosure<BindClosureContext<R, C, A...>> {
public:
    using Function = R (*)(C*, A...);
    BindClosureContext(Function function_, C* context_) : function(function_), context(context_) {
        this->template describe<R, A...>(1);
    }
    static BindResult run(BindInterface* closure, StateConnector* s, const double* numbers) {
        auto* self = static_cast<BindClosureContext*>(closure);
        return detail::run_bound<R, A...>(s, numbers, 1, [self](auto&&... a) -> R {
            return self->function(self->context, std::forward<decltype(a)>(a)...);
        });
    }
    Function function;
    C* context;
};

// Member function of the object held in the userdata block at position 1.
template <class R, class C, class... A>
class BindClosureUserdataMember final : public detail::BoundClosure<BindClosureUserdataMember<R, C, A...>> {
public:
    using Function = R (C::*)(A...);
    explicit BindClosureUserdataMember(Function function_) : function(function_) {
        this->template describe<R, A...>(2);
    }
    static BindResult run(BindInterface* closure, StateConnector* s, const double* numbers) {
        void* block = s->arg_userdata(1, static_cast<uint32_t>(sizeof(C)));
        if (!block)
            return {0.0, 0};
        C* target = static_cast<C*>(block);
        const Function function = static_cast<BindClosureUserdataMember*>(closure)->function;
        return detail::run_bound<R, A...>(s, numbers, 2, [target, function](auto&&... a) -> R {
            return (target->*function)(std::forward<decltype(a)>(a)...);
        });
    }
    Function function;
};

template <class R, class C, class... A>
class BindClosureUserdataConstMember final : public detail::BoundClosure<BindClosureUserdataConstMember<R, C, A...>> {
public:
    using Function = R (C::*)(A...) const;
    explicit BindClosureUserdataConstMember(Function function_) : function(function_) {
        this->template describe<R, A...>(2);
    }
    static BindResult run(BindInterface* closure, StateConnector* s, const double* numbers) {
        const void* block = s->arg_userdata(1, static_cast<uint32_t>(sizeof(C)));
        if (!block)
            return {0.0, 0};
        const C* target = static_cast<const C*>(block);
        const Function function = static_cast<BindClosureUserdataConstMember*>(closure)->function;
        return detail::run_bound<R, A...>(s, numbers, 2, [target, function](auto&&... a) -> R {
            return (target->*function)(std::forward<decltype(a)>(a)...);
        });
    }
    Function function;
};

// The same closures with the function fixed at compile time (a template
// argument, Object::bind<F>): each binding gets an entry of its own in which
// the function is a direct call, open to inlining, rather than one through a
// stored pointer. What Lua sees is the same.
template <auto F, class Function = decltype(F)>
class BindClosureMemberOf;
template <auto F, class R, class C, class... A>
class BindClosureMemberOf<F, R (C::*)(A...)> final : public detail::BoundClosure<BindClosureMemberOf<F>> {
public:
    explicit BindClosureMemberOf(C* target_) : target(target_) { this->template describe<R, A...>(1); }
    static BindResult run(BindInterface* closure, StateConnector* s, const double* numbers) {
        C* target = static_cast<BindClosureMemberOf*>(closure)->target;
        return detail::run_bound<R, A...>(
            s, numbers, 1, [target](auto&&... a) -> R { return (target->*F)(std::forward<decltype(a)>(a)...); });
    }
    C* target;
};
template <auto F, class R, class C, class... A>
class BindClosureMemberOf<F, R (C::*)(A...) const> final : public detail::BoundClosure<BindClosureMemberOf<F>> {
public:
    explicit BindClosureMemberOf(const C* target_) : target(target_) { this->template describe<R, A...>(1); }
    static BindResult run(BindInterface* closure, StateConnector* s, const double* numbers) {
        const C* target = static_cast<BindClosureMemberOf*>(closure)->target;
        return detail::run_bound<R, A...>(
            s, numbers, 1, [target](auto&&... a) -> R { return (target->*F)(std::forward<decltype(a)>(a)...); });
    }
    const C* target;
};

template <auto F, class Function = decltype(F)>
class BindClosureStaticOf;
template <auto F, class R, class... A>
class BindClosureStaticOf<F, R (*)(A...)> final : public detail::BoundClosure<BindClosureStaticOf<F>> {
public:
    BindClosureStaticOf() { this->template describe<R, A...>(1); }
    static BindResult run(BindInterface*, StateConnector* s, const double* numbers) {
        return detail::run_bound<R, A...>(s, numbers, 1,
                                          [](auto&&... a) -> R { return F(std::forward<decltype(a)>(a)...); });
    }
};

template <auto F, class Function = decltype(F)>
class BindClosureContextOf;
template <auto F, class R, class C, class... A>
class BindClosureContextOf<F, R (*)(C*, A...)> final : public detail::BoundClosure<BindClosureContextOf<F>> {
public:
    explicit BindClosureContextOf(C* context_) : context(context_) { this->template describe<R, A...>(1); }
    static BindResult run(BindInterface* closure, StateConnector* s, const double* numbers) {
        C* context = static_cast<BindClosureContextOf*>(closure)->context;
        return detail::run_bound<R, A...>(
            s, numbers, 1, [context](auto&&... a) -> R { return F(context, std::forward<decltype(a)>(a)...); });
    }
    C* context;
};

template <auto F, class Function = decltype(F)>
class BindClosureUserdataMemberOf;
template <auto F, class R, class C, class... A>
class BindClosureUserdataMemberOf<F, R (C::*)(A...)> final
    : public detail::BoundClosure<BindClosureUserdataMemberOf<F>> {
public:
    BindClosureUserdataMemberOf() { this->template describe<R, A...>(2); }
    static BindResult run(BindInterface*, StateConnector* s, const double* numbers) {
        void* block = s->arg_userdata(1, static_cast<uint32_t>(sizeof(C)));
        if (!block)
            return {0.0, 0};
        C* target = static_cast<C*>(block);
        return detail::run_bound<R, A...>(
            s, numbers, 2, [target](auto&&... a) -> R { return (target->*F)(std::forward<decltype(a)>(a)...); });
    }
};
template <auto F, class R, class C, class... A>
class BindClosureUserdataMemberOf<F, R (C::*)(A...) const> final
    : public detail::BoundClosure<BindClosureUserdataMemberOf<F>> {
public:
    BindClosureUserdataMemberOf() { this->template describe<R, A...>(2); }
    static BindResult run(BindInterface*, StateConnector* s, const double* numbers) {
        const void* block = s->arg_userdata(1, static_cast<uint32_t>(sizeof(C)));
        if (!block)
            return {0.0, 0};
        const C* target = static_cast<const C*>(block);
        return detail::run_bound<R, A...>(
            s, numbers, 2, [target](auto&&... a) -> R { return (target->*F)(std::forward<decltype(a)>(a)...); });
    }
};

// The family names by argument count.
template <class R, class C>
using BindClosureMember0 = BindClosureMember<R, C>;
template <class R, class C, class A1>
using BindClosureMember1 = BindClosureMember<R, C, A1>;
template <class R, class C, class A1, class A2>
using BindClosureMember2 = BindClosureMember<R, C, A1, A2>;
template <class R, class C, class A1, class A2, class A3>
using BindClosureMember3 = BindClosureMember<R, C, A1, A2, A3>;
template <class R, class C, class A1, class A2, class A3, class A4>
using BindClosureMember4 = BindClosureMember<R, C, A1, A2, A3, A4>;
template <class R, class C, class A1, class A2, class A3, class A4, class A5>
using BindClosureMember5 = BindClosureMember<R, C, A1, A2, A3, A4, A5>;
template <class R, class C, class A1, class A2, class A3, class A4, class A5, class A6>
using BindClosureMember6 = BindClosureMember<R, C, A1, A2, A3, A4, A5, A6>;
template <class R, class C, class A1, class A2, class A3, class A4, class A5, class A6, class A7>
using BindClosureMember7 = BindClosureMember<R, C, A1, A2, A3, A4, A5, A6, A7>;
template <class R, class C, class A1, class A2, class A3, class A4, class A5, class A6, class A7, class A8>
using BindClosureMember8 = BindClosureMember<R, C, A1, A2, A3, A4, A5, A6, A7, A8>;
template <class R, class C, class A1, class A2, class A3, class A4, class A5, class A6, class A7, class A8, class A9>
using BindClosureMember9 = BindClosureMember<R, C, A1, A2, A3, A4, A5, A6, A7, A8, A9>;
template <class R, class C, class A1, class A2, class A3, class A4, class A5, class A6, class A7, class A8, class A9,
          class A10>
using BindClosureMember10 = BindClosureMember<R, C, A1, A2, A3, A4, A5, A6, A7, A8, A9, A10>;
template <class R, class C, class A1, class A2, class A3, class A4, class A5, class A6, class A7, class A8, class A9,
          class A10, class A11>
using BindClosureMember11 = BindClosureMember<R, C, A1, A2, A3, A4, A5, A6, A7, A8, A9, A10, A11>;

template <class R, class A1>
using BindClosureStatic1 = BindClosureStatic<R, A1>;
template <class R, class A1, class A2, class A3, class A4, class A5>
using BindClosureStatic5 = BindClosureStatic<R, A1, A2, A3, A4, A5>;

template <class R, class C>
using BindClosureUserdataMember0 = BindClosureUserdataMember<R, C>;
template <class R, class C, class A1>
using BindClosureUserdataMember1 = BindClosureUserdataMember<R, C, A1>;
template <class R, class C, class A1, class A2>
using BindClosureUserdataMember2 = BindClosureUserdataMember<R, C, A1, A2>;
template <class R, class C, class A1, class A2, class A3>
using BindClosureUserdataMember3 = BindClosureUserdataMember<R, C, A1, A2, A3>;
template <class R, class C, class A1, class A2, class A3, class A4>
using BindClosureUserdataMember4 = BindClosureUserdataMember<R, C, A1, A2, A3, A4>;
template <class R, class C, class A1, class A2, class A3, class A4, class A5>
using BindClosureUserdataMember5 = BindClosureUserdataMember<R, C, A1, A2, A3, A4, A5>;
template <class R, class C, class A1, class A2, class A3, class A4, class A5, class A6>
using BindClosureUserdataMember6 = BindClosureUserdataMember<R, C, A1, A2, A3, A4, A5, A6>;
template <class R, class C, class A1, class A2, class A3, class A4, class A5, class A6, class A7>
using BindClosureUserdataMember7 = BindClosureUserdataMember<R, C, A1, A2, A3, A4, A5, A6, A7>;

// Object's binding operations.
template <class R, class C, class... A>
void Object::bind(const char* name, R (C::*function)(A...), std::type_identity_t<C>* target) {
    if (!connector)
        return;
    connector->register_function(this, name, new BindClosureMember<R, C, A...>(function, target));
}
template <class R, class C, class... A>
void Object::bind(const char* name, R (C::*function)(A...) const, const std::type_identity_t<C>* target) {
    if (!connector)
        return;
    connector->register_function(this, name, new BindClosureConstMember<R, C, A...>(function, target));
}
template <class R, class... A>
void Object::bind(const char* name, R (*function)(A...)) {
    if (!connector)
        return;
    connector->register_function(this, name, new BindClosureStatic<R, A...>(function));
}
template <class R, class C, class... A>
void Object::bind(const char* name, R (*function)(C*, A...), std::type_identity_t<C>* context) {
    if (!connector)
        return;
    connector->register_function(this, name, new BindClosureContext<R, C, A...>(function, context));
}
template <class R, class C, class... A>
void Object::bind_method(const char* name, R (C::*function)(A...), const Object& type) {
    if (!connector)
        return;
    connector->register_userdata_method(this, name, new BindClosureUserdataMember<R, C, A...>(function),
                                        const_cast<Object*>(&type));
}
template <class R, class C, class... A>
void Object::bind_method(const char* name, R (C::*function)(A...) const, const Object& type) {
    if (!connector)
        return;
    connector->register_userdata_method(this, name, new BindClosureUserdataConstMember<R, C, A...>(function),
                                        const_cast<Object*>(&type));
}
template <auto F>
void Object::bind(const char* name, detail::target_of<F>* target) {
    if (!connector)
        return;
    if constexpr (std::is_member_function_pointer_v<decltype(F)>)
        connector->register_function(this, name, new BindClosureMemberOf<F>(target));
    else
        connector->register_function(this, name, new BindClosureContextOf<F>(target));
}
template <auto F>
void Object::bind(const char* name) {
    if (!connector)
        return;
    connector->register_function(this, name, new BindClosureStaticOf<F>());
}
template <auto F>
void Object::bind_method(const char* name, const Object& type) {
    if (!connector)
        return;
    connector->register_userdata_method(this, name, new BindClosureUserdataMemberOf<F>(), const_cast<Object*>(&type));
}

}  // namespace OrvLua
