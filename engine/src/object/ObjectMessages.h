// Messages the object core itself sends or that every component family
// shares. Ids are message_id of the name; the names are in the reverse table
// (describe_hash) once remember_object_messages has run, which the object
// system does on construction.
#pragma once

#include "object/Hash.h"

#include <cstdint>

namespace OrvEngine::Messages {

inline constexpr std::uint32_t destroy = message_id("destroy");
inline constexpr std::uint32_t validated = message_id("validated");

void remember_object_messages();

}  // namespace OrvEngine::Messages
