// Linked into the dedicated server (and the suites that run as it) only: marks
// the process as the server before main.
#include "core/Program.h"

namespace {

const bool marked = (OrvEngine::set_program(OrvEngine::Program::server), true);

}  // namespace
