// A function a connector calls for data messages keyed by its name hash.
#pragma once

#include "OrvNet/Bytes.h"

namespace OrvNet {

class FunctionInterface {
public:
    // The body of the message; the result is not used by the connectors.
    virtual bool call(Bytes* body) = 0;
    // Owned by the connector it is registered with.
    virtual ~FunctionInterface() = default;
};

}  // namespace OrvNet
