#include "RelayLimits.h"

#include <algorithm>

namespace {

constexpr double burst_seconds = 1.0;
constexpr double close_seconds = 10.0;

}  // namespace

RelayLimits::Verdict RelayLimits::charge(std::uint32_t sender, std::size_t bytes, Clock::time_point now) {
    auto [found, added] = accounts.try_emplace(sender);
    Account& account = found->second;
    if (added)
        account.last = now;
    const double message_rate = static_cast<double>(std::max<std::int64_t>(settings.messages_per_second, 1));
    const double byte_rate = static_cast<double>(std::max<std::int64_t>(settings.bytes_per_second, 1));
    const double elapsed = std::max(0.0, std::chrono::duration<double>(now - account.last).count());
    account.last = now;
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
