// The engine's own armature files ("oarmature"), in both programs: a 56-byte
// header (banner "orvum armature binary - beta", version, flags, counts),
// the joint records (320 bytes), the name records (72 bytes) and, with flag
// bit 0, frame_count × key_joint_count keys (104 bytes), little-endian.
//
// The reader refuses (Rejected, before anything is allocated) a file whose
// counts need more bytes than it holds, without joints, whose first name is
// not "$root" or that names "$root" again, or with a joint whose parent is
// not below its own index; an old version is Outdated.
#pragma once

#include "resource/ResourceLoader.h"

#include <cstddef>
#include <cstdint>

namespace OrvEngine {

class ArmatureSource;

#pragma pack(push, 1)
struct NativeArmatureHeader {
    char banner[32];
    std::uint32_t version_major;
    std::uint32_t version_minor;
    std::uint32_t flags;  // bit 0: keys follow
    std::uint32_t joint_count;
    std::uint32_t frame_count;
    std::uint32_t key_joint_count;
};
struct NativeArmatureTransform {
    float matrix[16];
    float translation[3];
    float scale[3];
    float rotation[4];
};
struct NativeArmatureJoint {
    std::int32_t parent;
    std::uint32_t reserved;
    NativeArmatureTransform global;
    NativeArmatureTransform local;
    NativeArmatureTransform inverse_global;
};
struct NativeArmatureName {
    char name[64];
    char zero[8];
};
#pragma pack(pop)
static_assert(sizeof(NativeArmatureHeader) == 56 && offsetof(NativeArmatureHeader, flags) == 40 &&
              offsetof(NativeArmatureHeader, key_joint_count) == 52);
static_assert(sizeof(NativeArmatureTransform) == 104 && offsetof(NativeArmatureTransform, scale) == 76 &&
              offsetof(NativeArmatureTransform, rotation) == 88);
static_assert(sizeof(NativeArmatureJoint) == 320 && offsetof(NativeArmatureJoint, local) == 112 &&
              offsetof(NativeArmatureJoint, inverse_global) == 216);
static_assert(sizeof(NativeArmatureName) == 72);

// Base of the loaders that make armature sources: the factory creates the
// source first and has the loader fill it.
class ArmatureLoader : public ResourceLoader {
public:
    bool creates_resource_first() const override { return true; }
    // A new source with its "$root" joint.
    std::shared_ptr<Resource> create_resource() override;
};

class ArmatureLoader_Native : public ArmatureLoader {
public:
    static constexpr const char* kBanner = "orvum armature binary - beta";

    // A new source filled as load_into fills it; answered also when refused,
    // with its state.
    std::shared_ptr<Resource> load(OrvFS::File& file, const ResourceOptions& options) override;
    std::shared_ptr<Resource> load_by_name(const ResourceOptions&) override { return {}; }
    // The reader; false with the state Rejected or Outdated, the source untouched.
    bool load_into(Resource* resource, OrvFS::File& file, const ResourceOptions& options) override;
    // The writer, beside the source (or in the converted-files cache); false
    // for a resource that is no armature source or a file that could not be made.
    bool save_converted(const std::string& name, Resource* resource) override;

    static bool read(ArmatureSource& source, const void* data, std::size_t size);
    static std::string write(const ArmatureSource& source);
};

}  // namespace OrvEngine
