// A line the report seam's fatal writes after its text (empty, the default:
// none), so that a failure deep in a library still ends with what the
// program knows of its cause (a start-up without the files it needs). Part
// of the seam: defined with it, in the program.
#pragma once

#include <string_view>

namespace OrvOs {

[[gnu::visibility("default")]] void set_fatal_note(std::string_view line);

}  // namespace OrvOs
