// Buffers, textures and shader views made on worker threads while the main
// thread draws; their GL side comes with realize_pending. Last releases on
// workers queue the deletion for the context's thread.
#include "GpuFixture.h"

#include <atomic>
#include <thread>

namespace {

using namespace GpuTest;

class GpuThreads : public GpuFixture {};

constexpr int kThreads = 4;
constexpr int kPerThread = 50;

TEST_F(GpuThreads, TexturesMadeOnWorkersReadBackAfterRealize) {
    struct Made {
        Ref<Texture2D> texture;
        Ref<ShaderResourceView> view;
        std::uint32_t value;
    };
    std::vector<Made> made[kThreads];
    std::atomic<int> done{0};
    std::vector<std::thread> workers;
    for (int w = 0; w < kThreads; ++w)
        workers.emplace_back([&, w] {
            for (int i = 0; i < kPerThread; ++i) {
                std::uint32_t value = 0x01000000u * (w + 1) + 0x100u * i + 0xFFu;
                std::vector<std::uint32_t> texels(16, value);
                Texture2DDesc d;
                d.width = d.height = 4;
                d.format = Formats::r8g8b8a8_unorm;
                d.bind_flags = Bind::shader_resource;
                SubresourceData init{texels.data(), 16, 0};
                Made m;
                m.value = (value >> 24) | ((value >> 8) & 0xFF00) | ((value << 8) & 0xFF0000) | (value << 24);
                EXPECT_EQ(device->create_texture_2d(d, &init, &m.texture), Result::ok);
                EXPECT_EQ(device->create_shader_resource_view(m.texture.get(), nullptr, &m.view), Result::ok);
                made[w].push_back(std::move(m));
            }
            ++done;
        });

    // The main thread keeps drawing meanwhile.
    Target& t = target(4, 4);
    auto vs = vertex_shader(quad_vs());
    auto ps = pixel_shader(color_ps(0, 1, 0, 1));
    bind(t);
    context->vs_set_shader(vs.get());
    context->ps_set_shader(ps.get());
    context->ia_set_primitive_topology(Topology::triangle_strip);
    int draws = 0;
    while (done.load() < kThreads || draws < 10) {
        clear(t, 0, 0, 0, 1);
        context->draw(4, 0);
        ++draws;
    }
    for (std::thread& w : workers)
        w.join();
    EXPECT_EQ(Debug::read_pixels(t.texture.get()).at(0, 0), 0x00FF00FFu);

    context->realize_pending();
    for (auto& list : made)
        for (Made& m : list) {
            Debug::Pixels p = Debug::read_pixels(m.texture.get());
            ASSERT_EQ(p.rgba.size(), 16u);
            EXPECT_EQ(p.at(3, 3), m.value);
        }
    // Last releases on workers: deleted on the context's thread.
    std::int64_t live = Debug::counters().live_objects;
    std::vector<std::thread> releasers;
    for (auto& list : made)
        releasers.emplace_back([&list] { list.clear(); });
    for (std::thread& r : releasers)
        r.join();
    EXPECT_EQ(Debug::counters().live_objects, live);
    context->realize_pending();
    EXPECT_EQ(Debug::counters().live_objects, live - 2 * kThreads * kPerThread);
    vs.reset();
    ps.reset();
}

// A worker that gives its levels up is not copied: the texture takes the
// buffers that hold tight rows (the caller's are left empty) and copies only
// a padded one, and every level reads back as given.
TEST_F(GpuThreads, LevelsGivenUpOnAWorkerAreTakenNotCopied) {
    constexpr std::uint32_t w = 4, h = 4;
    std::vector<std::vector<std::uint8_t>> bytes(2);
    bytes[0].assign(w * h * 4, 0x40);
    bytes[1].assign((w / 2 + 1) * 4 * (h / 2), 0x80);  // rows one texel wider than level 1
    const SubresourceData init[2] = {{bytes[0].data(), w * 4, 0}, {bytes[1].data(), (w / 2 + 1) * 4, 0}};
    Texture2DDesc d;
    d.width = w;
    d.height = h;
    d.mip_levels = 2;
    d.format = Formats::r8g8b8a8_unorm;
    d.bind_flags = Bind::shader_resource;
    Ref<Texture2D> t;
    std::thread worker([&] { EXPECT_EQ(device->create_texture_2d(d, init, &t, bytes.data()), Result::ok); });
    worker.join();
    EXPECT_TRUE(bytes[0].empty());
    EXPECT_EQ(bytes[1].size(), std::size_t(w / 2 + 1) * 4 * (h / 2));
    std::fill(bytes[1].begin(), bytes[1].end(), std::uint8_t(0x11));
    context->realize_pending();
    EXPECT_EQ(Debug::read_pixels(t.get(), 0).at(3, 3), 0x40404040u);
    EXPECT_EQ(Debug::read_pixels(t.get(), 1).at(1, 1), 0x80808080u);
}

TEST_F(GpuThreads, ContextCallsFromAnotherThreadAreRefusedAndCounted) {
    Target& t = target(2, 2);
    clear(t, 1, 0, 0, 1);
    std::int64_t before = Debug::counters().calls_refused;
    std::thread other([&] {
        const float green[4] = {0, 1, 0, 1};
        context->clear_render_target_view(t.view.get(), green);
        context->draw(3, 0);
        Ref<SamplerState> s;
        EXPECT_EQ(device->create_sampler_state(SamplerDesc{}, &s), Result::wrong_thread);
    });
    other.join();
    EXPECT_EQ(Debug::counters().calls_refused, before + 3);
    EXPECT_EQ(Debug::read_pixels(t.texture.get()).at(0, 0), 0xFF0000FFu);
}

}  // namespace
