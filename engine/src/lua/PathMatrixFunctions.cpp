// The scripts' create_path_matrix.
#include "lua/Sandbox.h"

#include "world/path/PathMatrixLua.h"

namespace OrvEngine {

OrvLua::VarReturn Sandbox::create_path_matrix(int width, int height) {
    if (!lua)
        return {0};
    OrvLua::Object grid = PathMatrixLua::create(*lua, width, height);
    if (!grid.is_valid())
        return push_nil_result();
    lua->push_object(grid);
    return {1};
}

}  // namespace OrvEngine
