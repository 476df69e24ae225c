/*
 * Backs the reading rules with shared zero defaults and the Lua integer conversion.
 */
#include "object/ObjectSubscribe.h"

#include "OrvLua/Object.h"

namespace OrvEngine::ObjectSubscribe {

const Vector3& zero_vector3() {
    // Built on first use, so references stay valid even during static initialisation.
    static const Vector3 zero{};
    return zero;
}

const Matrix& zero_matrix() {
    static const Matrix zero{};
    return zero;
}

std::uint32_t lua_to_uint(const OrvLua::Object* value) {
    if (value == nullptr || value->connector == nullptr)
        return 0;
    return value->to_uint(0);
}

}  // namespace OrvEngine::ObjectSubscribe
