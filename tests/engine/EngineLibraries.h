// Every factory and delete call the holders make in this test binary, in
// order, with the connector handed out or back.
#pragma once

#include <string>
#include <vector>

namespace EngineLibs {

struct LibraryCall {
    std::string what;  // "new state", "delete renderer", ...
    const void* connector;
};

std::vector<LibraryCall>& library_calls();

}  // namespace EngineLibs
