// Object messages: the tagged value, the frame of four values that every
// subscriber sees, and the functors that bind a component member to a message.
//
// A component offers a service by subscribing one of its members on its
// object under a `message_id`; whoever holds the object sends the id with a
// frame and reads the frame's result slot back with one of the reading rules
// below. Nobody answering is not an error: the readings then give null, the
// shared zero defaults, 0, false or "".
//
// The value word is pointer-sized. Integer, bool and float values live in its
// low 32 bits; reference kinds (tag bit 7 set) carry an address that is valid
// only during the send.
//
// Scripts can post any message with their own arguments, so a parameter that
// expects an address takes it only from a slot that carries one of the kinds
// engine code makes: a reference parameter given anything else receives a
// fresh default value, a pointer parameter null.
#pragma once

#include "OrvMath/Matrix.h"
#include "OrvMath/Vector.h"

#include <bit>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <utility>

namespace OrvLua {
class Object;
}

namespace OrvEngine {

class ObjectComponent;

namespace ObjectSubscribe {

enum ArgumentTag : std::int32_t {
    tag_none = 0,
    tag_bool = 1,
    tag_integer = 2,
    tag_float = 3,
    tag_text = 4,
    tag_pointer = 128,     // a record both sides agree on (Ray, IntersectResult, AxisAlignedBox, Matrix)
    tag_vector3 = 129,     // Vector3*
    tag_lua_object = 130,  // OrvLua::Object*
};

constexpr bool is_reference_tag(std::int32_t tag) { return (tag & 0x80) != 0; }

struct Argument {
    std::int32_t tag = tag_none;
    std::uintptr_t value = 0;

    static Argument from_bool(bool b) { return {tag_bool, b ? 1u : 0u}; }
    static Argument from_int(std::int32_t i) { return {tag_integer, static_cast<std::uint32_t>(i)}; }
    static Argument from_uint(std::uint32_t u) { return {tag_integer, u}; }
    static Argument from_float(float f) { return {tag_float, std::bit_cast<std::uint32_t>(f)}; }
    static Argument from_text(const char* text) { return {tag_text, reinterpret_cast<std::uintptr_t>(text)}; }
    static Argument from_pointer(const void* p) { return {tag_pointer, reinterpret_cast<std::uintptr_t>(p)}; }
    static Argument from_vector3(const Vector3* v) { return {tag_vector3, reinterpret_cast<std::uintptr_t>(v)}; }
    static Argument from_lua(const OrvLua::Object* o) { return {tag_lua_object, reinterpret_cast<std::uintptr_t>(o)}; }

    // The 32-bit member of the value word.
    std::uint32_t word() const { return static_cast<std::uint32_t>(value); }
    float as_float() const { return std::bit_cast<float>(word()); }
    void* as_pointer() const { return reinterpret_cast<void*>(value); }
};

// The frame handed to every subscriber of one send. The constructors name
// every slot: a frame is made on every send, and default member initialisers
// of the whole record make the compiler clear it with a slow string store.
struct Arguments {
    Argument args[4];
    std::int32_t count;
    Argument result;

    Arguments() : args{Argument{}, Argument{}, Argument{}, Argument{}}, count(0), result{} {}
    explicit Arguments(const Argument& a0) : args{a0, Argument{}, Argument{}, Argument{}}, count(1), result{} {}
    Arguments(const Argument& a0, const Argument& a1) : args{a0, a1, Argument{}, Argument{}}, count(2), result{} {}
    Arguments(const Argument& a0, const Argument& a1, const Argument& a2)
        : args{a0, a1, a2, Argument{}}, count(3), result{} {}
    Arguments(const Argument& a0, const Argument& a1, const Argument& a2, const Argument& a3)
        : args{a0, a1, a2, a3}, count(4), result{} {}
};

// Shared defaults of the reference readings; both are all zero (the matrix is
// not the identity) and never change.
const Vector3& zero_vector3();
const Matrix& zero_matrix();

// --- Reading rules (results, and the parameters of the functors) ---

// Through the Lua state of the value itself; 0 for a null or invalid value.
std::uint32_t lua_to_uint(const OrvLua::Object* value);

// Float truncated toward zero, as the 32-bit word an integer reading gives.
inline std::uint32_t truncate_to_word(float f) {
    if (!(f > -9.2e18f && f < 9.2e18f))
        return 0;
    return static_cast<std::uint32_t>(static_cast<std::int64_t>(f));
}

// Pointer reading: the address for reference kinds, else null.
inline void* read_pointer(const Argument& a) { return is_reference_tag(a.tag) ? a.as_pointer() : nullptr; }

// Integer reading: float truncated, plain kinds as they are, Lua values
// converted, anything else 0.
inline std::uint32_t read_uint(const Argument& a) {
    if (a.tag < tag_float)
        return a.word();
    if (a.tag == tag_float)
        return truncate_to_word(a.as_float());
    if (a.tag == tag_lua_object)
        return lua_to_uint(static_cast<const OrvLua::Object*>(a.as_pointer()));
    return 0;
}

// Bool reading: plain kinds only, true when the word is above 0 as signed.
inline bool read_bool(const Argument& a) { return a.tag <= tag_integer && static_cast<std::int32_t>(a.word()) > 0; }

// Float reading: kinds up to float give the word's bits, the rest 0.
inline float read_float(const Argument& a) { return a.tag > tag_float ? 0.0f : a.as_float(); }

inline const char* read_text(const Argument& a) {
    if (a.tag != tag_text || a.value == 0)
        return "";
    return static_cast<const char*>(a.as_pointer());
}

inline const Vector3& read_vector3(const Argument& a) {
    auto* v = static_cast<const Vector3*>(read_pointer(a));
    return v ? *v : zero_vector3();
}

inline const Matrix& read_matrix(const Argument& a) {
    auto* m = static_cast<const Matrix*>(read_pointer(a));
    return m ? *m : zero_matrix();
}

// A slot carries an engine-made address (records and vectors; Lua values are
// told apart because scripts make them too).
inline bool carries_engine_address(const Argument& a) {
    return (a.tag == tag_pointer || a.tag == tag_vector3) && a.value != 0;
}

namespace detail {

template <class T>
inline constexpr bool always_false = false;

template <class P>
struct ParamReader {
    using V = std::remove_cv_t<std::remove_reference_t<P>>;

    // Storage for parameters that are handed a fresh default or a converted
    // value; it lives for the duration of the call.
    V storage{};

    P read(const Argument& a) {
        if constexpr (std::is_same_v<V, bool>) {
            storage = read_bool(a);
            return storage;
        } else if constexpr (std::is_integral_v<V> || std::is_enum_v<V>) {
            storage = static_cast<V>(read_uint(a));
            return storage;
        } else if constexpr (std::is_floating_point_v<V>) {
            storage = static_cast<V>(read_float(a));
            return storage;
        } else if constexpr (std::is_same_v<V, std::string> || std::is_same_v<V, std::string_view>) {
            storage = read_text(a);
            return storage;
        } else if constexpr (std::is_pointer_v<V>) {
            using T = std::remove_pointer_t<V>;
            if constexpr (std::is_same_v<std::remove_cv_t<T>, char>) {
                static_assert(std::is_const_v<T>, "text parameters are const char*");
                storage = read_text(a);
                return storage;
            } else if constexpr (std::is_same_v<std::remove_cv_t<T>, OrvLua::Object>) {
                storage = a.tag == tag_lua_object ? static_cast<V>(a.as_pointer()) : nullptr;
                return storage;
            } else {
                storage = carries_engine_address(a) ? static_cast<V>(a.as_pointer()) : nullptr;
                return storage;
            }
        } else if constexpr (std::is_same_v<V, OrvLua::Object>) {
            static_assert(std::is_reference_v<P>, "Lua values are passed by reference");
            if (a.tag == tag_lua_object && a.value != 0)
                return *static_cast<V*>(a.as_pointer());
            return storage;
        } else if constexpr (std::is_reference_v<P>) {
            if (carries_engine_address(a))
                return *static_cast<V*>(a.as_pointer());
            return storage;
        } else if constexpr (std::is_class_v<V>) {
            if (carries_engine_address(a))
                storage = *static_cast<const V*>(a.as_pointer());
            return storage;
        } else {
            static_assert(always_false<P>, "unsupported message parameter type");
        }
    }
};

template <class R>
void write_result(Argument& out, R&& value) {
    using V = std::remove_cv_t<std::remove_reference_t<R>>;
    if constexpr (std::is_same_v<V, bool>) {
        out = Argument::from_bool(value);
    } else if constexpr (std::is_integral_v<V> || std::is_enum_v<V>) {
        out = {tag_integer, static_cast<std::uint32_t>(value)};
    } else if constexpr (std::is_floating_point_v<V>) {
        out = Argument::from_float(static_cast<float>(value));
    } else if constexpr (std::is_pointer_v<V> && std::is_same_v<std::remove_cv_t<std::remove_pointer_t<V>>, char>) {
        out = Argument::from_text(value);
    } else if constexpr (std::is_same_v<V, std::string>) {
        static_assert(std::is_lvalue_reference_v<R>, "a text result must outlive the send: return a reference");
        out = Argument::from_text(value.c_str());
    } else if constexpr (std::is_same_v<V, Vector3> && std::is_lvalue_reference_v<R>) {
        out = Argument::from_vector3(&value);
    } else if constexpr (std::is_pointer_v<V>) {
        out = Argument::from_pointer(value);
    } else if constexpr (std::is_lvalue_reference_v<R>) {
        out = Argument::from_pointer(&value);
    } else {
        static_assert(always_false<R>, "a message result is a number, a text or a reference");
    }
}

}  // namespace detail

// A subscription: the component it belongs to (changed when the object moves
// its components) and the one operation a send calls.
class FunctorInterface {
public:
    explicit FunctorInterface(ObjectComponent* target) : component(target) {}
    virtual ~FunctorInterface() = default;
    FunctorInterface(const FunctorInterface&) = delete;
    FunctorInterface& operator=(const FunctorInterface&) = delete;

    // The subscriber may drop its own subscription during the call, which can
    // end this functor before the call returns: nothing of the functor is
    // touched after the member is called.
    virtual void call(Arguments& frame) = 0;

    ObjectComponent* component;
    // Cleared when the subscription is dropped while a send is running; the
    // object erases the entry once the send is over.
    bool active = true;
};

// Binds a member of C (a component type) taking A... and returning R.
template <class C, class R, class Member, class... A>
class MemberFunctor final : public FunctorInterface {
    static_assert(sizeof...(A) <= 4, "a message frame has four slots");

public:
    MemberFunctor(C* target, Member m) : FunctorInterface(target), member(m) {}

    void call(Arguments& frame) override { invoke(frame, std::index_sequence_for<A...>{}); }

    Member member;

private:
    template <std::size_t... I>
    void invoke(Arguments& frame, std::index_sequence<I...>) {
        std::tuple<detail::ParamReader<A>...> readers;
        C* target = static_cast<C*>(component);
        if constexpr (std::is_void_v<R>) {
            (target->*member)(std::get<I>(readers).read(frame.args[I])...);
        } else {
            detail::write_result<R>(frame.result, (target->*member)(std::get<I>(readers).read(frame.args[I])...));
        }
    }
};

// The same with the member known at compile time: the call is made directly
// (or through the vtable for a virtual member), not through a pointer to member.
template <auto Member, class C, class R, class... A>
class FixedMemberFunctor final : public FunctorInterface {
    static_assert(sizeof...(A) <= 4, "a message frame has four slots");

public:
    explicit FixedMemberFunctor(C* target) : FunctorInterface(target) {}

    void call(Arguments& frame) override { invoke(frame, std::index_sequence_for<A...>{}); }

private:
    template <std::size_t... I>
    void invoke(Arguments& frame, std::index_sequence<I...>) {
        std::tuple<detail::ParamReader<A>...> readers;
        C* target = static_cast<C*>(component);
        if constexpr (std::is_void_v<R>) {
            (target->*Member)(std::get<I>(readers).read(frame.args[I])...);
        } else {
            detail::write_result<R>(frame.result, (target->*Member)(std::get<I>(readers).read(frame.args[I])...));
        }
    }
};

template <class C, class R>
using Functor0 = MemberFunctor<C, R, R (C::*)()>;
template <class C, class R, class A1>
using Functor1 = MemberFunctor<C, R, R (C::*)(A1), A1>;
template <class C, class R, class A1, class A2>
using Functor2 = MemberFunctor<C, R, R (C::*)(A1, A2), A1, A2>;
template <class C, class R, class A1, class A2, class A3>
using Functor3 = MemberFunctor<C, R, R (C::*)(A1, A2, A3), A1, A2, A3>;
template <class C, class R, class A1, class A2, class A3, class A4>
using Functor4 = MemberFunctor<C, R, R (C::*)(A1, A2, A3, A4), A1, A2, A3, A4>;

// make_functor(this, &MyComponent::member): the matching FunctorN, shared.
template <class C, class B, class R, class... A>
std::shared_ptr<FunctorInterface> make_functor(C* target, R (B::*member)(A...)) {
    static_assert(std::is_base_of_v<B, C>);
    return std::make_shared<MemberFunctor<C, R, R (C::*)(A...), A...>>(target, member);
}

template <class C, class B, class R, class... A>
std::shared_ptr<FunctorInterface> make_functor(C* target, R (B::*member)(A...) const) {
    static_assert(std::is_base_of_v<B, C>);
    return std::make_shared<MemberFunctor<C, R, R (C::*)(A...) const, A...>>(target, member);
}

namespace detail {

template <auto Member, class C, class M>
struct FixedFunctorOf;
template <auto Member, class C, class B, class R, class... A>
struct FixedFunctorOf<Member, C, R (B::*)(A...)> {
    static_assert(std::is_base_of_v<B, C>);
    using type = FixedMemberFunctor<Member, C, R, A...>;
};
template <auto Member, class C, class B, class R, class... A>
struct FixedFunctorOf<Member, C, R (B::*)(A...) const> {
    static_assert(std::is_base_of_v<B, C>);
    using type = FixedMemberFunctor<Member, C, R, A...>;
};

}  // namespace detail

// make_functor<&MyComponent::member>(this): the member fixed at compile time.
template <auto Member, class C>
std::shared_ptr<FunctorInterface> make_functor(C* target) {
    return std::make_shared<typename detail::FixedFunctorOf<Member, C, decltype(Member)>::type>(target);
}

}  // namespace ObjectSubscribe
}  // namespace OrvEngine
