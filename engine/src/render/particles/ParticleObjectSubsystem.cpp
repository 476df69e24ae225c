/*
 * Keeps the emitters of all scenes in one pool, packs their textures into a shared atlas and
 * shares out the slots of each scene's particle buffer. configure sets up the atlas that
 * find_or_add_texture later fills while emitters are being configured. Slot use has no table of
 * its own: allocate_range reads it from the ranges of the live emitters. update steps the
 * emitters, then serves those waiting for slots, then builds the batches that render passes on.
 * The buffer's stepping flag is set during the first of these, and emitters created then must not
 * make the arrays grow.
 */
#include "render/particles/ParticleObjectSubsystem.h"

#include "core/Holders.h"
#include "object/Object.h"
#include "render/RenderPipeline.h"
#include "resource/ResourceFactory.h"
#include "resource/Texture.h"

#include "OrvFS/PathCheck.h"
#include "OrvLua/StateInterface.h"
#include "OrvRenderer/MeshConnector.h"
#include "OrvRenderer/TextureConnector.h"

#include <algorithm>

namespace OrvEngine {

namespace {

constexpr std::uint32_t kAtlasKind = 256;
constexpr std::uint32_t kAtlasSize = 1024;
constexpr int kAtlasInset = 4;

struct Constant {
    const char* name;
    int value;
};

constexpr Constant kConstants[] = {
    {"PARTICLE_RANDOM", PARTICLE_RANDOM},
    {"PARTICLE_AGE", PARTICLE_AGE},
    {"PARTICLE_POSITION_X", PARTICLE_POSITION_X},
    {"PARTICLE_POSITION_Y", PARTICLE_POSITION_Y},
    {"PARTICLE_POSITION_Z", PARTICLE_POSITION_Z},
    {"PARTICLE_DISTANCE", PARTICLE_DISTANCE},
    {"PARTICLE_EMITTER_AGE", PARTICLE_EMITTER_AGE},
    {"PARTICLE_EMITTER_N", PARTICLE_EMITTER_N},
    {"PARTICLE_FILTER_NORMAL", PARTICLE_FILTER_NORMAL},
    {"PARTICLE_FILTER_SCREEN", PARTICLE_FILTER_SCREEN},
    {"PARTICLE_FILTER_HEAT", PARTICLE_FILTER_HEAT},
    {"PARTICLE_FILTER_ADD", PARTICLE_FILTER_ADD},
    {"PARTICLE_FILTER_ALPHA", PARTICLE_FILTER_ALPHA},
    {"PARTICLE_FILTER_VOLUMETRIC_ADD", PARTICLE_FILTER_VOLUMETRIC_ADD},
    {"PARTICLE_FILTER_VOLUMETRIC_ALPHA", PARTICLE_FILTER_VOLUMETRIC_ALPHA},
    {"PARTICLE_FACE_CAMERA", PARTICLE_FACE_CAMERA},
    {"PARTICLE_FACE_UP", PARTICLE_FACE_UP},
    {"PARTICLE_FACE_XZ", PARTICLE_FACE_XZ},
    {"PARTICLE_FACE_DIRECTION", PARTICLE_FACE_DIRECTION},
    {"PARTICLE_FACE_NORMAL", PARTICLE_FACE_NORMAL},
};
// The array takes its size from the list, so this stops the build when an entry is added or lost
// without the count being changed.
static_assert(std::size(kConstants) == 20);

// Lets a missing texture pass through as a null connector, so callers test one pointer instead of
// two.
OrvRenderer::TextureConnector* connector_of(Texture* texture) { return texture ? texture->texture : nullptr; }

}  // namespace

ParticleObjectSubsystem::ParticleObjectSubsystem() = default;
ParticleObjectSubsystem::~ParticleObjectSubsystem() = default;

void ParticleObjectSubsystem::configure(const SubsystemContext& c) {
    ObjectBasicSubsystem<ParticleObjectComponent>::configure(c);
    // Without a resource factory no atlas is set up here, and find_or_add_texture answers with an
    // empty rectangle.
    if (ResourceFactory* resources = c.resource_factory) {
        ResourceOptions options(kAtlasKind);
        options.width = kAtlasSize;
        options.height = kAtlasSize;
        atlas = dynamic_cast<Texture*>(resources->get_resource("ParticleAtlas@Texture", options));
        mask = dynamic_cast<Texture*>(resources->get_resource("gfx/particles/mask01.png"));
        if (connector_of(mask) && connector_of(atlas))
            connector_of(atlas)->attach_target(connector_of(mask));
    }
    // Publishes the constants as global integers, so that scripts can name curve inputs, filters
    // and facings in an emitter's settings.
    if (OrvLua::StateInterface* lua = c.lua; lua && lua->connector)
        for (const Constant& k : kConstants)
            lua->set_global_int(k.name, k.value);
}

// Emitters that use the same texture name share one atlas entry, and later requests are answered
// from texture_rects. An all-zero rectangle means failure, which the emitter's configure
// recognises by its empty width.
ParticleTextureRect ParticleObjectSubsystem::find_or_add_texture(const std::string& name) {
    auto found = texture_rects.find(name);
    if (found != texture_rects.end())
        return found->second;
    ParticleTextureRect rect;
    ResourceFactory* resources = context->resource_factory;
    if (!resources || !OrvFS::is_safe_relative_path(name))
        return rect;
    // Synchronously, so that a texture whose loader works on the pool has
    // its pixels when it is packed.
    ResourceOptions options(ResourceMode::Synchronous);
    options.forced = true;
    Resource* resource = resources->get_resource(name, options);
    // Returns without storing the name, so a later emitter tries to load the texture again.
    if (!resource)
        return rect;
    OrvRenderer::TextureConnector* source = connector_of(dynamic_cast<Texture*>(resource));
    OrvRenderer::TextureConnector* target = connector_of(atlas);
    int entry = -1;
    float uv[4] = {0, 0, 0, 0};
    // The order matters: entry is valid only after add_atlas_entry has succeeded, and rect stays
    // zero if either call fails.
    if (source && target && target->add_atlas_entry(source, &entry) && target->get_atlas_uv(entry, uv, kAtlasInset))
        rect = {uv[0], uv[1], uv[2], uv[3]};
    // Stored even when packing failed, so a texture that found no place is not tried again for
    // each new emitter.
    texture_rects.emplace(name, rect);
    return rect;
}

ObjectComponent* ParticleObjectSubsystem::create_component(OrvLua::Object& arguments, Object* object,
                                                           SubsystemState* state) {
    auto* scene_state = dynamic_cast<ParticleSubsystemState*>(state);
    if (!scene_state)
        return nullptr;
    reserve_from_settings(state);
    ParticleObjectComponent* entry = pool.allocate(state->key);
    if (entry == nullptr)
        return nullptr;
    fill(entry, object, records_pool_index);
    const auto refuse = [&]() -> ObjectComponent* {
        // Its handlers must not outlive it on the object.
        if (object)
            object->unsubscribe(entry);
        pool.give_back(entry);
        return nullptr;
    };
    if (!entry->configure(arguments))
        return refuse();
    // Made by a curve function while the scene's emitters step: the arrays
    // stay where they are, and an emitter that finds no room waits for its
    // slots until the step is done.
    ParticleBuffer& b = scene_state->buffer;
    ParticleRange range;
    const bool placed = allocate_range(*scene_state, emitter_slots, range, !b.stepping);
    // Waiting helps only if the buffer can still grow after the step. At full capacity, or outside
    // a step, the emitter is refused.
    if (!placed && !(b.stepping && b.capacity() < ParticleBuffer::max_capacity))
        return refuse();
    // With an empty range the emitter can be stepped but spawns nothing, since three times 0 slots
    // is still 0. The buffer is set all the same, so release takes the gradual way.
    entry->set_range(placed ? range : ParticleRange{}, b);
    entry->waiting_for_slots = !placed;
    return entry;
}

std::shared_ptr<SubsystemState> ParticleObjectSubsystem::create_state() {
    return std::make_shared<ParticleSubsystemState>();
}

// Takes the first gap that is large enough, in slot order, and writes out only on success. The
// range counts as taken only once the caller has stored it in a live emitter.
bool ParticleObjectSubsystem::allocate_range(ParticleSubsystemState& state, std::uint32_t count, ParticleRange& out,
                                             bool may_grow) {
    ParticleBuffer& b = state.buffer;
    if (b.capacity() == 0) {
        if (!may_grow)
            return false;
        b.create_mesh(context->renderer ? context->renderer->connector : nullptr);
        // At least 100 slots, so a first emitter with 48 leaves room for a second one without
        // resizing.
        b.resize_buffer(std::max<std::uint32_t>(count, 100));
    }
    std::vector<ParticleRange> ranges;
    while (true) {
        ranges.clear();
        pool.for_each_live(state.key, [&](ParticleObjectComponent& c) {
            // Skips emitters that wait for slots and the one that is growing, which sets its count
            // to 0 so that its own slots count as free.
            if (c.range.count > 0)
                ranges.push_back(c.range);
        });
        std::sort(ranges.begin(), ranges.end(),
                  [](const ParticleRange& a, const ParticleRange& b) { return a.start < b.start; });
        const std::uint32_t capacity = b.capacity();
        std::uint32_t candidate = 0;
        bool fits = false;
        // The gap before the first range is tried first. With ranges 0 to 48 and 96 to 144, a
        // request for 48 passes over it and gets slot 48.
        if (ranges.empty() || ranges.front().start >= count) {
            fits = count <= (ranges.empty() ? capacity : ranges.front().start);
        } else {
            for (std::size_t i = 0; i < ranges.size() && !fits; ++i) {
                candidate = ranges[i].start + ranges[i].count;
                const std::uint32_t limit = i + 1 < ranges.size() ? ranges[i + 1].start : capacity;
                // Both values are unsigned: without the first test, a range ending past the limit
                // would wrap around and look like a huge gap.
                fits = limit >= candidate && limit - candidate >= count;
            }
        }
        if (fits) {
            out = {candidate, count};
            return true;
        }
        if (capacity >= ParticleBuffer::max_capacity || !may_grow)
            return false;
        // Grows to four times the size or by the request, whichever is more: 100 slots and a
        // request for 48 aim for 400, within max_capacity. The loop then searches again and ends
        // at the latest when the capacity limit is reached.
        b.resize_buffer(std::min(std::max(capacity + count, 4 * capacity), ParticleBuffer::max_capacity));
    }
}

void ParticleObjectSubsystem::update(SubsystemState* s) {
    auto* state = dynamic_cast<ParticleSubsystemState*>(s);
    if (!state)
        return;
    ParticleBuffer& b = state->buffer;
    // A step asked for by a script while this one runs (a curve function), or
    // while a walk draws the batches, would move what they hold: dropped.
    if (b.stepping || Object::DrawingHold::held())
        return;
    // Starts as an empty span, with low at the end and high at 0, so the first range with slots
    // sets both.
    std::uint32_t low = b.capacity();
    std::uint32_t high = 0;
    b.stepping = true;
    pool.for_each_live(state->key, [&](ParticleObjectComponent& c) {
        // Copied before the step because the emitter may end itself in update. Its old slots then
        // still count towards the span, while a survivor's range is read again in case it has
        // grown or moved.
        ParticleRange range = c.range;
        const ObjectPoolEntry::Watch watch = c.watch();
        c.update(state);
        if (watch.alive())
            range = c.range;
        // An emitter without slots must not widen the span with a meaningless start.
        if (range.count == 0)
            return;
        low = std::min(low, range.start);
        high = std::max(high, range.start + range.count);
    });
    // Cleared before the second pass, which may resize the arrays. Slots handed out there are all
    // dead, so it does not matter that low and high leave them out.
    b.stepping = false;
    // Emitters made during the step without room: the buffer may grow now.
    pool.for_each_live(state->key, [&](ParticleObjectComponent& c) {
        ParticleRange range;
        if (c.waiting_for_slots && allocate_range(*state, emitter_slots, range)) {
            c.waiting_for_slots = false;
            c.set_range(range, b);
        }
    });
    b.build_batches(low, high, connector_of(atlas));
    if (b.mesh)
        b.mesh->build_buffers();
}

// Only hands over the batches of the last update and steps nothing, so drawing a scene again does
// not advance its particles.
void ParticleObjectSubsystem::render(SubsystemState* s) {
    auto* state = dynamic_cast<ParticleSubsystemState*>(s);
    RenderPipeline* pipeline = context->render_pipeline;
    if (!state || !pipeline)
        return;
    for (Renderable& batch : state->buffer.batches)
        pipeline->add_to_layers(batch, 0);
}

// Reaches the emitters of all scenes. They stay in the pool and on their objects, but what they
// spawn later does not live on.
void ParticleObjectSubsystem::extra_update() {
    pool.for_each_live_all([](ParticleObjectComponent& c) { c.kill_particles(); });
}

void ParticleObjectSubsystem::release_scene(SubsystemState* state) {
    // The scene's buffer goes with it: emitters that no object holds end now;
    // one an object still holds forgets the buffer and ends when released.
    if (state && state->key != 0)
        pool.for_each_live(state->key, [this](ParticleObjectComponent& c) {
            // A null buffer makes a later release end the entry at once instead of waiting for a
            // step that will not come, and makes kill_particles leave the slots alone.
            c.buffer = nullptr;
            if (!c.owner)
                pool.give_back(&c);
        });
    // Comes last, because the loop above still needs the scene's key to find its emitters.
    ObjectBasicSubsystem<ParticleObjectComponent>::release_scene(state);
}

}  // namespace OrvEngine
