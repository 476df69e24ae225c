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
// Sent on an object after one of its components was removed (one integer:
// the component's subsystem id), for whoever follows the object's data from
// elsewhere (a mount on it).
inline constexpr std::uint32_t component_removed = message_id("component_removed");

void remember_object_messages();

}  // namespace OrvEngine::Messages
