// Turns an argument list into its block (the body of a named call).
#pragma once

#include "OrvNet/Arguments.h"

namespace OrvNet {

// Fills `list.block`, reusing its storage. Entries with a tag no receiver
// accepts (above 4, INT_MIN) are left out.
void encode_arguments(ArgumentList& list);

}  // namespace OrvNet
