#include "StartupFakes.h"

#include "NullRenderer.h"

#include <cstdio>
#include <string>

namespace StartupTest {

// Created on first use and kept until the program ends, so the fakes can reach it at any time and
// recorded calls remain readable after the objects that made them are gone.
Probe& probe() {
    static Probe instance;
    return instance;
}

// Assigns over the one instance instead of replacing it: references to it stay valid, while all
// recorded calls are dropped and the answers return to their defaults.
void reset_probe() { probe() = Probe(); }

// Gives the mounts in call order without the six characters of "mount:". For example
// "mount:a|b|1=ok" becomes "a|b|1=ok"; failed mounts are included and end in "=no".
std::vector<std::string> Probe::mounts() const {
    std::vector<std::string> result;
    for (const std::string& call : fs_calls)
        if (call.rfind("mount:", 0) == 0)
            result.push_back(call.substr(6));
    return result;
}

// Counts by the start of the line, so "resize" also matches "resize:800x600", and a prefix that
// begins several call names counts them together. An empty prefix counts every call.
int Probe::count(const std::vector<std::string>& calls, const std::string& prefix) const {
    int n = 0;
    // rfind() with position 0 can match only at the very start, which makes it a test for a
    // prefix.
    for (const std::string& call : calls)
        if (call.rfind(prefix, 0) == 0)
            ++n;
    return n;
}

namespace {

// Building a std::string from a null pointer is undefined, so null arguments are recorded as empty
// text.
std::string text(const char* value) { return value ? value : ""; }

// Holds no state of its own: whether it is open, its flags and the mouse position are read from
// the Probe at each call, so a test can change them while the window is in use.
class FakeWindow final : public OrvWindow::WindowConnector {
public:
    int get_width() override { return 800; }
    int get_height() override { return 600; }
    // Any address that is not null will do; the object's own lets the fake renderer record that it
    // was given a window.
    void get_handle(void** handle) override { *handle = this; }
    void set_title(const char* title) override { record("set_title:" + text(title)); }
    void set_mode(int width, int height, int screen_width, int screen_height, bool fullscreen) override {
        // Large enough for four integers of 11 characters each: with the name, the commas and the
        // flag that makes 58 characters and the terminator.
        char line[96];
        std::snprintf(line, sizeof line, "set_mode:%d,%d,%d,%d,%d", width, height, screen_width, screen_height,
                      fullscreen ? 1 : 0);
        record(line);
    }
    void set_borderless(int borderless) override { record("set_borderless:" + std::to_string(borderless)); }
    void show() override { record("show"); }
    void set_enabled(int enabled) override { record("set_enabled:" + std::to_string(enabled)); }
    // Also clears the flag that is_open() returns, so code that runs while the window is open sees
    // the close at its next check.
    void close() override {
        record("close");
        probe().window_open = false;
    }
    void resize(int, int, int, int, bool) override { record("resize"); }
    void set_cursor_mode(int mode) override { record("set_cursor_mode:" + std::to_string(mode)); }
    void copy_to_clipboard(const char* value) override { record("copy_to_clipboard:" + text(value)); }
    bool is_open() override { return probe().window_open; }
    void pump_messages() override { record("pump_messages"); }
    // Returns at once and records nothing, so a loop that waits for messages does not hold up a
    // test.
    void wait_messages(int) override {}
    // Writes through both pointers without a check, so the caller must pass two valid ones.
    void get_mouse_position(float* x, float* y) override {
        *x = probe().mouse_x;
        *y = probe().mouse_y;
    }
    bool enable_opengl() override { return true; }  // as a window of a driver with OpenGL
    int get_flags() override { return probe().window_flags; }

private:
    static void record(const std::string& call) { probe().window_calls.push_back(call); }
};

class FakeRenderer final : public OrvTestSupport::NullRenderer {
public:
    // Records "initialize:window" only when there is a description and its handle is set,
    // otherwise "initialize:none". The result comes from the Probe, which lets a test play a
    // renderer that fails to start.
    bool initialize(const OrvRenderer::WindowDescription* window) override {
        record(std::string("initialize:") + (window && window->handle ? "window" : "none"));
        return probe().renderer_initializes;
    }
    // The call is recorded before the answer is given, so a resize that the Probe refuses is
    // listed as well, as "resize:800x600" for example.
    bool resize(int width, int height) override {
        record("resize:" + std::to_string(width) + "x" + std::to_string(height));
        return probe().renderer_resizes;
    }
    void begin_frame() override { record("begin_frame"); }
    int present() override {
        record("present");
        return 0;
    }
    int get_width() override { return 800; }
    int get_height() override { return 600; }
    // From here on the requests for textures, meshes and other renderers give null, so code run
    // against this fake has to get by without them.
    OrvRenderer::TextureConnector* get_depth_map() override { return nullptr; }
    OrvRenderer::TextureConnector* set_depth_texture(OrvRenderer::TextureConnector*) override { return nullptr; }
    OrvRenderer::TextureConnector* create_texture() override { return nullptr; }
    OrvRenderer::TextureConnector* load_texture(const void*, unsigned, const char*) override { return nullptr; }
    bool save_texture(OrvRenderer::TextureConnector*, const char*, const char*) override { return false; }
    OrvRenderer::MeshConnector* create_mesh() override { return nullptr; }
    OrvRenderer::IntermediateRendererConnector* get_intermediate_renderer() override { return nullptr; }
    OrvRenderer::MeshRendererConnector* get_mesh_renderer() override { return nullptr; }
    // A null target is ignored; otherwise all the figures are reset, so the caller does not read
    // leftovers.
    void get_statistics(OrvRenderer::Statistics* out) override {
        if (out)
            *out = OrvRenderer::Statistics{};
    }
    void reload_shader(const char* name) override { record("reload_shader:" + text(name)); }

private:
    static void record(const std::string& call) { probe().renderer_calls.push_back(call); }
};

// The real file system, with the calls that shape the tree recorded.
class RecordingFileSystem final : public OrvFS::FileSystemConnector {
public:
    // Does not take ownership: the wrapped object is destroyed by the library's release function
    // and not by this class.
    explicit RecordingFileSystem(OrvFS::FileSystemConnector* real_) : real(real_) {}
    // Public because the release function has to reach it to destroy it.
    OrvFS::FileSystemConnector* const real;

    // Only calls that come through this wrapper are recorded. When the real file system calls one
    // of its own methods, such as a mount during this call, no line appears for it.
    void initialize() override {
        record("initialize");
        real->initialize();
    }
    void update_cache() override { real->update_cache(); }
    void check_modified() override { real->check_modified(); }
    void clear() override { real->clear(); }
    // The line holds the two paths but not the result, so a refused file looks the same in the
    // record as an added one.
    bool add_file(const char* real_path, const char* virtual_directory) override {
        const bool ok = real->add_file(real_path, virtual_directory);
        record("add_file:" + text(real_path) + "|" + text(virtual_directory));
        return ok;
    }
    bool add_temp_file(const char* real_path) override { return real->add_temp_file(real_path); }
    void remove_files(const char* value, bool keep) override { real->remove_files(value, keep); }
    const char* get_last_added_name() override { return real->get_last_added_name(); }
    // Recorded after the real call because the line ends with its result: source "a" on target "b"
    // without force gives "mount:a|b|0=ok" or "mount:a|b|0=no".
    bool mount(const char* source, const char* target, bool force) override {
        const bool ok = real->mount(source, target, force);
        record("mount:" + text(source) + "|" + text(target) + "|" + (force ? "1" : "0") + (ok ? "=ok" : "=no"));
        return ok;
    }
    bool mount_package_from_memory(const void* data, std::uint32_t size, const char* name,
                                   const char* target) override {
        return real->mount_package_from_memory(data, size, name, target);
    }
    bool exists(const char* path) override { return real->exists(path); }
    void reserved() override { real->reserved(); }
    // The real file system enters itself as the file's owner. It is replaced by this wrapper so
    // that later calls made through the owner, such as close_file(), pass through here and are
    // recorded. An owner that is anything else is left alone.
    void open(OrvFS::File& file, const char* path, bool stream) override {
        real->open(file, path, stream);
        if (file.owner == real)
            file.owner = this;
    }
    // Unlike in open(), the owner stays as the real file system set it, so calls made through it
    // do not pass this wrapper. The same goes for open_in_mount().
    void open_for_write(OrvFS::File& file, const char* directory, const char* name, bool untranslated) override {
        real->open_for_write(file, directory, name, untranslated);
    }
    void open_in_mount(OrvFS::File& file, const char* mount_text, const char* name) override {
        real->open_in_mount(file, mount_text, name);
    }
    bool write_real_file(const char* real_path, const void* data, std::uint32_t size) override {
        return real->write_real_file(real_path, data, size);
    }
    void list_files(const char* directory, const char* filter, OrvFS::FileVisitor visitor, void* user) override {
        real->list_files(directory, filter, visitor, user);
    }
    void list_mount_files(const char* filter, OrvFS::FileVisitor visitor, void* user) override {
        real->list_mount_files(filter, visitor, user);
    }
    void print_memory_footprint() override { real->print_memory_footprint(); }
    void save_package(const char* package_path, const char* unused, const char* mount_key,
                      const char* extension) override {
        real->save_package(package_path, unused, mount_key, extension);
    }
    void get_package_bytes(std::ostream& out, const char* unused, const char* source, const char* extension) override {
        real->get_package_bytes(out, unused, source, extension);
    }
    const char* get_file_name(std::uint32_t hash) override { return real->get_file_name(hash); }
    const char* get_file_path(std::uint32_t hash) override { return real->get_file_path(hash); }
    const char* get_file_directory(std::uint32_t hash) override { return real->get_file_directory(hash); }
    const char* get_file_real_path(std::uint32_t hash) override { return real->get_file_real_path(hash); }
    std::uint32_t write_open_file(std::uint32_t hash, const void* data, std::uint32_t size) override {
        return real->write_open_file(hash, data, size);
    }
    // The path is looked up and copied into the record before the real close, while the hash still
    // refers to an open file.
    void close_file(std::uint32_t hash, const void* data) override {
        record("close_file:" + text(real->get_file_path(hash)));
        real->close_file(hash, data);
    }
    void keep_memory(const void* data) override { real->keep_memory(data); }
    const char* resolve_texture_name(const char* reference, const char* name) override {
        return real->resolve_texture_name(reference, name);
    }
    const char* get_file_package(std::uint32_t hash) override { return real->get_file_package(hash); }
    const char* get_mount_error() override { return real->get_mount_error(); }
    bool read(OrvFS::File& file) override { return real->read(file); }
    const char* resolve_2048(const char* path) override { return real->resolve_2048(path); }
    void set_alternate_path(const char* path, const char* name) override { real->set_alternate_path(path, name); }
    void set_entry_limits(std::uint32_t local_bytes, std::uint32_t received_bytes) override {
        real->set_entry_limits(local_bytes, received_bytes);
    }
    bool save_file(const char* directory, const char* name, const void* data, std::uint32_t size) override {
        return real->save_file(directory, name, data, size);
    }
    bool save_in_mount(const char* mount_text, const char* path, const void* data, std::uint32_t size) override {
        return real->save_in_mount(mount_text, path, data, size);
    }

private:
    static void record(const std::string& call) { probe().fs_calls.push_back(call); }
};

}  // namespace

// Both functions are set together because they belong together: release relies on every connector
// having come from this make.
OrvFS::FileSystemLibrary recorded_file_system() {
    OrvFS::FileSystemLibrary library;
    // The wrapper is made only if there is something to wrap; a null from new_filesystem() is
    // passed on as null, so the caller sees the failure.
    library.make = [](OrvFS::FileSystemCallbacks* callbacks) -> OrvFS::FileSystemConnector* {
        OrvFS::FileSystemConnector* connector = new_filesystem(callbacks);
        return connector ? new RecordingFileSystem(connector) : nullptr;
    };
    library.release = [](OrvFS::FileSystemConnector* connector) {
        // Valid because make hands out no other type. A null connector stays null through the cast
        // and is caught by the next check.
        auto* recording = static_cast<RecordingFileSystem*>(connector);
        if (!recording)
            return;
        // Has to come before the wrapper is deleted, since the pointer is read from it. What
        // new_filesystem() made goes back to delete_filesystem() and not to a plain delete.
        delete_filesystem(recording->real);
        delete recording;
    };
    return library;
}

// Fakes only the renderer. The file system does its real work, so packages and scripts written to
// disk by a test are really mounted and read.
OrvEngine::EngineParts fake_parts() {
    OrvEngine::EngineParts parts;
    // The callbacks are ignored, so this renderer never calls back into the engine. Each call
    // makes a new object, but all of them record into the same list.
    parts.renderer_library.make = [](OrvRenderer::RendererCallbacks*) -> OrvRenderer::RendererConnector* {
        return new FakeRenderer();
    };
    // The cast back to the concrete class matches the new in make, so the delete does not depend
    // on how the interface declares its destructor.
    parts.renderer_library.release = [](OrvRenderer::RendererConnector* connector) {
        delete static_cast<FakeRenderer*>(connector);
    };
    parts.file_system_library = recorded_file_system();
    return parts;
}

OrvWindow::WindowLibrary fake_window_library() {
    // Both members given: the default pair names the window library's exports,
    // which the server's tests (sharing this file) do not link.
    return OrvWindow::WindowLibrary{
        [](OrvWindow::WindowCallbacks*) -> OrvWindow::WindowConnector* {
            // Counted at creation, so a test can show that no window was made at all, which a list
            // of window calls could not prove.
            ++probe().windows_made;
            return new FakeWindow();
        },
        [](OrvWindow::WindowConnector* connector) { delete static_cast<FakeWindow*>(connector); }};
}

}  // namespace StartupTest
