// A literal implementation of the path matrix's searches, kept as the
// reference for the differential tests: ordered sets and an ordered multimap,
// every mark and the whole clearance recomputed by every search. It works on
// the public fields of a grid of its own, set up like the engine's.
#pragma once

#include "world/path/PathMatrix.h"

namespace PathReference {

void update_clearance(OrvEngine::PathMatrix& m, std::uint32_t ignored);
bool find_path(OrvEngine::PathMatrix& m, int sx, int sy, int tx, int ty, int size, int mode);
bool find_open_nodes(OrvEngine::PathMatrix& m, int x, int y, int size, float range, int mode);
bool find_open_nodes_range(OrvEngine::PathMatrix& m, int x, int y, int size, float range, int mode);

}  // namespace PathReference
