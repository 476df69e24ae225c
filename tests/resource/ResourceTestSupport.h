// Test loaders and a fixture with a real file system mounted on a temporary
// folder. The loaders keep the file's bytes as text; a text beginning with
// "reject" or "old" makes them report Rejected or Outdated, as a real loader
// does for a wrong banner or an old version.
#pragma once

#include "TempFolder.h"

#include "core/ThreadPool.h"
#include "resource/Resource.h"
#include "resource/ResourceFactory.h"
#include "resource/ResourceLoader.h"

#include "OrvFS/FileSystemInterface.h"

#include <gtest/gtest.h>

#include <stdlib.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace ResourceTests {

using namespace OrvEngine;

// Counts what happens to resources across a test.
struct Journal {
    std::atomic<int> destroyed{0};
    std::atomic<int> unloads{0};
};

class TestResource : public Resource {
public:
    explicit TestResource(std::shared_ptr<Journal> journal_) : journal(std::move(journal_)) {}
    ~TestResource() override {
        if (on_destroy)
            on_destroy();
        if (journal)
            ++journal->destroyed;
    }
    void unload() override {
        ++unload_count;
        if (journal)
            ++journal->unloads;
        if (on_unload)
            on_unload();
    }
    void on_loaded() override { ++loaded_count; }

    std::string content;  // the bytes the loader read
    std::string pending;  // written by a worker, taken over by the completion
    int unload_count = 0;
    int loaded_count = 0;
    int fill_count = 0;  // how many times a loader filled this object
    std::function<void()> on_unload;
    std::function<void()> on_destroy;
    std::shared_ptr<Journal> journal;
};

inline TestResource* as_test(Resource* resource) { return dynamic_cast<TestResource*>(resource); }

inline std::string bytes_of(const OrvFS::File& file) {
    return file.data != nullptr ? std::string(file.data, file.size) : std::string();
}

// The state a loader reports for the text it read.
inline ResourceState judge(const std::string& text) {
    if (text.rfind("reject", 0) == 0)
        return ResourceState::Rejected;
    if (text.rfind("old", 0) == 0)
        return ResourceState::Outdated;
    return ResourceState::Loading;
}

// Writes text as the file name beside the resource's file, through the file system.
inline bool write_beside(ResourceFactory* factory, const std::string& name, Resource* resource,
                         const std::string& text) {
    OrvFS::FileSystemInterface* fs = factory->get_file_system();
    OrvFS::File out = fs->open_for_write(resource->path, name, true);
    if (out.hash == 0)
        return false;
    fs->connector->write_open_file(out.hash, text.data(), static_cast<std::uint32_t>(text.size()));
    fs->connector->close_file(out.hash, nullptr);
    return true;
}

// A loader that hands back resources of its own, synchronously, or (when
// registered asynchronous) through a thread-pool task. Its reload always goes
// through the pool, as the texture loaders' does.
class TextLoader : public ResourceLoader {
public:
    explicit TextLoader(std::shared_ptr<Journal> journal_ = std::make_shared<Journal>())
        : journal(std::move(journal_)) {}

    std::shared_ptr<Resource> load(OrvFS::File& file, const ResourceOptions&) override {
        ++loads;
        if (fail_loads)
            return nullptr;
        auto resource = std::make_shared<TestResource>(journal);
        fill(*resource, bytes_of(file));
        return resource;
    }

    std::shared_ptr<Resource> load_by_name(const ResourceOptions& options) override {
        if (!makes_by_name)
            return nullptr;
        auto resource = std::make_shared<TestResource>(journal);
        resource->content = "made " + std::to_string(options.width) + "x" + std::to_string(options.height);
        return resource;
    }

    std::shared_ptr<Resource> load_async(OrvFS::File& file, const ResourceOptions&) override {
        ++async_loads;
        auto resource = std::make_shared<TestResource>(journal);
        post(resource, file);
        return resource;
    }

    bool reload(Resource* resource, OrvFS::File& file) override {
        auto* target = as_test(resource);
        if (target == nullptr)
            return false;
        ++reloads;
        if (synchronous_reload) {
            fill(*target, bytes_of(file));
            return true;
        }
        post(std::static_pointer_cast<TestResource>(target->shared_from_this()), file);
        return true;
    }

    bool save_converted(const std::string& path, Resource* resource) override {
        auto* source = as_test(resource);
        saved.push_back(path);
        return source != nullptr && write_beside(factory, path, resource, source->content);
    }

    static void fill(TestResource& resource, const std::string& text) {
        resource.content = text;
        ++resource.fill_count;
        const ResourceState verdict = judge(text);
        if (verdict != ResourceState::Loading)
            resource.state = verdict;
    }

    // Decodes on a worker, finishes on the main thread. The worker waits for
    // `gate` when one is set, so a test can hold it back.
    void post(const std::shared_ptr<TestResource>& resource, OrvFS::File& file) {
        std::shared_ptr<OrvFS::File> held = hold_file(file);
        std::shared_future<void> wait_for = gate;
        ResourceFactory* owner = factory;
        ThreadPool::instance()->add_task(
            [resource, held, wait_for] {
                if (wait_for.valid())
                    wait_for.wait();
                resource->pending = held ? bytes_of(*held) : std::string();
            },
            [resource, held, owner](const TaskResult&) {
                fill(*resource, resource->pending);
                owner->finish_load(resource.get());
            });
    }

    std::shared_ptr<Journal> journal;
    bool makes_by_name = false;
    bool fail_loads = false;
    bool synchronous_reload = false;
    std::shared_future<void> gate;
    int loads = 0;
    int async_loads = 0;
    int reloads = 0;
    std::vector<std::string> saved;
};

// A loader that fills resources the factory made first (a native format).
class FillLoader : public ResourceLoader {
public:
    explicit FillLoader(std::shared_ptr<Journal> journal_ = std::make_shared<Journal>())
        : journal(std::move(journal_)) {}

    bool creates_resource_first() const override { return true; }
    bool opens_as_stream() const override { return stream; }
    std::shared_ptr<Resource> create_resource() override {
        auto resource = std::make_shared<TestResource>(journal);
        created.push_back(resource.get());
        return resource;
    }
    std::shared_ptr<Resource> load(OrvFS::File&, const ResourceOptions&) override { return nullptr; }
    std::shared_ptr<Resource> load_by_name(const ResourceOptions&) override { return nullptr; }

    bool load_into(Resource* resource, OrvFS::File& file, const ResourceOptions&) override {
        ++fills;
        auto* target = as_test(resource);
        if (target == nullptr)
            return false;
        TextLoader::fill(*target, bytes_of(file));
        return judge(target->content) == ResourceState::Loading;
    }

    bool load_into_async(Resource* resource, OrvFS::File& file, const ResourceOptions&) override {
        ++async_fills;
        auto target = std::static_pointer_cast<TestResource>(resource->shared_from_this());
        std::shared_ptr<OrvFS::File> held = hold_file(file);
        ResourceFactory* owner = factory;
        ThreadPool::instance()->add_task(
            [target, held] {
                // A stream open leaves the reading to the worker.
                if (held && held->data == nullptr)
                    held->owner->read(*held);
                target->pending = held ? bytes_of(*held) : std::string();
            },
            [target, owner](const TaskResult&) {
                TextLoader::fill(*target, target->pending);
                owner->finish_load(target.get());
            });
        return true;
    }

    bool init_resource(Resource* resource, const ResourceOptions& options) override {
        if (fail_init)
            return false;
        auto* target = as_test(resource);
        target->content = "init " + std::to_string(options.width);
        return true;
    }

    bool save_converted(const std::string& path, Resource* resource) override {
        auto* source = as_test(resource);
        saved.push_back(path);
        return source != nullptr && write_beside(factory, path, resource, source->content);
    }

    std::shared_ptr<Journal> journal;
    bool stream = false;
    bool fail_init = false;
    int fills = 0;
    int async_fills = 0;
    std::vector<Resource*> created;
    std::vector<std::string> saved;
};

// Runs the pool's completions until `done` holds. The workers need no clock:
// each pass yields and the loop ends as soon as the condition is met.
inline bool pump_until(const std::function<bool()>& done, int passes = 200000) {
    for (int i = 0; i < passes; ++i) {
        ThreadPool::instance()->update();
        if (done())
            return true;
        std::this_thread::yield();
    }
    return done();
}

// Runs completions until every queued task, even one a worker is still
// running, has completed.
inline bool pump_until_idle() {
    return pump_until([] { return ThreadPool::instance()->outstanding_count() == 0; });
}

// Waits, without running completions, until some task's work has finished.
inline bool pump_until_finished(int passes = 200000) {
    for (int i = 0; i < passes; ++i) {
        if (ThreadPool::instance()->finished_count() > 0)
            return true;
        std::this_thread::yield();
    }
    return false;
}

class ResourceFactoryTest : public ::testing::Test {
protected:
    void SetUp() override {
        folder = OrvTestSupport::TempFolder("orv-resource-");
        ASSERT_TRUE(folder.made());
        root = folder.string();
        fs = std::make_shared<OrvFS::FileSystemInterface>();
        factory = std::make_unique<ResourceFactory>(fs);
        factory->set_log_sink([this](const std::string& line) { log_lines.push_back(line); });
    }

    void TearDown() override {
        // Completions still queued hold resources of this factory.
        pump_until_idle();
        factory.reset();
        fs.reset();
        folder.remove();
    }

    // Writes a file below the temporary folder and (re)mounts the folder.
    void write(const std::string& path, const std::string& text) {
        const std::filesystem::path real = std::filesystem::path(root) / path;
        std::filesystem::create_directories(real.parent_path());
        std::ofstream(real, std::ios::binary) << text;
        mount();
    }

    void mount() { ASSERT_TRUE(fs->connector->mount(root.c_str(), "", true)); }

    std::string read_disk(const std::string& path) const {
        std::ifstream in(std::filesystem::path(root) / path, std::ios::binary);
        std::ostringstream text;
        text << in.rdbuf();
        return text.str();
    }

    bool on_disk(const std::string& path) const { return std::filesystem::exists(std::filesystem::path(root) / path); }

    bool logged(const std::string& text) const {
        for (const std::string& line : log_lines)
            if (line.find(text) != std::string::npos)
                return true;
        return false;
    }

    OrvTestSupport::TempFolder folder;
    std::string root;
    std::shared_ptr<OrvFS::FileSystemInterface> fs;
    std::unique_ptr<ResourceFactory> factory;
    std::vector<std::string> log_lines;
    std::shared_ptr<Journal> journal = std::make_shared<Journal>();
};

}  // namespace ResourceTests
