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
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <unordered_map>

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
    void forget(std::uint32_t sender) { accounts.erase(sender); }

    Settings settings;

private:
    struct Account {
        double messages = 0;
        double bytes = 0;
        Clock::time_point last;
        State state = State::taking;
    };
    std::unordered_map<std::uint32_t, Account> accounts;
    State previous = State::taking;
};
