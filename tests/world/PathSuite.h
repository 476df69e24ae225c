// Shared pieces of the path-matrix suites: their suite names and small grid
// helpers.
#pragma once

#include "world/path/PathMatrix.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

// The cases are compiled once for both flavours: a suite has one name, and
// each binary runs it on its own engine.
#define PATH_SUITE(name) name

namespace PathTest {

using OrvEngine::PathMatrix;

inline PathMatrix make_grid(int width, int height) {
    PathMatrix m;
    m.resize(width, height);
    return m;
}

// The clearance map as rows of digits, top row first.
inline std::vector<std::string> clearance_rows(const PathMatrix& m) {
    std::vector<std::string> rows;
    for (int y = 0; y < m.height; ++y) {
        std::string row;
        for (int x = 0; x < m.width; ++x)
            row += static_cast<char>('0' + m.node_at(x, y).clearance);
        rows.push_back(row);
    }
    return rows;
}

}  // namespace PathTest
