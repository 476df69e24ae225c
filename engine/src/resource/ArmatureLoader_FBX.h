// Armature sources from FBX files: the import step reads the file's skeleton
// and its sampled animation through the FBX library under the shared FBX
// lock; this loader turns the copies into joints (bone i is joint i + 1, under
// the "$root" joint), names and keys, then the bind pose. Loads run on the
// calling thread.
#pragma once

#include "resource/ArmatureLoader_Native.h"
#include "resource/FbxImport.h"

#include <mutex>

namespace OrvEngine {

class ArmatureLoader_FBX : public ArmatureLoader {
public:
    explicit ArmatureLoader_FBX(const FbxLibrary& library = FbxLibrary::standard());

    // The source is made by load, so a file that is no FBX scene registers nothing.
    bool creates_resource_first() const override { return false; }
    // A new source, or nothing when the scene cannot be read.
    std::shared_ptr<Resource> load(OrvFS::File& file, const ResourceOptions& options) override;
    std::shared_ptr<Resource> load_by_name(const ResourceOptions&) override { return {}; }
    // Refills the source (same object and id) and tells its users once;
    // false, the source untouched, for a non-source or a file that cannot be read.
    bool reload(Resource* resource, OrvFS::File& file) override;

    // Imports the file into `armature`; false (armature untouched) when it cannot.
    bool fill_armature(ArmatureSource& armature, const OrvFS::File& file);

private:
    const FbxLibrary& library;
    std::mutex own_lock;  // used when the factory gave no shared FBX lock
};

}  // namespace OrvEngine
