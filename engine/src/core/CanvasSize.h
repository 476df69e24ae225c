// The virtual screen that scripts draw, place and pick in (shared with the
// renderer's screen camera).
#pragma once

#include "OrvRenderer/CanvasSize.h"

namespace OrvEngine {

inline constexpr float canvas_width = OrvRenderer::canvas_width;
inline constexpr float canvas_height = OrvRenderer::canvas_height;

}  // namespace OrvEngine
