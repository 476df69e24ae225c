#pragma once

#include <string>

namespace OrvFbxSdk {
struct Node;
}

namespace OrvFbx {

// The engine's name for a mesh or bone node: lower case, after the first
// ":", cut before "_mesh", "mesh", "_joint" and "joint" in turn; "-" for no node.
std::string normalise_name(const OrvFbxSdk::Node* node);
std::string normalise_name(const std::string& name);

}  // namespace OrvFbx
