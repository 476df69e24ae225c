/*
 * Files renderables under layer ids and draws them by running their callbacks. add puts each one
 * in the mesh or immediate list of its bucket, the draw methods walk those lists, and clear
 * empties them while the buckets stay. The lists hold bare pointers, so a filed renderable must
 * stay alive until clear or its last draw.
 */
#include "render/RenderSection.h"

#include "draw/Renderable.h"
#include "render/RenderPipeline.h"

#include <algorithm>

namespace OrvEngine {

// Looks up without inserting, so asking for an unknown id does not grow the map.
RenderBucket* RenderSection::find(std::uint32_t id) const {
    auto found = buckets.find(id);
    return found == buckets.end() ? nullptr : found->second.get();
}

void RenderSection::add(std::uint32_t id, Renderable* renderable) {
    if (!renderable)
        return;
    std::shared_ptr<RenderBucket>& bucket = buckets[id];
    if (!bucket)
        bucket = std::make_shared<RenderBucket>();
    (renderable->immediate ? bucket->immediates : bucket->meshes).push_back(renderable);
}

bool RenderSection::has_content(std::uint32_t id) const {
    const RenderBucket* bucket = find(id);
    return bucket && (!bucket->meshes.empty() || !bucket->immediates.empty());
}

void RenderSection::draw_meshes(std::uint32_t id) {
    RenderBucket* bucket = find(id);
    if (!bucket)
        return;
    // Reorders the stored list itself. std::sort is not stable, so meshes of one owner may come
    // out in any order among themselves.
    std::sort(bucket->meshes.begin(), bucket->meshes.end(),
              [](const Renderable* a, const Renderable* b) { return std::less<const void*>()(a->owner, b->owner); });
    for (Renderable* renderable : bucket->meshes)
        if (renderable->render_callback)
            renderable->render_callback(pipeline);
}

void RenderSection::draw_immediates(std::uint32_t id) {
    RenderBucket* bucket = find(id);
    if (!bucket)
        return;
    for (Renderable* renderable : bucket->immediates)
        if (renderable->render_callback)
            renderable->render_callback(pipeline);
}

void RenderSection::clear() {
    for (auto& entry : buckets) {
        entry.second->meshes.clear();
        entry.second->immediates.clear();
    }
}

}  // namespace OrvEngine
