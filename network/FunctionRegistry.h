// The functions a connector calls for named data messages, by name hash.
#pragma once

#include "OrvNet/FunctionInterface.h"
#include "OrvNet/Message.h"

#include <cstdint>
#include <map>
#include <memory>
#include <string>

namespace OrvNet {

class FunctionRegistry {
public:
    // Takes ownership either way; false (the function destroyed) when the
    // name's hash is taken.
    bool add(const char* name, FunctionInterface* function);
    // True when a function claimed the message.
    bool dispatch(const Message& message);

private:
    struct Entry {
        std::string name;
        std::unique_ptr<FunctionInterface> function;
    };
    std::map<std::uint32_t, Entry> entries;
};

}  // namespace OrvNet
