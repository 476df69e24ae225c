// 64-bit platform ids: universe in the top byte, the account kind below it,
// the account number in the low 32 bits. Users, game servers and lobbies
// share one id space so a peer can be any of them.
#pragma once

#include <cstdint>

namespace OrvSteam {

enum class AccountKind : std::uint8_t { invalid = 0, individual = 1, game_server = 3, lobby = 7 };

constexpr std::uint64_t kUniverse = 1;

constexpr std::uint64_t make_id(AccountKind kind, std::uint32_t account) {
    return (kUniverse << 56) | (static_cast<std::uint64_t>(kind) << 52) | account;
}

constexpr AccountKind kind_of(std::uint64_t id) { return static_cast<AccountKind>((id >> 52) & 0xF); }

constexpr bool is_valid_id(std::uint64_t id) {
    return (id >> 56) == kUniverse && kind_of(id) != AccountKind::invalid && static_cast<std::uint32_t>(id) != 0;
}

constexpr bool is_individual_account(std::uint64_t id) {
    return is_valid_id(id) && kind_of(id) == AccountKind::individual;
}

}  // namespace OrvSteam
