/*
 * Gathers skeleton nodes into a flat bone list and turns them into rest matrices and, when animate
 * is set, sampled frames. All add_bone() calls come before build(), because the skeleton and
 * animation records point straight into the bone names and matrix vectors, which a later change
 * could move. find_bone() compares the normalised names that build() fills in, so it is of use
 * only after that.
 */
#include "Armature.h"

#include "Names.h"
#include "SceneLog.h"
#include "fbxsdk/FbxScene.h"

namespace OrvFbx {

namespace {

// 16 floats of m in row-vector order, mirrored in Z when asked.
void store(const OrvFbxSdk::Matrix& m, bool mirror, float* out) {
    // Negating column 2 equals m * diag(1, 1, -1, 1): floats 2, 6, 10 and 14 change sign, the last
    // being the z of the translation.
    m.rows(out);
    if (mirror)
        for (int row = 0; row < 4; ++row)
            out[row * 4 + 2] = -out[row * 4 + 2];
}

}  // namespace

void Armature::add_bone(OrvFbxSdk::Node* node) {
    if (bone_map.count(node))
        return;
    Bone bone;
    bone.node = node;
    // The nearest skeleton ancestor counts as the parent; nodes of other kinds in between are
    // passed over.
    for (const OrvFbxSdk::Node* up = node->parent; up; up = up->parent)
        if (up->attribute == OrvFbxSdk::AttributeKind::Skeleton) {
            bone.parent_node = up;
            break;
        }
    bone.index = static_cast<std::uint32_t>(bones.size());
    // The parent index is known only if the parent was added earlier, so parents must come before
    // children; otherwise it stays -1.
    if (auto parent = bone_map.find(bone.parent_node); bone.parent_node && parent != bone_map.end())
        bone.parent_index = static_cast<std::int32_t>(parent->second);
    bone_map.emplace(node, bone.index);
    bones.push_back(std::move(bone));
}

bool Armature::build(OrvFbxSdk::Scene& fbx, const SceneLog& log, std::string& error) {
    if (!fbx.stacks().empty())
        fbx.set_current_stack(fbx.stacks().front().get());
    for (Bone& bone : bones) {
        bone.node->quaternion_interpolate = 2;
        if (bone.index == 0)
            store(fbx.global_transform(*bone.node, OrvFbxSdk::kInfinite), true, bone.rest);
        else
            store(fbx.local_transform(*bone.node, OrvFbxSdk::kInfinite), false, bone.rest);
        bone.name = normalise_name(bone.node);
    }
    rest_matrices.clear();
    skeleton_bones.clear();
    rest_matrices.reserve(bones.size() * 16);
    skeleton_bones.reserve(bones.size());
    for (const Bone& bone : bones) {
        rest_matrices.insert(rest_matrices.end(), bone.rest, bone.rest + 16);
        log.line("ARMATURE REF: " + std::to_string(bone.index) + "\t" + bone.name);
        skeleton_bones.push_back({bone.parent_index, 0, bone.name.c_str()});
    }
    // The pointers are taken once both vectors are full, since growth could move their storage.
    skeleton = {static_cast<std::uint32_t>(bones.size()), skeleton_bones.data(), rest_matrices.data()};
    if (animate && !bones.empty())
        return sample(fbx, error);
    return true;
}

// Only the first stack is sampled: the engine reads one animation per file,
// and the record must describe the frames it points at.
bool Armature::sample(OrvFbxSdk::Scene& fbx, std::string& error) {
    if (fbx.stacks().empty())
        return true;
    const OrvFbxSdk::AnimationStack& stack = *fbx.stacks().front();
    fbx.set_current_stack(&stack);
    OrvFbxSdk::Time start = stack.local_start, stop = stack.local_stop;
    // A take with the stack's name overrides the stack's own time span.
    if (const OrvFbxSdk::Take* take = fbx.find_take(stack.name)) {
        start = take->local_start;
        stop = take->local_stop;
    }
    const OrvFbxSdk::Time step = fbx.frame_duration();
    std::uint64_t frames = 0;
    if (stop > start) {
        const auto span = static_cast<std::uint64_t>(stop) - static_cast<std::uint64_t>(start);
        // Rounds up: a span of 10 with step 4 gives 2 + 1 = 3 frames, at offsets 0, 4 and 8. The
        // stop time itself is not sampled, and a span that is empty or reversed gives no frames.
        frames = span / static_cast<std::uint64_t>(step) + (span % static_cast<std::uint64_t>(step) != 0);
    }
    // Dividing the limit avoids an overflowing product. With 50 bones a frame takes 3200 bytes, so
    // 83886 frames pass. build() calls this only with bones present, so the divisor is not zero.
    if (frames > kMaxAnimationBytes / (bones.size() * 16 * sizeof(float))) {
        error = "animation \"" + stack.name + "\" has too many frames";
        return false;
    }
    animation_matrices.assign(static_cast<std::size_t>(frames) * bones.size() * 16, 0.f);
    float* out = animation_matrices.data();
    for (std::uint64_t f = 0; f < frames; ++f) {
        const OrvFbxSdk::Time t = start + static_cast<OrvFbxSdk::Time>(f) * step;
        for (const Bone& bone : bones) {
            if (bone.index == 0)
                store(fbx.global_transform(*bone.node, t), true, out);
            else
                store(fbx.local_transform(*bone.node, t), false, out);
            out += 16;
        }
    }
    animation = {static_cast<std::uint32_t>(frames), static_cast<std::uint32_t>(bones.size()),
                 animation_matrices.data()};
    return true;
}

std::uint32_t Armature::find_bone(const std::string& text) const {
    std::uint32_t found = 0;
    const bool overarm = text.find("overarm") != std::string::npos;
    // No early exit, so the last match wins. An "overarm" bone without a parent gives -1 + 1 = 0,
    // the same as not found.
    for (const Bone& bone : bones)
        if (bone.name == text)
            found = overarm ? static_cast<std::uint32_t>(bone.parent_index + 1) : bone.index + 1;
    return found;
}

void Armature::clear() {
    bone_map.clear();
    bones.clear();
    rest_matrices.clear();
    skeleton_bones.clear();
    animation_matrices.clear();
    // Reset with the vectors, so the records keep no pointers to cleared data.
    skeleton = {};
    animation = {};
}

}  // namespace OrvFbx
