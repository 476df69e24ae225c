// The factory's table of resources by key against std::map as the model: a
// long random mix of puts, insertions and removals over keys that share long
// prefixes, checked in full after every removal (removal shifts entries back
// along their runs, the part most likely to lose one), through several
// growths of the table.
#include "resource/ResourceTable.h"

#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <random>
#include <string>
#include <string_view>
#include <vector>

namespace {

using OrvEngine::Resource;
using OrvEngine::ResourceTable;

// Short keys stand in their slots, long ones apart: both kinds are mixed.
std::string key_of(int n) {
    return (n % 3 == 0 ? "textures/units/a_much_longer_folder_name/unit_" : "units/u") + std::to_string(n) + "@Texture";
}

void expect_same(const ResourceTable& table, const std::map<std::string, std::shared_ptr<Resource>>& model,
                 int key_count) {
    ASSERT_EQ(table.size(), model.size());
    for (int n = 0; n < key_count; ++n) {
        const auto it = model.find(key_of(n));
        const Resource* expected = it == model.end() ? nullptr : it->second.get();
        ASSERT_EQ(table.find(key_of(n)), expected) << key_of(n);
    }
    std::size_t walked = 0;
    table.for_each([&](std::string_view key, const std::shared_ptr<Resource>& resource) {
        ++walked;
        const auto it = model.find(std::string(key));
        ASSERT_NE(it, model.end()) << key;
        EXPECT_EQ(resource, it->second) << key;
    });
    EXPECT_EQ(walked, model.size());
}

TEST(ResourceTable, AgreesWithAnOrderedMapThroughPutsInsertionsRemovalsAndGrowth) {
    constexpr int key_count = 600;
    std::vector<std::shared_ptr<Resource>> resources;
    for (int i = 0; i < 40; ++i)
        resources.push_back(std::make_shared<Resource>());
    ResourceTable table;
    std::map<std::string, std::shared_ptr<Resource>> model;
    std::mt19937 random(7);
    for (int round = 0; round < 6000; ++round) {
        const std::string key = key_of(static_cast<int>(random() % key_count));
        const std::shared_ptr<Resource>& resource = resources[random() % resources.size()];
        switch (random() % 4) {
            case 0: {
                const auto it = model.find(key);
                const std::shared_ptr<Resource> before = it == model.end() ? nullptr : it->second;
                EXPECT_EQ(table.assign(key, resource), before) << key;
                model[key] = resource;
                break;
            }
            case 1:
                EXPECT_EQ(table.insert(key, resource), model.emplace(key, resource).second) << key;
                break;
            case 2:
                // Removals are rarer than additions, so the table fills and grows.
                if (round % 3 == 0) {
                    std::vector<std::shared_ptr<Resource>> taken;
                    table.take_all(resource.get(), taken);
                    std::size_t expected = 0;
                    for (auto it = model.begin(); it != model.end();) {
                        if (it->second == resource) {
                            ++expected;
                            it = model.erase(it);
                        } else
                            ++it;
                    }
                    EXPECT_EQ(taken.size(), expected);
                    for (const std::shared_ptr<Resource>& entry : taken)
                        EXPECT_EQ(entry, resource);
                    expect_same(table, model, key_count);
                }
                break;
            default:
                EXPECT_EQ(table.find_shared(key), model.count(key) ? model[key] : nullptr) << key;
                break;
        }
    }
    expect_same(table, model, key_count);
    EXPECT_GT(model.size(), 96u);  // more than 128 slots hold: grown four times

    ResourceTable other;
    other.swap(table);
    EXPECT_EQ(table.size(), 0u);
    EXPECT_EQ(table.find(model.begin()->first), nullptr);
    expect_same(other, model, key_count);
}

// Entries taken out are handed over, not released: the last reference stays
// with the caller.
TEST(ResourceTable, TakenEntriesKeepTheirResourceAlive) {
    ResourceTable table;
    std::weak_ptr<Resource> watch;
    {
        auto resource = std::make_shared<Resource>();
        watch = resource;
        table.assign("a.png", resource);
        table.insert("a.dds", resource);
    }
    std::vector<std::shared_ptr<Resource>> taken;
    table.take_all(watch.lock().get(), taken);
    EXPECT_EQ(table.size(), 0u);
    ASSERT_EQ(taken.size(), 2u);
    EXPECT_FALSE(watch.expired());
    taken.clear();
    EXPECT_TRUE(watch.expired());
}

}  // namespace
