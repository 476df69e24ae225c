/*
 * Builds paths under a data folder and, for names from outside, returns the joined path only if it
 * normalises to something below that folder. The check works on path text, so neither folder nor
 * entry has to exist.
 */
#include "core/DataPath.h"

#include <filesystem>
#include <system_error>

namespace OrvEngine {

std::string join_data_path(const std::string& directory, const std::string& entry) {
    return directory.empty() ? entry : directory + "/" + entry;
}

std::string join_inside_data_path(const std::string& directory, const std::string& entry) {
    namespace fs = std::filesystem;
    const std::string joined = join_data_path(directory, entry);
    if (entry.empty())
        return {};
    std::error_code error;
    const fs::path base =
        fs::absolute(directory.empty() ? fs::path(".") : fs::path(directory), error).lexically_normal();
    if (error)
        return {};
    const fs::path full = fs::absolute(joined, error).lexically_normal();
    if (error)
        return {};
    auto inside = full.begin();
    // Comparing whole parts keeps /data/ab out of /data/a, which a plain string prefix would let
    // through.
    for (const fs::path& part : base) {
        if (part.empty())
            continue;  // the trailing separator of a normalised folder
        if (inside == full.end() || *inside != part)
            return {};
        ++inside;
    }
    // Something below the folder, not the folder itself.
    for (; inside != full.end(); ++inside)
        if (!inside->empty())
            return joined;
    // Reached for entries such as "." that normalise to the folder itself.
    return {};
}

}  // namespace OrvEngine
