/*
 * Cuts a resource's folder prefix out of its path text.
 */
#include "resource/Resource.h"

namespace OrvEngine {

std::string Resource::get_directory() const {
    const std::size_t slash = path.rfind('/');
    if (slash == std::string::npos || slash == 0)
        return std::string();
    // "a/b.dds": slash is 1, giving "a/".
    return path.substr(0, slash + 1);
}

}  // namespace OrvEngine
