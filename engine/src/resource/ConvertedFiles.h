// Where a converted file (a DDS of a TGA texture, later native models and
// armatures) goes, and its registration once written.
//
// A source with a real file gets its converted file beside it. A source that
// is an entry of a package has no folder of its own: its converted file goes
// into the converted-files cache, "<roaming folder>/converted/<package>-<key>/"
// + the source's virtual directory (key: a hash of the package file's
// absolute path, so same-named packages in different folders keep their own
// files), never into the working directory or the package. The engine mounts
// a package's cache folder right before the package, so the package's own
// files always win over it, and empties the folder when its stamp
// ("<package>-<key>.stamp" beside it: the package's size, write time and
// path) no longer matches. Main thread only.
#pragma once

#include <string>

namespace OrvFS {
class FileSystemConnector;
class FileSystemInterface;
}  // namespace OrvFS

namespace OrvEngine {

class ConvertedFiles {
public:
    // roaming: the roaming data folder (OrvOs::roaming_directory by default).
    explicit ConvertedFiles(OrvFS::FileSystemInterface& file_system);
    ConvertedFiles(OrvFS::FileSystemInterface& file_system, std::string roaming);

    // The real path for the converted file name of source; "" when name is no
    // plain file name, the source is unknown, or a packaged source's cache
    // folder cannot be made.
    std::string target_path(const std::string& source, const std::string& name) const;
    // Registers the written file under the source's virtual directory, so
    // the next request of the source finds it.
    bool register_file(const std::string& source, const std::string& real_path) const;
    // Writes bytes as the converted file name of source and registers it;
    // false when there is no target or the write fails.
    bool write_file(const std::string& source, const std::string& name, const std::string& bytes) const;

    // The converted file's name in the game, rooted at "/": the source's
    // virtual folder and the last part of name ("/units/models/tank.dds").
    // Whatever depends on a converted file's name (a texture's saved size)
    // looks at this, never at where the file lands on disk.
    static std::string game_name(const std::string& source, const std::string& name);

    // The cache folder of a package file; "" for an unsafe package name or
    // without a roaming folder.
    static std::string folder_of(const std::string& package_path, const std::string& roaming);
    // Before the package is mounted: its cache folder, emptied when its stamp
    // does not match the package, mounted when it exists (at the root, as
    // the folder holds whole virtual paths, whatever the package's target).
    static void mount_before_package(OrvFS::FileSystemConnector& file_system, const std::string& package_path,
                                     const std::string& roaming);

private:
    OrvFS::FileSystemInterface& file_system;
    std::string roaming;
};

}  // namespace OrvEngine
