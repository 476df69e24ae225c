// The virtual screen that scripts draw, place and pick in, whatever the size
// of the window: positions are given in it and scaled to the back buffer.
#pragma once

namespace OrvEngine {

constexpr float canvas_width = 1920.0f;
constexpr float canvas_height = 1080.0f;

}  // namespace OrvEngine
