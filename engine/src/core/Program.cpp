#include "core/Program.h"

namespace OrvEngine {

namespace {

// Constant-initialised, so it holds before any unit's start-up code runs.
Program installed = Program::client;

}  // namespace

Program current_program() { return installed; }

void set_program(Program program) { installed = program; }

}  // namespace OrvEngine
