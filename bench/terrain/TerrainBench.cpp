// Terrain queries on a 256 × 256 heightmap: heights under points and pointer
// rays from a camera, each against the walk over every triangle. The ratios
// of queries per second are printed after the table.
#include "os/Random.h"
#include "terrain/Heightmap.h"

#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdio>
#include <map>
#include <string>
#include <vector>

namespace {

using OrvEngine::Grid2D;
using OrvEngine::Heightmap;
using OrvMath::Ray;

constexpr int size = 256;
// The 255 gaps between samples, 32 units each, halved: 255 * 32 / 2 = 4080, so x and z from -4080
// to 4080 span the map.
constexpr float half_extent = (size - 1) * 32.0f * 0.5f;

// Built on the first call and shared from then on. The benchmarks call it before their timed
// loops, so the build is never measured.
const Heightmap& terrain() {
    static const Heightmap map = [] {
        Grid2D<float> samples(size, size);
        // Heights stay between 60 - 58 = 2 and 60 + 58 = 118, well below the rays' origins at 1000
        // and 1500.
        for (int j = 0; j < size; ++j)
            for (int i = 0; i < size; ++i)
                samples.at(i, j) =
                    60.0f + 50.0f * std::sin(i * 0.11f) * std::cos(j * 0.07f) + 8.0f * std::sin(i * j * 0.01f);
        Heightmap m;
        m.build(samples, 0.0f, 0.0f);
        return m;
    }();
    return map;
}

// The fixed seed gives the same rays on every call, so the fast query and the walk over every
// triangle answer identical questions.
std::vector<Ray> height_rays(int n) {
    OrvOs::Random random(7);
    std::vector<Ray> rays;
    for (int k = 0; k < n; ++k) {
        // Maps a draw onto the map's width: 0 gives -4080 and 32767 gives 4080.
        const float x = (random.next() / 32767.0f * 2 - 1) * half_extent;
        const float z = (random.next() / 32767.0f * 2 - 1) * half_extent;
        rays.emplace_back(Vector3(x, 1000.0f, z), Vector3(0, -1, 0));
    }
    return rays;
}

// A camera above one edge looking across the terrain, as the pointer ray is.
std::vector<Ray> pointer_rays(int n) {
    OrvOs::Random random(11);
    std::vector<Ray> rays;
    // z is -4080 - 1500 = -5580, so the eye stands outside the map and looks in over its edge.
    const Vector3 eye(0.0f, 1500.0f, -half_extent - 1500.0f);
    for (int k = 0; k < n; ++k) {
        const Vector3 target((random.next() / 32767.0f * 2 - 1) * half_extent, 60.0f,
                             (random.next() / 32767.0f * 2 - 1) * half_extent);
        rays.emplace_back(eye, OrvMath::normalize(target - eye));
    }
    return rays;
}

void BM_Height(benchmark::State& state) {
    const Heightmap& map = terrain();
    const auto rays = height_rays(1024);
    std::size_t k = 0;
    for (auto _ : state) {
        // The mask wraps the index, so query 1024 takes ray 0 again. It works because the count is
        // a power of two; change both together.
        const Ray& r = rays[k++ & 1023];
        benchmark::DoNotOptimize(map.get_height(r.origin.x, r.origin.z, nullptr));
    }
    state.SetItemsProcessed(state.iterations());
}

void BM_HeightEveryTriangle(benchmark::State& state) {
    const Heightmap& map = terrain();
    const auto rays = height_rays(1024);
    std::size_t k = 0;
    for (auto _ : state) {
        // The distance is passed to DoNotOptimize as well as the result, so the compiler can't
        // drop the work that yields it.
        float d = 0.0f;
        benchmark::DoNotOptimize(OrvEngine::heightmap_intersect_every_triangle(map, rays[k++ & 1023], d));
        benchmark::DoNotOptimize(d);
    }
    state.SetItemsProcessed(state.iterations());
}

void BM_PointerRay(benchmark::State& state) {
    const Heightmap& map = terrain();
    const auto rays = pointer_rays(1024);
    std::size_t k = 0;
    for (auto _ : state) {
        Vector3 point;
        benchmark::DoNotOptimize(map.intersect(rays[k++ & 1023], point));
        benchmark::DoNotOptimize(point);
    }
    state.SetItemsProcessed(state.iterations());
}

void BM_PointerRayEveryTriangle(benchmark::State& state) {
    const Heightmap& map = terrain();
    const auto rays = pointer_rays(1024);
    std::size_t k = 0;
    for (auto _ : state) {
        float d = 0.0f;
        benchmark::DoNotOptimize(OrvEngine::heightmap_intersect_every_triangle(map, rays[k++ & 1023], d));
        benchmark::DoNotOptimize(d);
    }
    state.SetItemsProcessed(state.iterations());
}

// main looks the rates up by these names. An argument added here would extend the run's name, and
// the ratio line would silently disappear.
BENCHMARK(BM_Height);
BENCHMARK(BM_HeightEveryTriangle);
BENCHMARK(BM_PointerRay);
BENCHMARK(BM_PointerRayEveryTriangle);

// Keeps the rate of every run so main can print the ratios.
class RateReporter : public benchmark::ConsoleReporter {
public:
    std::map<std::string, double> rates;
    void ReportRuns(const std::vector<Run>& runs) override {
        for (const Run& run : runs) {
            // A run of 50 ns becomes 5e-8 s, or 20 million queries per second. Giving a benchmark
            // another time unit would break this factor.
            const double seconds = run.GetAdjustedRealTime() * 1e-9;  // default unit: ns
            if (seconds > 0)
                rates[run.benchmark_name()] = 1.0 / seconds;
        }
        // The base class prints the table, so it still has to be called.
        ConsoleReporter::ReportRuns(runs);
    }
};

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    RateReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    // Prints nothing when either run is absent, as under a benchmark filter. Above 1, the first
    // query is the faster.
    auto ratio = [&](const char* fast, const char* reference) {
        const auto f = reporter.rates.find(fast);
        const auto r = reporter.rates.find(reference);
        if (f == reporter.rates.end() || r == reporter.rates.end())
            return;
        std::printf("%-14s %12.0f queries/s, every triangle %10.0f queries/s, ratio %.1f\n", fast, f->second, r->second,
                    f->second / r->second);
    };
    std::printf("\nterrain %d x %d samples, %zu triangles\n", size, size, terrain().positions.size() / 3);
    ratio("BM_Height", "BM_HeightEveryTriangle");
    ratio("BM_PointerRay", "BM_PointerRayEveryTriangle");
    benchmark::Shutdown();
    return 0;
}
