/*
 * Builds fonts from file bytes, either on the calling thread or through a pool task. Both ways go
 * through FontBuild: run loads the font in the builder and requests its atlas texture, and fill
 * hands the results to the Font, which then has to give them back. The builder and its mutex are
 * held by shared pointers, so builds under way and finished fonts can still use them once the
 * loader is gone. In the asynchronous case one capture carries the state from the worker to the
 * completion.
 */
#include "resource/FontLoader.h"

#include "core/ThreadPool.h"
#include "resource/Font.h"
#include "resource/ResourceFactory.h"
#include "resource/Texture.h"

#include "OrvFS/FileSystemInterface.h"
#include "OrvFont/BuilderInterface.h"
#include "OrvRenderer/TextureConnector.h"
#include "os/Report.h"

#include <cstdint>

namespace OrvEngine {

namespace {

// What one build needs, whichever thread runs it.
struct FontBuild {
    ResourceFactory* factory = nullptr;
    std::shared_ptr<OrvFont::BuilderInterface> builder;
    std::shared_ptr<std::mutex> mutex;
    std::string language;  // a copy: the main thread may change the loader's meanwhile

    void* handle = nullptr;
    Resource* atlas = nullptr;

    // Takes the mutex itself, so it must not be called with the mutex held; run calls it after its
    // guarded block has ended. Clearing the handle makes a second call do nothing.
    void release_handle() {
        if (handle == nullptr)
            return;
        std::lock_guard guard(*mutex);
        builder->connector->release_font(handle);
        handle = nullptr;
    }

    // The builder's font and its atlas texture; on failure nothing is left
    // of either.
    bool run(const void* data, std::uint32_t size) {
        if (!builder->connector || data == nullptr)
            return false;
        const OrvFont::Atlas* record = nullptr;
        {
            std::lock_guard guard(*mutex);
            handle = builder->connector->load_font(data, size, language.c_str());
            if (handle != nullptr)
                record = builder->connector->get_atlas(handle);
        }
        // A font without atlas pixels counts as a failure. When load_font itself gave nothing, the
        // handle is null and the release does nothing.
        if (record == nullptr || record->pixels == nullptr) {
            release_handle();
            return false;
        }
        ResourceOptions options(0);
        options.width = record->width;
        options.height = record->height;
        options.pixels = record->pixels;
        // The handle's address, written in decimal, makes the key, so two fonts loaded at the same
        // time get different atlas keys.
        const std::string key = "font-family#" + std::to_string(reinterpret_cast<std::uintptr_t>(handle)) + "@Texture";
        auto* texture = dynamic_cast<Texture*>(factory->get_resource(key, options));
        if (texture == nullptr) {
            release_handle();
            return false;
        }
        if (texture->texture != nullptr)
            texture->texture->set_option(1);
        atlas = texture;
        return true;
    }

    // Hands the result to the font, which from now on gives it back.
    void fill(Font& font) const {
        // The font gets a plain builder pointer; the shared pointer inside release_handle is what
        // keeps it valid. The build still has its own copy of the handle, so it must not release
        // it after this.
        font.builder = builder.get();
        font.atlas = atlas;
        font.handle = handle;
        font.release_handle = [builder = builder, mutex = mutex](void* released) {
            std::lock_guard guard(*mutex);
            builder->connector->release_font(released);
        };
    }
};

// What the posted task carries. The file's bytes are kept in the file
// system's cache until the completion gives them back.
struct FontLoadCapture {
    std::shared_ptr<Font> font;
    std::shared_ptr<OrvFS::File> file;
    ResourceOptions options;
    FontBuild build;
    std::string name;
    bool built = false;
};

void report_failure(const std::string& name) { OrvOs::report("Failed to load font: " + name + "\n"); }

std::string name_of(ResourceFactory* factory, const OrvFS::File& file) {
    OrvFS::FileSystemInterface* file_system = factory ? factory->get_file_system() : nullptr;
    const char* name = file_system ? file_system->connector->get_file_name(file.hash) : nullptr;
    return name != nullptr ? std::string(name) : std::string();
}

}  // namespace

FontLoader::FontLoader()
    : builder(std::make_shared<OrvFont::BuilderInterface>()), mutex(std::make_shared<std::mutex>()) {}

FontLoader::~FontLoader() = default;

void FontLoader::set_language(const std::string& language_) {
    std::lock_guard guard(*mutex);
    language = language_;
}

// Shares the mutex with the builder calls, so it can wait for a font that is being loaded on a
// worker.
std::string FontLoader::get_language() const {
    std::lock_guard guard(*mutex);
    return language;
}

std::shared_ptr<Resource> FontLoader::load(OrvFS::File& file, const ResourceOptions&) {
    FontBuild build{factory, builder, mutex, get_language()};
    if (!build.run(file.data, file.size)) {
        report_failure(name_of(factory, file));
        return {};
    }
    auto font = std::make_shared<Font>();
    build.fill(*font);
    return font;
}

std::shared_ptr<Resource> FontLoader::load_async(OrvFS::File& file, const ResourceOptions& options) {
    auto capture = std::make_shared<FontLoadCapture>();
    capture->font = std::make_shared<Font>();
    // Looked up before the task is posted, so that a failure can be named after the file has been
    // given back.
    capture->name = name_of(factory, file);
    capture->file = hold_file(file);
    capture->options = options;
    capture->build = FontBuild{factory, builder, mutex, get_language()};
    ThreadPool::instance()->add_task(
        [capture] {
            const OrvFS::File* held = capture->file.get();
            capture->built = held != nullptr && capture->build.run(held->data, held->size);
            if (!capture->built)
                capture->font->state = ResourceState::Rejected;
        },
        [capture](const TaskResult&) {
            // The bytes are needed only by run, so the hold on the file ends before anything else,
            // whether the build worked or not.
            capture->file.reset();
            Font& font = *capture->font;
            if (!capture->built)
                report_failure(capture->name);
            if (font.unloaded) {
                // Freed while it was being built (a language change): what
                // the build made goes back at once.
                if (capture->built)
                    capture->build.factory->free_resource(capture->build.atlas);
                // Does nothing after a failed build, since run has already released the handle.
                capture->build.release_handle();
                return;
            }
            // The font is filled before finish_load is told of it. A failed build gets there too,
            // marked Rejected and without atlas or handle.
            if (capture->built)
                capture->build.fill(font);
            capture->build.factory->finish_load(&font);
        });
    return capture->font;
}

}  // namespace OrvEngine
