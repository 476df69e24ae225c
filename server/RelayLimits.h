// What one client may make the server handle and relay: every chat line,
// command, call and peer entry it sends costs one message and its bytes.
//
// Each client has two levels, in messages and in bytes, that fall at the
// allowed rate and rise with everything it sends. A message is taken while
// both levels stay within one second of allowance; past that it is dropped
// (the client is throttled), and a client whose levels reach ten seconds of
// allowance is to be closed. A message larger than the size limit is always
// dropped, and its bytes count. Dropped messages count too: a client that
// keeps flooding gets closed, one that paused recovers. Main thread only.
//
// The accounts are a flat, open-addressed table by sender (linear probing,
// at most half full): charging reads one or two cache lines and allocates
// nothing. Forgetting moves the entries behind back instead of leaving a
// marker, and the table shrinks when an eighth full, so it holds memory for
// the senders present however many ids came and went.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <vector>

class RelayLimits {
public:
    using Clock = std::chrono::steady_clock;

    struct Settings {
        std::int64_t messages_per_second = 100;
        std::int64_t bytes_per_second = 256 * 1024;
        std::int64_t message_size = 64 * 1024;
    };
    enum class Verdict { take, drop, close };
    // What happened to a client's messages the last time one was charged.
    enum class State { taking, dropping, closing };

    // Charges a message of the size to the sender at the time.
    Verdict charge(std::uint32_t sender, std::size_t bytes, Clock::time_point now);
    // The sender's state before the last charge (for one line per change).
    State previous_state() const { return previous; }
    void forget(std::uint32_t sender);
    // Senders with an account, and the slots held for them.
    std::size_t size() const { return count; }
    std::size_t capacity() const { return accounts.size(); }

    Settings settings;

private:
    struct Account {
        std::uint32_t sender = 0;
        bool used = false;
        double messages = 0;
        double bytes = 0;
        Clock::time_point last;
        State state = State::taking;
    };
    static constexpr std::size_t smallest = 16;

    // The sender's account, made (its `last` the time given) when missing.
    Account& account_of(std::uint32_t sender, Clock::time_point now);
    std::size_t home(std::uint32_t sender) const {
        return static_cast<std::size_t>((static_cast<std::uint64_t>(sender) * 0x9E3779B97F4A7C15ull) >> shift);
    }
    void resize(std::size_t slots);

    std::vector<Account> accounts;  // empty, or a power of two of them
    std::size_t count = 0;
    unsigned shift = 64;
    State previous = State::taking;
};
