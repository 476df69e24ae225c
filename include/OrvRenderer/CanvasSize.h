// The virtual screen that scripts draw, place and pick in, whatever the size
// of the window: positions are given in it and scaled to the back buffer.
// The immediate drawer's screen camera maps it to the whole target.
#pragma once

namespace OrvRenderer {

inline constexpr float canvas_width = 1920.0f;
inline constexpr float canvas_height = 1080.0f;

}  // namespace OrvRenderer
