// The process-wide identity matrix: the parent or world matrix of whatever has
// no matrix of its own to follow (transforms without a mount, renderables and
// model instances without a transform). Made on first use and never freed, so
// pointers to it stay valid for the whole process. Nobody writes through it.
#pragma once

#include "OrvMath/Matrix.h"
#include "OrvMath/Vector.h"

namespace OrvEngine {

Matrix* shared_identity_matrix();

// The position of whatever has no transform to follow, likewise never freed.
const Vector3& shared_zero_vector();

}  // namespace OrvEngine
