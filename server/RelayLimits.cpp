/*
 * Charges each sender's traffic to two leaky levels and turns them into a verdict. A charge finds
 * or makes the sender's slot, drains both levels for the time passed, adds the new message, then
 * judges the result. Probing ends at the first unused slot, so growth, removal and rehashing must
 * all keep runs unbroken and some slots free.
 */
#include "RelayLimits.h"

#include <algorithm>

namespace {

constexpr double burst_seconds = 1.0;
constexpr double close_seconds = 10.0;

}  // namespace

RelayLimits::Account& RelayLimits::account_of(std::uint32_t sender, Clock::time_point now) {
    // Runs before the search, so a free slot always ends the probe; with 16 slots and eight
    // accounts, the next charge doubles the table. The reference returned lasts only until the
    // table is next resized or entries move.
    if ((count + 1) * 2 > accounts.size())
        resize(std::max(smallest, accounts.size() * 2));
    const std::size_t mask = accounts.size() - 1;
    std::size_t i = home(sender);
    for (; accounts[i].used; i = (i + 1) & mask)
        if (accounts[i].sender == sender)
            return accounts[i];
    Account& made = accounts[i];
    made = Account{};
    made.sender = sender;
    made.used = true;
    made.last = now;
    ++count;
    return made;
}

void RelayLimits::forget(std::uint32_t sender) {
    if (accounts.empty())
        return;
    const std::size_t mask = accounts.size() - 1;
    std::size_t hole = home(sender);
    for (;; hole = (hole + 1) & mask) {
        if (!accounts[hole].used)
            return;
        if (accounts[hole].sender == sender)
            break;
    }
    // Moves back every entry of the run behind the hole whose home does not
    // lie between the hole and it, so no look-up stops short.
    for (std::size_t next = (hole + 1) & mask; accounts[next].used; next = (next + 1) & mask) {
        const std::size_t at_home = home(accounts[next].sender);
        // Distances wrap with the mask. With the hole at 3 and an entry at 5, home 2 gives 3 >= 2
        // and moves; home 4 gives 1 and stays.
        if (((next - at_home) & mask) >= ((next - hole) & mask)) {
            accounts[hole] = accounts[next];
            hole = next;
        }
    }
    accounts[hole] = Account{};
    --count;
    // Halving at an eighth leaves a quarter full, well short of growing again.
    if (accounts.size() > smallest && count * 8 <= accounts.size())
        resize(accounts.size() / 2);
}

void RelayLimits::resize(std::size_t slots) {
    std::vector<Account> old;
    old.swap(accounts);
    accounts.assign(slots, Account{});
    // Leaves the hash's top bits as index: 16 slots give shift 60.
    shift = 64;
    for (std::size_t n = slots; n > 1; n >>= 1)
        --shift;
    const std::size_t mask = slots - 1;
    for (const Account& account : old) {
        if (!account.used)
            continue;
        std::size_t i = home(account.sender);
        while (accounts[i].used)
            i = (i + 1) & mask;
        accounts[i] = account;
    }
}

RelayLimits::Verdict RelayLimits::charge(std::uint32_t sender, std::size_t bytes, Clock::time_point now) {
    Account& account = account_of(sender, now);
    const double message_rate = static_cast<double>(std::max<std::int64_t>(settings.messages_per_second, 1));
    const double byte_rate = static_cast<double>(std::max<std::int64_t>(settings.bytes_per_second, 1));
    const double elapsed = std::max(0.0, std::chrono::duration<double>(now - account.last).count());
    account.last = now;
    // Drains before adding, never below zero, so idle time earns no credit. At 100 a second, the
    // 101st small message at one instant is dropped and the 1001st closes.
    account.messages = std::max(0.0, account.messages - elapsed * message_rate) + 1.0;
    account.bytes = std::max(0.0, account.bytes - elapsed * byte_rate) + static_cast<double>(bytes);
    previous = account.state;

    if (account.messages > close_seconds * message_rate || account.bytes > close_seconds * byte_rate)
        account.state = State::closing;
    else if (static_cast<std::int64_t>(bytes) > settings.message_size ||
             account.messages > burst_seconds * message_rate || account.bytes > burst_seconds * byte_rate)
        account.state = State::dropping;
    else
        account.state = State::taking;
    switch (account.state) {
        case State::taking:
            return Verdict::take;
        case State::dropping:
            return Verdict::drop;
        case State::closing:
            break;
    }
    return Verdict::close;
}
