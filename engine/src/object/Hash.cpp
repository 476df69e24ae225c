/*
 * Keeps the names behind hashes in one table shared by the whole process. The remember functions
 * hash a text, store the pair and return the hash; describe_hash looks it up again under the same
 * lock.
 */
#include "object/Hash.h"

#include <cstdio>
#include <mutex>
#include <unordered_map>

namespace OrvEngine {

namespace {

// Only logs and tests read the table; a lock keeps it usable from loader
// threads that name resources.
struct ReverseTable {
    std::mutex mutex;
    std::unordered_map<std::uint32_t, std::string> names;
};

ReverseTable& reverse_table() {
    static ReverseTable table;
    return table;
}

std::uint32_t remember(std::uint32_t hash, std::string_view text) {
    ReverseTable& table = reverse_table();
    std::lock_guard<std::mutex> lock(table.mutex);
    // emplace leaves an existing entry alone, so the first text remembered for a hash stays.
    table.names.emplace(hash, std::string(text));
    return hash;
}

}  // namespace

std::uint32_t remember_message_id(std::string_view text) {
    if (text.empty())
        return 0;
    return remember(message_id(text), text);
}

std::uint32_t remember_name_hash(std::string_view text) { return remember(name_hash(text), text); }

std::string describe_hash(std::uint32_t hash) {
    {
        ReverseTable& table = reverse_table();
        std::lock_guard<std::mutex> lock(table.mutex);
        auto it = table.names.find(hash);
        if (it != table.names.end())
            return it->second;
    }
    // "0x", eight digits and the closing zero take 11 of the 16 bytes.
    char text[16];
    std::snprintf(text, sizeof text, "0x%08x", hash);
    return text;
}

}  // namespace OrvEngine
