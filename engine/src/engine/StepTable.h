// One fixed step as one ordered table of phases, like the registration rows:
// the engine's rows here, and each program adds its own before or after them
// (the client's hot reload first and the platform SDK's update last; the
// server's Steam callbacks, SDK update and log forwarding first).
//
// The engine's rows, in order:
//   input                  the engine's own key states and event queue
//   loopback               the in-process network loop
//   file cache             the file system's cache tick
//   thread pool            the completions of finished worker tasks
//   script hook            the Lua global "on_engine_step"
//   audio                  the listener at the main scene's camera (only
//                          when that scene holds instances), then the
//                          audio system's update
//   scenes                 every scene's step and the queued stack changes
//   network                the program's "network" subsystem polls its
//                          transport, with or without a scene
//   deferred destructions  the instances destroyed during the step go
//   script input           the sandbox's own key table takes the step's
//                          events, so scripts saw the previous step's state
//
// The rows from "script hook" on need nothing but the record: they are the
// world's step, which a test world without the engine's loop runs alone.
//
// Main thread only; every row is called once per fixed step.
#pragma once

#include <functional>
#include <vector>

namespace OrvEngine {

class Engine;
struct EngineSystems;

struct StepPhase {
    const char* name;
    std::function<void(int step)> run;
};

using StepTable = std::vector<StepPhase>;

// The world's rows, from "script hook" on, over a record that outlives the
// table. A system the record lacks makes its row do nothing.
StepTable world_step_table(const EngineSystems& systems);

// The engine's rows: input, loopback, file cache, thread pool, then the
// world's over the engine's record.
StepTable engine_step_table(Engine& engine);

// Every row in order with the step number.
void run_step(const StepTable& table, int step);

// One world step over the record (the rows from "script hook" on).
void run_world_step(const EngineSystems& systems);

}  // namespace OrvEngine
