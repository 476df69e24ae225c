// Cached get_resource look-ups against the limit: a plain std::unordered_map
// look-up of the same keys, in the same shuffled order on both sides (keys in
// sorted order would walk an ordered map's nodes in memory order). Prints
// the ratio after the runs as "<name>: <ratio>x" with its target.
#include "resource/ResourceFactory.h"

#include "OrvFS/FileSystemInterface.h"

#include "RatioReporter.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdio>
#include <map>
#include <memory>
#include <random>
#include <string>
#include <unordered_map>
#include <vector>

namespace {

using namespace OrvEngine;

constexpr int key_count = 10000;

class ThingLoader : public ResourceLoader {
public:
    std::shared_ptr<Resource> load(OrvFS::File&, const ResourceOptions&) override { return nullptr; }
    std::shared_ptr<Resource> load_by_name(const ResourceOptions&) override { return std::make_shared<Resource>(); }
};

// Keys shaped like the game's: a path-like name and a type.
std::vector<std::string> make_keys() {
    std::vector<std::string> keys;
    keys.reserve(key_count);
    char buffer[64];
    for (int i = 0; i < key_count; ++i) {
        std::snprintf(buffer, sizeof(buffer), "textures/units/unit_%05d@Thing", i);
        keys.emplace_back(buffer);
    }
    std::shuffle(keys.begin(), keys.end(), std::mt19937(20261215));
    return keys;
}

struct Setup {
    std::vector<std::string> keys = make_keys();
    std::shared_ptr<OrvFS::FileSystemInterface> fs = std::make_shared<OrvFS::FileSystemInterface>();
    ResourceFactory factory{fs};
    std::unordered_map<std::string, Resource*> plain;

    Setup() {
        factory.add_loader("Thing", false, std::make_shared<ThingLoader>());
        for (const std::string& key : keys)
            plain.emplace(key, factory.get_resource(key));
    }
};

Setup& setup() {
    static Setup instance;
    return instance;
}

void BM_FactoryCachedLookup(benchmark::State& state) {
    Setup& s = setup();
    for (auto _ : state) {
        for (const std::string& key : s.keys)
            benchmark::DoNotOptimize(s.factory.get_resource(key));
    }
    state.SetItemsProcessed(state.iterations() * key_count);
}
BENCHMARK(BM_FactoryCachedLookup);

void BM_UnorderedMapLookup(benchmark::State& state) {
    Setup& s = setup();
    for (auto _ : state) {
        for (const std::string& key : s.keys)
            benchmark::DoNotOptimize(s.plain.find(key)->second);
    }
    state.SetItemsProcessed(state.iterations() * key_count);
}
BENCHMARK(BM_UnorderedMapLookup);

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    OrvBench::RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    reporter.print("cached get_resource / unordered_map, 10000 shuffled keys", "BM_FactoryCachedLookup",
                   "BM_UnorderedMapLookup", "<= 1.5x");
    benchmark::Shutdown();
    return 0;
}
