/*
 * Keeps functions by the hash of their name and hands a message to the one whose hash equals its
 * key.
 */
#include "FunctionRegistry.h"

#include "NameHash.h"

namespace OrvNet {

bool FunctionRegistry::add(const char* name, FunctionInterface* function) {
    std::unique_ptr<FunctionInterface> owned(function);
    // A null name and "" both hash to 5381, so only one of them fits.
    std::uint32_t hash = name_hash(name);
    if (entries.count(hash))
        return false;
    entries.emplace(hash, Entry{name ? name : "", std::move(owned)});
    return true;
}

bool FunctionRegistry::dispatch(const Message& message) {
    auto it = entries.find(message.key);
    if (it == entries.end())
        return false;
    Bytes body{message.body, message.length};
    it->second.function->call(&body);
    return true;
}

}  // namespace OrvNet
