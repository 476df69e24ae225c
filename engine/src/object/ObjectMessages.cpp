#include "object/ObjectMessages.h"

namespace OrvEngine::Messages {

void remember_object_messages() {
    static const bool done = [] {
        for (const char* name : {"destroy", "validated", "component_removed"})
            remember_message_id(name);
        for (const char* name : {"transform", "physics", "collision", "script", "network", "timer", "interval", "draw",
                                 "particle", "sound", "edit", "order", "mount", "light", "armature", "__render"})
            remember_name_hash(name);
        return true;
    }();
    (void)done;
}

}  // namespace OrvEngine::Messages
