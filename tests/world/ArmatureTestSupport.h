// Small armature sources built in code for the animation suites: joint j
// (from 1) has the parent given, a bind translation of (0, j, 0) and an
// inverse bind of a translation by (0, -j, 0); key k of frame f (joint k + 1)
// is a translation by (f, k + 1, 0), so a pose shows the frame it came from
// in its x.
#pragma once

#include "resource/ArmatureSource.h"
#include "resource/ResourceLoader.h"

#include "OrvMath/Matrix.h"

#include <memory>
#include <string>
#include <vector>

namespace WorldTest {

inline std::shared_ptr<OrvEngine::ArmatureSource> make_source(const std::vector<int>& parents, int frames) {
    using namespace OrvEngine;
    auto source = std::make_shared<ArmatureSource>();  // with its "$root" joint
    source->joints[0].local = JointTransform(Matrix::identity());
    source->joint_index["$root"] = 0;
    for (std::size_t j = 1; j <= parents.size(); ++j) {
        ArmatureJoint record;
        record.parent = parents[j - 1];
        record.local = JointTransform(OrvMath::translation(0, static_cast<float>(j), 0));
        record.inverse_global.matrix = OrvMath::translation(0, -static_cast<float>(j), 0);
        source->joints.push_back(record);
        const std::string name = "joint" + std::to_string(j);
        source->joint_names.push_back(name);
        source->joint_index[name] = static_cast<std::uint32_t>(j);
    }
    std::vector<Matrix> keys;
    for (int f = 0; f < frames; ++f)
        for (std::size_t k = 0; k < parents.size(); ++k)
            keys.push_back(OrvMath::translation(static_cast<float>(f), static_cast<float>(k + 1), 0));
    source->animation.set_keys(keys.data(), static_cast<std::uint32_t>(frames),
                               static_cast<std::uint32_t>(parents.size()));
    return source;
}

// Hands out one source for every file it is asked to load.
class SourceLoader : public OrvEngine::ResourceLoader {
public:
    explicit SourceLoader(std::shared_ptr<OrvEngine::ArmatureSource> s) : source(std::move(s)) {}
    std::shared_ptr<OrvEngine::Resource> load(OrvFS::File&, const OrvEngine::ResourceOptions&) override {
        return source;
    }
    std::shared_ptr<OrvEngine::Resource> load_by_name(const OrvEngine::ResourceOptions&) override { return {}; }
    std::shared_ptr<OrvEngine::ArmatureSource> source;
};

}  // namespace WorldTest
