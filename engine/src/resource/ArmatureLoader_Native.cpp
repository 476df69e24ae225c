/*
 * Converts between armature sources and one block of bytes, copying joints and keys record for
 * record. read checks the banner, version, sizes, names and parents before it changes anything but
 * the source's state, so a refused file leaves the old joints in place. load and load_into both
 * end in read, while save_converted passes the result of write on to the converted files. write
 * must keep the record order and sizes from which read computes its offsets.
 */
#include "resource/ArmatureLoader_Native.h"

#include "resource/ArmatureSource.h"
#include "resource/ConvertedFiles.h"
#include "resource/ResourceFactory.h"

#include "OrvFS/FileSystemInterface.h"

#include <cstring>
#include <vector>

namespace OrvEngine {

namespace {

// Compared with major × 10 + minor. write stores it as the minor number with major 0, so raising
// it makes files written earlier read as Outdated.
constexpr std::uint32_t kCurrentVersion = 1;
constexpr const char* kRootName = "$root";
constexpr const char* kLongName = "{namemustbe64long}";

// Equal sizes let whole arrays be copied with memcpy; the field order of each pair must match as
// well.
static_assert(sizeof(ArmatureJoint) == sizeof(NativeArmatureJoint), "joints are read and written as they are");
static_assert(sizeof(ArmatureKey) == sizeof(NativeArmatureTransform), "keys are read and written as they are");

// Copies the value's raw bytes, so T must be trivially copyable and hold no pointers.
template <class T>
void append(std::string& out, const T& value) {
    out.append(reinterpret_cast<const char*>(&value), sizeof value);
}

}  // namespace

std::shared_ptr<Resource> ArmatureLoader::create_resource() { return std::make_shared<ArmatureSource>(); }

bool ArmatureLoader_Native::read(ArmatureSource& source, const void* data_in, std::size_t size) {
    const auto* data = static_cast<const char*>(data_in);
    NativeArmatureHeader header;
    if (!data || size < sizeof header) {
        source.state = ResourceState::Rejected;
        return false;
    }
    std::memcpy(&header, data, sizeof header);
    // The length is compared too, so a banner that merely begins with kBanner is refused. strnlen
    // stops after 32 bytes if no zero ends the field.
    if (strnlen(header.banner, sizeof header.banner) != std::strlen(kBanner) ||
        std::memcmp(header.banner, kBanner, std::strlen(kBanner)) != 0) {
        source.state = ResourceState::Rejected;
        return false;
    }
    // Version 0.1 gives 1 and passes, 0.0 gives 0 and is Outdated; higher versions pass too.
    if (std::uint64_t(header.version_major) * 10 + header.version_minor < kCurrentVersion) {
        source.state = ResourceState::Outdated;
        return false;
    }
    const bool has_keys = (header.flags & 1u) != 0;
    const std::uint64_t joints = header.joint_count;
    const std::uint64_t keys = has_keys ? std::uint64_t(header.frame_count) * header.key_joint_count : 0;
    // A joint costs 320 + 72 bytes, so 2 joints without keys need 56 + 784 = 840 bytes. Extra
    // bytes at the end are accepted.
    const std::uint64_t needed = sizeof header + joints * (sizeof(NativeArmatureJoint) + sizeof(NativeArmatureName)) +
                                 keys * sizeof(NativeArmatureTransform);
    // Counts are checked against the bytes before anything is sized by them.
    if (joints == 0 || needed > size) {
        source.state = ResourceState::Rejected;
        return false;
    }
    const char* joint_records = data + sizeof header;
    const char* name_records = joint_records + joints * sizeof(NativeArmatureJoint);
    const char* key_records = name_records + joints * sizeof(NativeArmatureName);
    std::vector<std::string> names(header.joint_count);
    for (std::uint32_t i = 0; i < header.joint_count; ++i) {
        const char* name = name_records + std::size_t(i) * sizeof(NativeArmatureName);
        // A name may fill all 64 bytes without a closing zero.
        names[i].assign(name, strnlen(name, 64));
        std::int32_t parent;
        std::memcpy(&parent, joint_records + std::size_t(i) * sizeof(NativeArmatureJoint), 4);
        // The root comes first and alone; every parent comes before its child.
        const bool is_root = names[i] == kRootName;
        // The first joint can only have parent -1, and joint 3 only 0, 1 or 2. That order lets a
        // single pass over the joints find each parent already finished.
        if (is_root != (i == 0) || parent >= static_cast<std::int64_t>(i) || parent < -1 || (i > 0 && parent < 0)) {
            source.state = ResourceState::Rejected;
            return false;
        }
    }

    source.joints.assign(header.joint_count, ArmatureJoint());
    std::memcpy(source.joints.data(), joint_records, joints * sizeof(NativeArmatureJoint));
    source.joint_index.clear();
    source.joint_names.assign(1, kRootName);
    for (std::uint32_t i = 0; i < header.joint_count; ++i) {
        // If a name repeats, the map keeps the later joint, while joint_names keeps both entries.
        source.joint_index[names[i]] = i;
        if (i > 0)
            source.joint_names.push_back(names[i]);
    }
    if (has_keys) {
        source.animation.keys.assign(static_cast<std::size_t>(keys), ArmatureKey());
        if (keys > 0)
            std::memcpy(source.animation.keys.data(), key_records, keys * sizeof(NativeArmatureTransform));
        source.animation.frame_count = header.frame_count;
        source.animation.joint_count = header.key_joint_count;
    }
    return true;
}

std::shared_ptr<Resource> ArmatureLoader_Native::load(OrvFS::File& file, const ResourceOptions& options) {
    std::shared_ptr<Resource> source = create_resource();
    load_into(source.get(), file, options);
    return source;
}

bool ArmatureLoader_Native::load_into(Resource* resource, OrvFS::File& file, const ResourceOptions&) {
    auto* source = dynamic_cast<ArmatureSource*>(resource);
    return source && read(*source, file.data, file.size);
}

std::string ArmatureLoader_Native::write(const ArmatureSource& source) {
    NativeArmatureHeader header{};
    std::memcpy(header.banner, kBanner, std::strlen(kBanner));
    header.version_major = 0;
    header.version_minor = kCurrentVersion;
    // The key flag is set even without keys; both counts are then 0, so read finds an empty key
    // block.
    header.flags = 1;
    header.joint_count = static_cast<std::uint32_t>(source.joints.size());
    const bool keys = !source.animation.keys.empty();
    header.frame_count = keys ? source.animation.frame_count : 0;
    header.key_joint_count = keys ? source.animation.joint_count : 0;
    std::string out;
    append(out, header);
    out.append(reinterpret_cast<const char*>(source.joints.data()), source.joints.size() * sizeof(ArmatureJoint));
    for (std::size_t i = 0; i < source.joints.size(); ++i) {
        NativeArmatureName record{};
        // A joint without a name is written with an empty one.
        const std::string name = i < source.joint_names.size() ? source.joint_names[i] : std::string();
        // Long names are replaced, not cut. A name of up to 62 characters leaves at least two zero
        // bytes in the field, so it reads back whole. The const reference keeps a temporary string
        // alive for the copy.
        const std::string& written = name.size() >= 63 ? std::string(kLongName) : name;
        std::memcpy(record.name, written.data(), written.size());
        append(out, record);
    }
    // read expects frame_count × key_joint_count keys here, so the length of the list must agree
    // with those two counts.
    out.append(reinterpret_cast<const char*>(source.animation.keys.data()),
               source.animation.keys.size() * sizeof(ArmatureKey));
    return out;
}

// Needs a factory with a file system, since the file is written through it; without either the
// answer is false.
bool ArmatureLoader_Native::save_converted(const std::string& name, Resource* resource) {
    auto* source = dynamic_cast<ArmatureSource*>(resource);
    if (!source || !factory || !factory->get_file_system())
        return false;
    return ConvertedFiles(*factory->get_file_system()).write_file(resource->path, name, write(*source));
}

}  // namespace OrvEngine
