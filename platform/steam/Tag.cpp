#include "steam/Tag.h"

#include <sys/random.h>
#include <cstring>

namespace OrvSteam {

namespace {

std::uint64_t rotl(std::uint64_t x, int b) { return (x << b) | (x >> (64 - b)); }

std::uint64_t load64(const std::uint8_t* p) {
    std::uint64_t v = 0;
    for (int i = 7; i >= 0; --i)
        v = (v << 8) | p[i];
    return v;
}

struct State {
    std::uint64_t v0, v1, v2, v3;
    void round() {
        v0 += v1;
        v1 = rotl(v1, 13);
        v1 ^= v0;
        v0 = rotl(v0, 32);
        v2 += v3;
        v3 = rotl(v3, 16);
        v3 ^= v2;
        v0 += v3;
        v3 = rotl(v3, 21);
        v3 ^= v0;
        v2 += v1;
        v1 = rotl(v1, 17);
        v1 ^= v2;
        v2 = rotl(v2, 32);
    }
    void absorb(std::uint64_t m) {
        v3 ^= m;
        round();
        round();
        v0 ^= m;
    }
};

}  // namespace

std::uint64_t make_tag(const Secret& key, const std::uint8_t* bytes, std::size_t length) {
    const std::uint64_t k0 = load64(key.data());
    const std::uint64_t k1 = load64(key.data() + 8);
    State s{k0 ^ 0x736f6d6570736575ULL, k1 ^ 0x646f72616e646f6dULL, k0 ^ 0x6c7967656e657261ULL,
            k1 ^ 0x7465646279746573ULL};
    std::size_t whole = length & ~static_cast<std::size_t>(7);
    for (std::size_t i = 0; i < whole; i += 8)
        s.absorb(load64(bytes + i));
    std::uint8_t last[8] = {};
    if (length > whole)
        std::memcpy(last, bytes + whole, length - whole);
    last[7] = static_cast<std::uint8_t>(length);
    s.absorb(load64(last));
    s.v2 ^= 0xff;
    for (int i = 0; i < 4; ++i)
        s.round();
    return s.v0 ^ s.v1 ^ s.v2 ^ s.v3;
}

bool random_bytes(std::uint8_t* out, std::size_t length) {
    while (length > 0) {
        ssize_t n = getrandom(out, length, 0);
        if (n <= 0)
            return false;
        out += n;
        length -= static_cast<std::size_t>(n);
    }
    return true;
}

}  // namespace OrvSteam
