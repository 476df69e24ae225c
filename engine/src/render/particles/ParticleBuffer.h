// The particles of one scene: every field in an array of its own (one
// element per slot), contiguous slot ranges owned by the emitters, one
// particle mesh whose four vertex streams mirror P, C, R and Q, and after
// every step at most 13 point-list batches, one per filter, in render layers
// 100 + filter.
//
// A slot whose life is 0 or less is free; new slots hold -1. The buffer only
// grows (to 64000 slots at most, so slot numbers fit 16 bits) and is owned
// by the scene's ParticleSubsystemState. Range bookkeeping (which emitter
// owns what) is the subsystem's and the emitters'; the buffer keeps the data.
// Main thread only.
#pragma once

#include "draw/Renderable.h"

#include "OrvMath/Vector.h"

#include <cstdint>
#include <utility>
#include <vector>

namespace OrvRenderer {
class MeshConnector;
class RendererConnector;
class TextureConnector;
}  // namespace OrvRenderer

namespace OrvEngine {

// P: stream 0 ("Position", "Normal").
struct ParticlePoint {
    Vector3 position;
    Vector3 normal;
};
static_assert(sizeof(ParticlePoint) == 24);

// R: stream 2 ("Map", "Size", "Stretch", "Angle", "Life").
struct ParticleShape {
    float map[4];  // u_min, v_min, u_max, v_max in the atlas
    float size;
    float stretch;
    float angle;
    float life;  // 1 at birth, 0 at death; <= 0 free
};
static_assert(sizeof(ParticleShape) == 32);

// V: motion.
struct ParticleMotion {
    Vector3 velocity;
    Vector3 local;  // emitter space, for emitters that particles follow
};

// S: the per-particle curve state.
struct ParticleState {
    float colour[4];
    float angle_speed;
    float frame;
    float decay;
    float friction;
    Vector3 gravity;
    std::uint8_t filter;
};

// {start, count} of slots.
struct ParticleRange {
    std::uint32_t start = 0;
    std::uint32_t count = 0;
};

class ParticleBuffer {
public:
    static constexpr std::uint32_t max_capacity = 64000;
    static constexpr int filter_count = 13;
    static_assert(max_capacity <= 65536, "slot numbers are 16-bit");

    ParticleBuffer() = default;
    ParticleBuffer(const ParticleBuffer&) = delete;
    ParticleBuffer& operator=(const ParticleBuffer&) = delete;
    // Releases the mesh.
    ~ParticleBuffer();

    // The particle mesh through the renderer; nothing without one (the
    // buffer then keeps its arrays and writes no vertices).
    void create_mesh(OrvRenderer::RendererConnector* renderer);
    // n slots in every array and mesh stream (new slots zero).
    void resize_buffer(std::uint32_t n);
    // Lists, vertices and batches from the live slots of [low, high).
    void build_batches(std::uint32_t low, std::uint32_t high, OrvRenderer::TextureConnector* atlas);
    // Every slot of the range dead (life -1).
    void mark_dead(const ParticleRange& range);
    // Copies every field of one slot to another.
    void copy_slot(std::uint32_t from, std::uint32_t to);

    std::uint32_t capacity() const { return static_cast<std::uint32_t>(P.size()); }

    OrvRenderer::MeshConnector* mesh = nullptr;
    void* streams[4] = {nullptr, nullptr, nullptr, nullptr};
    std::uint32_t vertex_count = 0;
    // Set while the scene's emitters step: a step holds the arrays' data
    // across its curve functions, so nothing else may resize them meanwhile.
    bool stepping = false;

    std::vector<ParticleMotion> V;
    std::vector<ParticleState> S;
    std::vector<ParticlePoint> P;
    std::vector<std::uint32_t> C;  // red in the lowest byte, then green, blue, alpha
    std::vector<ParticleShape> R;
    std::vector<std::uint32_t> Q;  // bytes: 0, random low, random high, face

    std::vector<std::uint16_t> lists[filter_count];
    std::vector<Renderable> batches;  // at most 13: their addresses stay put while filed
    std::vector<std::pair<std::uint32_t, float>> order;
};

}  // namespace OrvEngine
