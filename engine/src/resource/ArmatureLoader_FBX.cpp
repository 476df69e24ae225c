/*
 * Imports a skeleton into a separate copy and rebuilds the armature source from it only once the
 * import has succeeded. load fills a new source and reload an existing one, both through
 * fill_armature. Joints get just a parent and a local matrix here; compute_bind_pose derives their
 * other transforms.
 */
#include "resource/ArmatureLoader_FBX.h"

#include "resource/ArmatureSource.h"

#include <cstring>

namespace OrvEngine {

ArmatureLoader_FBX::ArmatureLoader_FBX(const FbxLibrary& library_) : library(library_) {}

bool ArmatureLoader_FBX::fill_armature(ArmatureSource& armature, const OrvFS::File& file) {
    FbxImportedArmature imported;
    std::mutex& lock = shared_lock ? *shared_lock : own_lock;
    if (!import_fbx_armature(library, lock, file, imported))
        return false;
    // A reload keeps nothing of the old file.
    armature.reset();
    // reset leaves one default joint, which would stand before the imported ones and shift them
    // against their parent indices.
    armature.joints.clear();
    for (const FbxImportedJoint& source : imported.joints) {
        ArmatureJoint joint;
        joint.parent = source.parent;
        std::memcpy(joint.local.matrix.m, source.matrix, sizeof source.matrix);
        armature.joints.push_back(joint);
    }
    armature.joint_index = std::move(imported.joint_indices);
    armature.joint_names = std::move(imported.joint_names);
    if (imported.frame_count && imported.keys_per_frame) {
        std::vector<Matrix> matrices(imported.keys.size() / 16);
        for (std::size_t i = 0; i < matrices.size(); ++i)
            std::memcpy(matrices[i].m, imported.keys.data() + 16 * i, sizeof matrices[i].m);
        // set_keys reads frame_count × keys_per_frame matrices, so the import must supply 16
        // floats for each. It appends, which fits because reset emptied the list.
        armature.animation.set_keys(matrices.data(), imported.frame_count, imported.keys_per_frame);
    }
    armature.compute_bind_pose();
    // Without keys this does nothing, since reset left the frame count at zero.
    armature.animation.flip_root_z();
    return true;
}

std::shared_ptr<Resource> ArmatureLoader_FBX::load(OrvFS::File& file, const ResourceOptions&) {
    auto armature = std::make_shared<ArmatureSource>();
    if (!fill_armature(*armature, file))
        return {};
    return armature;
}

bool ArmatureLoader_FBX::reload(Resource* resource, OrvFS::File& file) {
    auto* armature = dynamic_cast<ArmatureSource*>(resource);
    if (!armature || !fill_armature(*armature, file))
        return false;
    // A user bound to the old joint list would index past a shorter new one.
    armature->notify_users();
    return true;
}

}  // namespace OrvEngine
