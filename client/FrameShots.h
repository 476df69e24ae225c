// Screenshots of chosen frames: "-screenshot=<prefix>" names where they go,
// "-screenshot_steps=<n1,n2,...>" after which fixed steps. For each listed
// step the frame drawn right after it is read back from the back buffer and
// written as "<prefix>-<n>.png", and "screenshot: <file>" is printed. The
// main loop draws that frame before it runs a further step, and while shots
// are taken the shaders' time is the step count / 60, so a picture depends on
// the steps alone, not on the wall clock.
//
// The prefix comes from the user's own command line; one whose folder does
// not exist is refused with one line, and the run goes on without shots.
// Refusals and failures are reported (OrvOs::report); the written shots'
// lines go to the runner's stream.
// Main thread only.
#pragma once

#include <cstdint>
#include <ostream>
#include <set>
#include <string>
#include <vector>

namespace OrvRenderer {
class RendererConnector;
}

class FrameShots {
public:
    // Reads the two options from the command line; a refusal is one reported line.
    void read(const std::vector<std::string>& arguments);

    // Both options given and accepted (the shader time then follows the steps).
    bool enabled() const { return enabled_flag; }
    // True when the frame after `step` steps is to be shot.
    bool is_pending(int step) const { return enabled_flag && steps.count(step) != 0; }
    // Called after each drawn frame: writes the shot of `step` when it is
    // pending (steps listed below it were missed and are dropped), and
    // "screenshot: <file>" on `out`; a shot not taken is one reported line.
    void after_frame(int step, OrvRenderer::RendererConnector& renderer, std::ostream& out);

    std::string file_for(int step) const { return prefix + "-" + std::to_string(step) + ".png"; }

private:
    std::string prefix;
    std::set<int> steps;
    bool enabled_flag = false;
};
