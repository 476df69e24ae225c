// The colour the world components' debug drawing (bones, edit gizmos) draws
// in: set on the immediate drawer and on the top canvas alike, so the
// canvas's own draws that follow keep it.
#pragma once

namespace OrvEngine {

class MediaRenderer;

void set_debug_color(MediaRenderer& media, float r, float g, float b, float a);

}  // namespace OrvEngine
