/*
 * Reduces an FBX node name to the engine's short form by lowering its case and then cutting it
 * from both ends.
 */
#include "Names.h"

#include "fbxsdk/FbxScene.h"

#include <cctype>

namespace OrvFbx {

std::string normalise_name(const std::string& name) {
    std::string text = name;
    for (char& c : text)
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    if (std::size_t colon = text.find(':'); colon != std::string::npos)
        text.erase(0, colon + 1);
    // The underscored forms come first: "rig:arm_mesh01" becomes "arm", where cutting at "mesh"
    // first would leave "arm_".
    for (const char* cut : {"_mesh", "mesh", "_joint", "joint"})
        if (std::size_t at = text.find(cut); at != std::string::npos)
            text.erase(at);
    return text;
}

std::string normalise_name(const OrvFbxSdk::Node* node) { return node ? normalise_name(node->name) : std::string("-"); }

}  // namespace OrvFbx
