// The process-wide identity matrix: the parent or world matrix of whatever has
// no matrix of its own to follow (transforms without a mount, renderables and
// model instances without a transform). Made on first use and never freed, so
// pointers to it stay valid for the whole process. Nobody writes through it.
#pragma once

#include "OrvMath/Matrix.h"

namespace OrvEngine {

Matrix* shared_identity_matrix();

}  // namespace OrvEngine
