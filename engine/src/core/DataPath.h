// Paths inside the program's data folders (campaigns, packages, the
// configuration mount).
#pragma once

#include <string>

namespace OrvEngine {

// directory + "/" + entry, or entry alone when directory is empty.
std::string join_data_path(const std::string& directory, const std::string& entry);
// join_data_path for a name from outside (a script, the network): empty
// unless the joined path lies inside the directory (the working directory
// when it is empty), compared as absolute, normalised paths.
std::string join_inside_data_path(const std::string& directory, const std::string& entry);

}  // namespace OrvEngine
