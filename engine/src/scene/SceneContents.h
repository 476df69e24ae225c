// Records of a scene's contents (SceneInstances.cpp): the undo list's entry.
#pragma once

#include "OrvMath/Vector.h"

#include <cstdint>
#include <vector>

namespace OrvEngine {

class Texture;

// One entry of a scene's undo list. Records are appended at the end and taken
// back from the end.
struct UndoRecord {
    enum Kind : std::int32_t {
        added = 0,       // undo destroys the instance
        removed = 1,     // undo rebuilds it from `data` under a new uid
        transformed = 2  // undo puts the transform below back
    };

    std::int32_t kind = 0;
    std::uint32_t uid = 0;
    Vector3 position;                     // transformed: before the change
    float angle[3] = {0.0f, 0.0f, 0.0f};  // transformed: rotation angles before the change
    float scale[3] = {0.0f, 0.0f, 0.0f};  // transformed: scale before the change
    float uniform_scale = 0.0f;           // transformed: uniform scale before the change
    std::vector<char> data;               // removed: the instance's serialised table
};

}  // namespace OrvEngine
