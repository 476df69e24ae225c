#pragma once
// OrvLua::Object: a reference to one Lua value (reference number, owned flag,
// connector of the owning state) and OrvLua::VarReturn, the result of a bound
// function that pushed its own Lua results.
//
// Exactly one owning record exists per reference the library hands out. A
// record can be moved (the source stops owning), borrowed (a non-owning copy,
// valid while an owner lives) or turned into a shared owner (to_shared). There
// is no copy that takes a second reference. Main thread only.
#include <cstdint>
#include <memory>
#include <string>
#include <type_traits>
#include <utility>

#include "OrvLua/StateConnector.h"
#include "OrvMath/Vector.h"

namespace OrvLua {

// Number of values a bound function pushed itself (0: Lua receives no value).
struct VarReturn {
    int count = 0;
};

namespace detail {
// The target of bind<F>(name, target): the class of a member function, or
// the pointee of a free function's first parameter (its context).
template <class F>
struct TargetOf;
template <class R, class C, class... A>
struct TargetOf<R (C::*)(A...)> {
    using type = C;
};
template <class R, class C, class... A>
struct TargetOf<R (C::*)(A...) const> {
    using type = const C;
};
template <class R, class C, class... A>
struct TargetOf<R (*)(C*, A...)> {
    using type = C;
};
template <auto F>
using target_of = typename TargetOf<decltype(F)>::type;
}  // namespace detail

class Object {
public:
    // References from here up name an argument of the running bound function
    // where it lies on the Lua stack (StateConnector::arg_value); they are
    // never owned, and what is moved out of one takes a reference of its own,
    // since the argument goes when its call returns.
    static constexpr int kArgumentSlot = 1 << 30;

    int reference = -1;  // <= 0: no value
    bool owned = false;  // release() when destroyed or overwritten
    StateConnector* connector = nullptr;

    Object() = default;
    Object(int reference_, bool owned_, StateConnector* connector_)
        : reference(reference_), owned(owned_), connector(connector_) {}
    Object(const Object&) = delete;
    Object& operator=(const Object&) = delete;
    Object(Object&& other) noexcept : reference(other.reference), owned(other.owned), connector(other.connector) {
        other.owned = false;
        if (reference >= kArgumentSlot) [[unlikely]]
            hold_argument();
    }
    Object& operator=(Object&& other) noexcept {
        if (this == &other)
            return *this;
        if (owned && connector)
            connector->release(this);
        reference = other.reference;
        owned = other.owned;
        connector = other.connector;
        other.owned = false;
        if (reference >= kArgumentSlot) [[unlikely]]
            hold_argument();
        return *this;
    }
    ~Object() {
        // A record without a value (a nil read, say) has nothing to give back.
        if (owned && connector && reference >= 1)
            connector->release(this);
    }

    bool is_valid() const { return connector != nullptr && reference >= 1; }

    // A new shared owner taking this record's fields; empty when invalid.
    std::shared_ptr<Object> to_shared() {
        if (!is_valid())
            return {};
        return std::make_shared<Object>(std::move(*this));
    }
    Object borrow() const { return Object(reference, false, connector); }
    // A second owning record of the same value (for a record that may be
    // borrowed and must outlive its owner).
    Object hold() const { return connector ? connector->reference(const_cast<Object*>(this)) : Object(); }

    // Gives the reference back now (when owned) and empties the record.
    void reset() {
        if (owned && connector)
            connector->release(this);
        reference = -1;
        owned = false;
    }

    // Conversions: the fallback when the value has another type or is nil.
    std::string to_string(const std::string& fallback = std::string()) const {
        if (!connector)
            return fallback;
        const char* text = connector->to_string(self(), fallback.c_str());
        return text ? std::string(text) : std::string();
    }
    std::string as_string(const std::string& fallback = std::string()) const { return to_string(fallback); }
    float to_float(float fallback = 0.0f) const { return connector ? connector->to_float(self(), fallback) : fallback; }
    int to_int(int fallback = 0) const { return connector ? connector->to_int(self(), fallback) : fallback; }
    uint32_t to_uint(uint32_t fallback = 0) const {
        if (!connector)
            return fallback;
        if (reference >= kArgumentSlot && reference == connector->known_id_reference)
            return number_to_uint(connector->known_id);
        return connector->to_uint(self(), fallback);
    }
    bool to_bool(bool fallback = false) const { return connector ? connector->to_bool(self(), fallback) : fallback; }
    void* to_userdata(void* fallback = nullptr) const {
        return connector ? connector->to_userdata(self(), fallback) : fallback;
    }

    bool is_table() const { return connector && connector->is_table(self()); }
    bool is_function() const { return connector && connector->is_function(self()); }
    bool is_number() const { return connector && connector->is_number(self()); }
    bool is_string() const { return connector && connector->is_string(self()); }
    bool is_nil() const { return !connector || connector->is_nil(self()); }

    // Table reads: an owning record of table[key]; invalid for nil or no table.
    Object get(const char* key) const { return connector ? connector->get(self(), key) : Object(); }
    Object get(const std::string& key) const { return get(key.c_str()); }
    Object get_at(int index) const { return connector ? connector->get_at(self(), index) : Object(); }
    // The field read as an array {x, y, z}; (0, 0, 0) when absent or nil.
    Vector3 get_vector3(const char* key) const {
        Object t = get(key);
        if (!t.is_valid())
            return Vector3(0.0f, 0.0f, 0.0f);
        return Vector3(connector->get_float_at(&t, 1), connector->get_float_at(&t, 2), connector->get_float_at(&t, 3));
    }
    int length() const { return connector ? connector->length(self()) : 0; }
    // Raw traversal; start with an empty key. True while a pair was found.
    bool next(Object& key, Object& value) const { return connector && connector->next(self(), &key, &value); }

    // Table writes.
    void set(const char* key, int value) {
        if (connector)
            connector->set_int(this, key, value);
    }
    void set(const char* key, unsigned int value) {
        if (connector)
            connector->set_uint(this, key, value);
    }
    void set(const char* key, float value) {
        if (connector)
            connector->set_float(this, key, value);
    }
    void set(const char* key, double value) { set(key, static_cast<float>(value)); }
    void set(const char* key, bool value) {
        if (connector)
            connector->set_bool(this, key, value);
    }
    void set(const char* key, const char* value) {
        if (connector)
            connector->set_string(this, key, value);
    }
    void set(const char* key, const std::string& value) { set(key, value.c_str()); }
    void set(const char* key, const Object& value) {
        if (connector)
            connector->set_object(this, key, const_cast<Object*>(&value));
    }
    void set_at(int index, const Object& value) {
        if (connector)
            connector->set_object_at(this, index, const_cast<Object*>(&value));
    }
    void set_at(int index, int value) {
        if (connector)
            connector->set_int_at(this, index, value);
    }
    // Raw write: no __newindex runs.
    void set_raw(const char* key, double value) {
        if (connector)
            connector->set_raw_number(this, key, value);
    }
    void clear(const char* key) {
        if (connector)
            connector->clear_field(this, key);
    }
    void append(const char* value) {
        if (connector)
            connector->append_string(this, value);
    }
    void append(const std::string& value) { append(value.c_str()); }
    void append(const Object& value) {
        if (connector)
            connector->append_object(this, const_cast<Object*>(&value));
    }
    // table[key] = a new table holding count numbers at 1..count; returns it.
    Object set_floats(const char* key, int count, const float* floats) {
        if (!connector)
            return Object();
        Object array = connector->create_table();
        connector->set_floats(&array, count, floats);
        connector->set_object(this, key, &array);
        return array;
    }
    void reset_table() {
        if (connector)
            connector->reset_table(this);
    }
    void set_metatable(const Object& table) {
        if (connector)
            connector->set_metatable(this, const_cast<Object*>(&table));
    }

    // Calls the function with the arguments pushed in order (Object, text,
    // std::string, int, unsigned, float, double as float, bool) and answers its
    // first result. Object arguments are taken over: pass borrow() for values
    // you keep. Not a function: nothing is called, the result is {-1, owned}.
    template <class... Args>
    Object call(Args&&... args);
    // Runs a function the caller prepared (prepare_call) and pushed n arguments for.
    Object invoke(int argument_count) { return connector ? connector->call(argument_count) : Object(); }

    // Closure binding (OrvLua/Bind.h): table[name] = a Lua function that calls
    // the member function on target / the free function (on context).
    template <class R, class C, class... A>
    void bind(const char* name, R (C::*function)(A...), std::type_identity_t<C>* target);
    template <class R, class C, class... A>
    void bind(const char* name, R (C::*function)(A...) const, const std::type_identity_t<C>* target);
    template <class R, class... A>
    void bind(const char* name, R (*function)(A...));
    // A free function whose first parameter is the context it acts on: Lua's
    // arguments fill the parameters after it, as for a member on a target.
    template <class R, class C, class... A>
    void bind(const char* name, R (*function)(C*, A...), std::type_identity_t<C>* context);
    // methods[name] = a method of the userdata type C whose metatable is type.
    template <class R, class C, class... A>
    void bind_method(const char* name, R (C::*function)(A...), const Object& type);
    template <class R, class C, class... A>
    void bind_method(const char* name, R (C::*function)(A...) const, const Object& type);
    // The same with the function as a template argument, bind<&C::f>(name,
    // target), bind<&f>(name, context), bind<&f>(name), bind_method<&C::f>(name,
    // type): what Lua sees is the same, and each call reaches the function
    // directly instead of through a stored pointer (the cheaper form).
    template <auto F>
    void bind(const char* name, detail::target_of<F>* target);
    template <auto F>
    void bind(const char* name);
    template <auto F>
    void bind_method(const char* name, const Object& type);

private:
    Object* self() const { return const_cast<Object*>(this); }
    // This record names an argument in place: it takes a reference instead.
    void hold_argument() {
        Object held = connector ? connector->reference(this) : Object();
        reference = held.reference;
        owned = held.owned;
        held.owned = false;
    }
};

namespace detail {

template <class T>
inline void push_call_argument(StateConnector* s, T&& value) {
    using D = std::remove_cvref_t<T>;
    if constexpr (std::is_same_v<D, Object>) {
        s->push_object(const_cast<Object*>(&value));
    } else if constexpr (std::is_same_v<D, std::string>) {
        s->push_lstring(value.data(), static_cast<uint32_t>(value.size()));
    } else if constexpr (std::is_same_v<D, const char*> || std::is_same_v<D, char*>) {
        s->push_string(value);
    } else if constexpr (std::is_array_v<std::remove_reference_t<T>>) {
        s->push_string(value);
    } else if constexpr (std::is_same_v<D, bool>) {
        s->push_bool(value);
    } else if constexpr (std::is_same_v<D, void*>) {
        s->push_pointer(value);
    } else if constexpr (std::is_same_v<D, float> || std::is_same_v<D, double>) {
        s->push_float(static_cast<float>(value));
    } else if constexpr (std::is_same_v<D, unsigned int>) {
        s->push_uint(value);
    } else if constexpr (std::is_integral_v<D> || std::is_enum_v<D>) {
        s->push_int(static_cast<int>(value));
    } else {
        static_assert(sizeof(D) == 0, "OrvLua::Object::call: unsupported argument type");
    }
}

template <class T>
inline void release_call_argument(T&& value) {
    using D = std::remove_cvref_t<T>;
    if constexpr (std::is_same_v<D, Object>) {
        static_assert(!std::is_lvalue_reference_v<T> || std::is_const_v<std::remove_reference_t<T>>,
                      "pass Object arguments as borrow() or std::move(): they are taken over");
        if constexpr (!std::is_const_v<std::remove_reference_t<T>>)
            value.reset();
    }
}

}  // namespace detail

template <class... Args>
Object Object::call(Args&&... args) {
    if (!connector) {
        (detail::release_call_argument(std::forward<Args>(args)), ...);
        return Object();
    }
    StateConnector* s = connector;
    Object result;
    if (!s->prepare_call(this)) {
        result = Object(-1, true, s);
    } else {
        (detail::push_call_argument(s, args), ...);
        result = s->call(static_cast<int>(sizeof...(Args)));
    }
    (detail::release_call_argument(std::forward<Args>(args)), ...);
    return result;
}

}  // namespace OrvLua

#include "OrvLua/Bind.h"
