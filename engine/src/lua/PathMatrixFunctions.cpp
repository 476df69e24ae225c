// The scripts' create_path_matrix.
#include "lua/PathMatrixFunctions.h"

#include "world/path/PathMatrixLua.h"

namespace OrvEngine::Script {

// An invalid grid means the size was refused, so the script gets the nil result; without a Lua
// state nothing can be pushed and the result count is 0.
OrvLua::VarReturn create_path_matrix(ScriptContext* script, int width, int height) {
    if (!script->lua)
        return {0};
    OrvLua::Object grid = PathMatrixLua::create(*script->lua, width, height);
    if (!grid.is_valid())
        return push_nil_result(script);
    script->lua->push_object(grid);
    return {1};
}

}  // namespace OrvEngine::Script
