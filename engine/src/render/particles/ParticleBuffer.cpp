/*
 * Keeps particle fields in parallel arrays indexed by slot and turns the live slots into vertices
 * of one mesh, grouped by filter. create_mesh has to run before resize_buffer, because the resize
 * is what fetches the stream addresses that build_batches writes through. build_batches sorts slot
 * numbers into a list per filter, copies the lists one after another into the streams, and gives
 * each non-empty list a Renderable covering its run of vertices.
 */
#include "render/particles/ParticleBuffer.h"

#include "OrvRenderer/MeshConnector.h"
#include "OrvRenderer/RendererConnector.h"

#include <algorithm>
#include <cstring>

namespace OrvEngine {

ParticleBuffer::~ParticleBuffer() {
    // The batches carry the mesh pointer in their draw data, so they go before the mesh is
    // released.
    batches.clear();
    if (mesh)
        mesh->release();
}

void ParticleBuffer::create_mesh(OrvRenderer::RendererConnector* renderer) {
    if (mesh || !renderer)
        return;
    mesh = renderer->create_mesh();
    if (mesh)
        mesh->set_particle_layout();
}

void ParticleBuffer::resize_buffer(std::uint32_t n) {
    n = std::min(n, max_capacity);
    // New slots get a life of 0 here, which build_batches treats as free, since it takes only
    // lives above 0.
    V.resize(n, ParticleMotion{});
    S.resize(n, ParticleState{});
    P.resize(n, ParticlePoint{});
    C.resize(n, 0u);
    R.resize(n, ParticleShape{});
    Q.resize(n, 0u);
    if (mesh)
        for (int s = 0; s < 4; ++s)
            streams[s] = mesh->resize_stream(s, static_cast<int>(n));
    // All live slots may share one filter, so each list gets room for n and filling it later needs
    // no allocation.
    for (auto& list : lists)
        list.reserve(n);
    batches.reserve(filter_count);
}

void ParticleBuffer::mark_dead(const ParticleRange& range) {
    // Clips the range to the arrays: with a capacity of 100, start 90 and count 20 mark slots 90
    // to 99.
    const std::uint32_t end = std::min(range.start + range.count, capacity());
    for (std::uint32_t i = range.start; i < end; ++i)
        R[i].life = -1.0f;
}

// Neither index is checked, so both must be below capacity. The source keeps its life, so a live
// particle exists twice until its old slot is marked dead.
void ParticleBuffer::copy_slot(std::uint32_t from, std::uint32_t to) {
    V[to] = V[from];
    S[to] = S[from];
    P[to] = P[from];
    C[to] = C[from];
    R[to] = R[from];
    Q[to] = Q[from];
}

void ParticleBuffer::build_batches(std::uint32_t low, std::uint32_t high, OrvRenderer::TextureConnector* atlas) {
    for (auto& list : lists)
        list.clear();
    batches.clear();
    high = std::min(high, capacity());
    // A filter number above 12 goes into the last list, so a stray value cannot index past the
    // lists.
    for (std::uint32_t i = low; i < high; ++i)
        if (R[i].life > 0.0f)
            lists[std::min<std::uint32_t>(S[i].filter, filter_count - 1)].push_back(static_cast<std::uint16_t>(i));

    // Farthest-last for the one filter whose blend depends on the order; the
    // sort is stable, so slots at one distance keep their slot order.
    std::vector<std::uint16_t>& sorted = lists[10];
    if (sorted.size() > 1) {
        order.clear();
        for (std::uint16_t slot : sorted)
            order.emplace_back(slot, length(P[slot].position));
        std::stable_sort(order.begin(), order.end(), [](const auto& a, const auto& b) { return a.second < b.second; });
        for (std::size_t k = 0; k < order.size(); ++k)
            sorted[k] = static_cast<std::uint16_t>(order[k].first);
    }

    auto* points = static_cast<ParticlePoint*>(streams[0]);
    auto* colours = static_cast<std::uint32_t*>(streams[1]);
    auto* shapes = static_cast<ParticleShape*>(streams[2]);
    auto* properties = static_cast<std::uint32_t*>(streams[3]);
    // Vertices are written only when all four streams exist. Otherwise j still advances by the
    // list sizes, so batch ranges and vertex_count come out the same.
    const bool write = points && colours && shapes && properties;
    std::uint32_t j = 0;
    for (int f = 0; f < filter_count; ++f) {
        const std::vector<std::uint16_t>& list = lists[f];
        if (write)
            for (std::uint16_t i : list) {
                points[j] = P[i];
                colours[j] = C[i];
                shapes[j] = R[i];
                properties[j] = Q[i];
                ++j;
            }
        else
            j += static_cast<std::uint32_t>(list.size());
        const auto n = static_cast<std::uint32_t>(list.size());
        if (n == 0)
            continue;
        Renderable& batch = batches.emplace_back();
        batch.layers[0] = 100u + static_cast<std::uint32_t>(f);
        batch.draw.mesh = mesh;
        batch.set_primitive(OrvRenderer::MESH_DRAW_POINT_LIST);
        // j is already past this list, so its run starts at j - n. With 3 slots in filter 0 and 5
        // in filter 2, the ranges are (0, 3) in layer 100 and (3, 5) in layer 102.
        batch.set_index_range(j - n, n);
        // No index list: the drawer draws vertex_count plain vertices.
        batch.draw.vertex_count = n;
        batch.draw.texture0 = atlas;
        batch.bind_render();
    }
    vertex_count = j;
}

}  // namespace OrvEngine
