/*
 * Enters the core message names in the reverse table; the static initialiser runs once, later
 * calls do nothing.
 */
#include "object/ObjectMessages.h"

namespace OrvEngine::Messages {

void remember_object_messages() {
    static const bool done = [] {
        for (const char* name : {"destroy", "validated", "component_removed"})
            remember_message_id(name);
        return true;
    }();
    (void)done;
}

}  // namespace OrvEngine::Messages
