// Argument blocks of named network calls: each entry is a little-endian
// 32-bit tag followed by its value (1: u32, 2: one byte, 3: four bytes,
// 4: zero-terminated text, 0: nothing, -n: n raw bytes), without padding or
// count; the block ends with the message body. The network library encodes
// the lists given to its `call` operations; the decoder and the typed
// function templates below are compiled into the programs.
#pragma once

#include "OrvNet/Bytes.h"
#include "OrvNet/FunctionInterface.h"

#include <climits>
#include <cstdint>
#include <cstring>
#include <string>
#include <type_traits>
#include <vector>

namespace OrvNet {

enum ArgumentTag : std::int32_t {
    kArgumentEmpty = 0,
    kArgumentUnsigned = 1,
    kArgumentBool = 2,
    kArgumentWord = 3,
    kArgumentText = 4,
};

// One argument; the value is not owned (in a decoded list it points into the
// received body and is valid only during the dispatch).
struct Argument {
    std::int32_t tag = kArgumentEmpty;
    const void* value = nullptr;

    // The text of a tag-4 argument, else "".
    std::string to_string() const {
        if (tag != kArgumentText || value == nullptr)
            return std::string();
        return std::string(static_cast<const char*>(value));
    }
};

struct ArgumentList {
    std::vector<Argument> entries;
    std::vector<std::uint8_t> block;  // filled by the encoder, reused

    // Replaces the entries with those of a received body. Decoding ends before
    // an entry whose tag is above 4 (or INT_MIN) or whose value would run past
    // the body; the entries before it are kept. Never reads outside the body.
    void parse(const Bytes& body) {
        entries.clear();
        const std::uint8_t* p = body.data;
        const std::size_t length = p ? body.size : 0;
        std::size_t offset = 0;
        while (offset < length) {
            if (length - offset < 4)
                return;
            std::int32_t tag;
            std::memcpy(&tag, p + offset, 4);
            const std::size_t start = offset + 4;
            const std::size_t room = length - start;
            std::size_t size;
            if (tag == kArgumentUnsigned || tag == kArgumentWord)
                size = 4;
            else if (tag == kArgumentBool)
                size = 1;
            else if (tag == kArgumentText) {
                const void* zero = room ? std::memchr(p + start, 0, room) : nullptr;
                if (!zero)
                    return;
                size = static_cast<std::size_t>(static_cast<const std::uint8_t*>(zero) - (p + start)) + 1;
            } else if (tag == kArgumentEmpty)
                size = 0;
            else if (tag < 0 && tag != INT_MIN)
                size = static_cast<std::size_t>(-tag);
            else
                return;
            if (size > room)
                return;
            entries.push_back(Argument{tag, p + start});
            offset = start + size;
        }
    }
};

// (text): one text argument pointing at the caller's string.
inline ArgumentList make_arguments(const std::string& text) {
    ArgumentList list;
    list.entries.push_back(Argument{kArgumentText, text.c_str()});
    return list;
}

// (text, argument): the text, then the argument unchanged.
inline ArgumentList make_arguments(const std::string& text, Argument argument) {
    ArgumentList list = make_arguments(text);
    list.entries.push_back(argument);
    return list;
}

// (unsigned, text): tag 1 pointing at the caller's integer, then the text.
inline ArgumentList make_arguments(const unsigned* value, const std::string& text) {
    ArgumentList list;
    list.entries.push_back(Argument{kArgumentUnsigned, value});
    list.entries.push_back(Argument{kArgumentText, text.c_str()});
    return list;
}

namespace detail {

template <class T>
struct ArgumentReader;

// Wrong or missing arguments become 0, "" or an empty argument.
template <>
struct ArgumentReader<unsigned> {
    static unsigned read(const ArgumentList& list, std::size_t index) {
        if (index >= list.entries.size())
            return 0;
        const Argument& a = list.entries[index];
        if (a.tag != kArgumentUnsigned || a.value == nullptr)
            return 0;
        std::uint32_t v;
        std::memcpy(&v, a.value, 4);
        return v;
    }
};

template <>
struct ArgumentReader<std::string> {
    static std::string read(const ArgumentList& list, std::size_t index) {
        return index < list.entries.size() ? list.entries[index].to_string() : std::string();
    }
};

template <>
struct ArgumentReader<Argument> {
    static Argument read(const ArgumentList& list, std::size_t index) {
        return index < list.entries.size() ? list.entries[index] : Argument{};
    }
};

template <class A>
using ArgumentValue = std::remove_cvref_t<A>;

inline void decode(ArgumentList& list, const Bytes* body) {
    list.entries.reserve(6);
    if (body)
        list.parse(*body);
}

}  // namespace detail

// Decodes the body and calls `(object->*member)(first)`.
template <class T, class A1>
class FunctionMemberTyped1 final : public FunctionInterface {
public:
    using Member = void (T::*)(A1);
    FunctionMemberTyped1(T* object_, Member member_) : object(object_), member(member_) {}
    bool call(Bytes* body) override {
        ArgumentList list;
        detail::decode(list, body);
        (object->*member)(detail::ArgumentReader<detail::ArgumentValue<A1>>::read(list, 0));
        return true;
    }

private:
    T* object;
    Member member;
};

// Decodes the body and calls `(object->*member)(first, second)`.
template <class T, class A1, class A2>
class FunctionMemberTyped2 final : public FunctionInterface {
public:
    using Member = void (T::*)(A1, A2);
    FunctionMemberTyped2(T* object_, Member member_) : object(object_), member(member_) {}
    bool call(Bytes* body) override {
        ArgumentList list;
        detail::decode(list, body);
        (object->*member)(detail::ArgumentReader<detail::ArgumentValue<A1>>::read(list, 0),
                          detail::ArgumentReader<detail::ArgumentValue<A2>>::read(list, 1));
        return true;
    }

private:
    T* object;
    Member member;
};

}  // namespace OrvNet
