// Checks that a translation kept every binding the HLSL registers give.
//
// A combined sampler or uniform block left without its binding still
// compiles and links, then samples black or reads zeros without any error,
// so both checks below turn that into a failure with a message.
#pragma once

#include <string>

#include "gpu/ShaderTranslation.h"

namespace OrvGpu {

// On the GLSL as GL will read it: every sampler and uniform block it
// declares is in the table with the binding the table gives. compile() runs
// this on every translation (it costs no GL work).
bool check_declared_bindings(const ShaderCode& shader, CompileLog* log);

// On a linked program (the current context's name): every sampler unit and
// uniform-block binding GL reports is the one the stages' tables give.
// The GPU layer runs this after linking each program.
bool check_linked_bindings(unsigned program, const ShaderCode* const* stages, size_t count, std::string* message);

}  // namespace OrvGpu
