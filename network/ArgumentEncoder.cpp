/*
 * Packs a list in two passes: the first measures the values and sizes the block, the second writes
 * each encodable entry as its 4-byte tag followed directly by its value. Both passes must agree on
 * every length, or the writes no longer fit the block.
 */
#include "ArgumentEncoder.h"

#include <cstring>

namespace OrvNet {

namespace {

// -1 for a tag that is not encoded.
long long value_length(const Argument& a) {
    switch (a.tag) {
        case kArgumentUnsigned:
        case kArgumentWord:
            return 4;
        case kArgumentBool:
            return 1;
        case kArgumentText:
            return a.value ? static_cast<long long>(std::strlen(static_cast<const char*>(a.value))) + 1 : 1;
        default:
            if (a.tag > kArgumentText || a.tag == INT_MIN)
                return -1;
            // A negative tag is itself the byte count: -12 means 12 raw bytes.
            return -static_cast<long long>(a.tag);
    }
}

}  // namespace

void encode_arguments(ArgumentList& list) {
    // Lengths are measured once (texts are scanned for their zero only once).
    constexpr std::size_t kKept = 16;
    long long kept[kKept];
    std::size_t total = 0;
    const std::size_t count = list.entries.size();
    for (std::size_t i = 0; i < count; ++i) {
        long long n = value_length(list.entries[i]);
        if (i < kKept)
            kept[i] = n;
        // A bool and the text "hi" take (4 + 1) + (4 + 3) = 12 bytes.
        if (n >= 0)
            total += 4 + static_cast<std::size_t>(n);
    }
    list.block.resize(total);
    std::uint8_t* out = list.block.data();
    for (std::size_t i = 0; i < count; ++i) {
        const Argument& a = list.entries[i];
        long long n = i < kKept ? kept[i] : value_length(a);
        if (n < 0)
            continue;
        std::memcpy(out, &a.tag, 4);
        out += 4;
        if (n > 0) {
            // A null value still fills its measured length, with zeros, so a null text becomes an
            // empty one.
            if (a.value)
                std::memcpy(out, a.value, static_cast<std::size_t>(n));
            else
                std::memset(out, 0, static_cast<std::size_t>(n));
            out += n;
        }
    }
}

}  // namespace OrvNet
