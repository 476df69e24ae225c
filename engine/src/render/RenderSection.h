// The pipeline's store of one frame's renderables: a bucket per layer id,
// made the first time something is filed under the id and kept for the
// pipeline's life. Buckets hold addresses only and keep their storage when
// emptied, so a steady scene allocates nothing per frame.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <vector>

namespace OrvEngine {

class Renderable;
class RenderPipeline;

struct RenderBucket {
    std::vector<Renderable*> meshes;      // drawn through the mesh drawer
    std::vector<Renderable*> immediates;  // draw through the immediate renderer
};

class RenderSection {
public:
    explicit RenderSection(RenderPipeline* pipeline_) : pipeline(pipeline_) {}

    // Files the renderable by its immediate flag; a renderable filed twice is
    // drawn twice.
    void add(std::uint32_t id, Renderable* renderable);
    bool has_content(std::uint32_t id) const;
    // The meshes sorted by owner (parts of one owner drawn together), then
    // each one's callback with the pipeline; nothing for an unknown id.
    void draw_meshes(std::uint32_t id);
    // In filing order.
    void draw_immediates(std::uint32_t id);
    // Empties every bucket, keeping its storage.
    void clear();

    RenderPipeline* pipeline;
    std::map<std::uint32_t, std::shared_ptr<RenderBucket>> buckets;

private:
    RenderBucket* find(std::uint32_t id) const;
};

}  // namespace OrvEngine
