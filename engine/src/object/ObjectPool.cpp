/*
 * Handles the pools' failures: a shortfall is first offered for refusal and otherwise ends the
 * process, while a failed reservation is only reported.
 */
#include "object/ObjectPool.h"
#include "object/ObjectBasicSubsystem.h"
#include "object/PoolRefusal.h"

#include "os/Report.h"

#include <cxxabi.h>
#include <cstdlib>

namespace OrvEngine::pool_detail {

std::string type_name(const std::type_info& type) {
    int status = 0;
    char* readable = abi::__cxa_demangle(type.name(), nullptr, nullptr, &status);
    // A failed demangle falls back to the raw name; the copy is made before the malloc'd buffer is
    // freed.
    std::string name = status == 0 && readable ? readable : type.name();
    std::free(readable);
    return name;
}

// Capacity 0 means allocate found no range under its key. After a refusal this returns and
// allocate answers null.
void range_exhausted(const std::string& type, std::int32_t capacity) {
    const std::string text = "subsystem pool ran out of memory " + type + " (" + std::to_string(capacity) + ")";
    if (pool_refusal::refuse(text))
        return;
    // The message box's caption and text are this same line: one line says it.
    OrvOs::fatal(text, 1);
}

// The caller, reserve, then returns false and leaves out_key unchanged.
void reservation_failed(const std::string& type) {
    OrvOs::report_error("scene content memory out of bounds " + type + "\n");
}

}  // namespace OrvEngine::pool_detail

namespace OrvEngine::detail {

void component_memory_exhausted() {
    if (pool_refusal::refuse("fatal memory error in component system: out of memory"))
        return;
    OrvOs::fatal("fatal memory error in component system: out of memory", 1);
}

}  // namespace OrvEngine::detail
