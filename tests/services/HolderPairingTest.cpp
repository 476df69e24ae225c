// The three holders against stand-in exports: each factory gets the right
// callbacks, each delete export exactly the connector its factory returned,
// once, and a factory that gives nothing ends the process with code 1.
#include "OrvAudio/AudioSystemInterface.h"
#include "OrvRenderer/RendererInterface.h"
#include "OrvWindow/WindowInterface.h"
#include "ReportCapture.h"

#include <gtest/gtest.h>

#include <unistd.h>
#include <memory>
#include <vector>

namespace {

struct Calls {
    std::vector<const void*> created_with;  // callbacks given to the factory
    std::vector<const void*> returned;      // connectors handed out
    std::vector<const void*> deleted;       // connectors given back
    bool fail = false;
    // Makes new_renderer call back into the holder before it returns a connector.
    bool read_during_factory = false;
    // Starts as true, so a false afterwards shows that the callback ran and answered.
    bool read_result = true;
};

Calls g_window, g_renderer, g_audio;
// Connectors are only compared, never called, so distinct addresses do.
char g_tokens[64];
// The counter wraps at 64: hand-outs 0 and 64 share an address, so connectors compared with each
// other must come from fewer hand-outs than that. reset() leaves it running.
int g_next_token = 0;

// Notes the callbacks before looking at the fail flag, so a failed call still appears in
// created_with but adds nothing to returned.
template <typename Connector>
Connector* hand_out(Calls& calls, const void* callbacks) {
    calls.created_with.push_back(callbacks);
    if (calls.fail)
        return nullptr;
    auto* connector = reinterpret_cast<Connector*>(&g_tokens[g_next_token++ % 64]);
    calls.returned.push_back(connector);
    return connector;
}

// The records outlive a single test, so a test calls this first; fresh values also switch the fail
// and read flags back to their defaults.
void reset() { g_window = g_renderer = g_audio = Calls{}; }

}  // namespace

// The exports stand outside the unnamed namespace because the holders must be able to link to
// them.
OrvWindow::WindowConnector* new_window(OrvWindow::WindowCallbacks* callbacks) {
    return hand_out<OrvWindow::WindowConnector>(g_window, callbacks);
}
void delete_window(OrvWindow::WindowConnector* connector) { g_window.deleted.push_back(connector); }

OrvRenderer::RendererConnector* new_renderer(OrvRenderer::RendererCallbacks* callbacks) {
    // The read comes before the connector is handed out, at a moment when the holder is still
    // inside its constructor.
    if (g_renderer.read_during_factory) {
        OrvRenderer::FileBuffer out;
        g_renderer.read_result = callbacks->read_file("shaders/draw.vs", &out);
    }
    return hand_out<OrvRenderer::RendererConnector>(g_renderer, callbacks);
}
void delete_renderer(OrvRenderer::RendererConnector* connector) { g_renderer.deleted.push_back(connector); }

OrvAudio::AudioSystemConnector* new_audiosystem(OrvAudio::AudioSystemCallbacks* callbacks) {
    return hand_out<OrvAudio::AudioSystemConnector>(g_audio, callbacks);
}
void delete_audiosystem(OrvAudio::AudioSystemConnector* connector) { g_audio.deleted.push_back(connector); }

namespace {

// Does nothing on any event; the tests need only its address as the callbacks of a window.
struct Runner : OrvWindow::WindowCallbacks {
    void on_input(int, int) override {}
    void on_mouse_move(int, int) override {}
    void on_resize(int, int, bool) override {}
    void on_file_drop(const char*) override {}
    void on_focus(bool) override {}
    void on_window_message(std::uint32_t, std::uintptr_t, std::uint32_t, std::uint32_t) override {}
};

TEST(Holders, EachDeleteExportGetsExactlyTheConnectorItsFactoryReturned) {
    reset();
    Runner runner;
    const void* window_connector = nullptr;
    const void* renderer_connector = nullptr;
    const void* audio_connector = nullptr;
    const void* renderer_holder = nullptr;
    const void* audio_holder = nullptr;
    {
        auto window = std::make_shared<OrvWindow::WindowInterface>(&runner);
        auto renderer = std::make_shared<OrvRenderer::RendererInterface>();
        auto audio = std::make_shared<OrvAudio::AudioSystemInterface>();
        // Two shared pointers now own one renderer holder, yet its connector must go back a single
        // time, when the last of them ends.
        auto second_reference = renderer;
        window_connector = window->connector;
        renderer_connector = renderer->connector;
        audio_connector = audio->connector;
        // The cast to the callbacks base comes before the address is stored as void, since a base
        // part may lie at another address than the whole object and the factory was given the
        // base.
        renderer_holder = static_cast<OrvRenderer::RendererCallbacks*>(renderer.get());
        audio_holder = static_cast<OrvAudio::AudioSystemCallbacks*>(audio.get());
        // Nothing may be given back while the holders still live; the block's end destroys them.
        EXPECT_TRUE(g_window.deleted.empty());
        EXPECT_TRUE(g_renderer.deleted.empty());
        EXPECT_TRUE(g_audio.deleted.empty());
    }
    // The window is made with the runner's callbacks, the others with the
    // holder itself.
    EXPECT_EQ(g_window.created_with, (std::vector<const void*>{static_cast<OrvWindow::WindowCallbacks*>(&runner)}));
    EXPECT_EQ(g_renderer.created_with, (std::vector<const void*>{renderer_holder}));
    EXPECT_EQ(g_audio.created_with, (std::vector<const void*>{audio_holder}));
    EXPECT_EQ(g_window.deleted, (std::vector<const void*>{window_connector}));
    EXPECT_EQ(g_renderer.deleted, (std::vector<const void*>{renderer_connector}));
    EXPECT_EQ(g_audio.deleted, (std::vector<const void*>{audio_connector}));
    // Comparing whole lists catches a connector deleted twice, one never deleted and one passed to
    // the wrong library.
    EXPECT_EQ(g_window.returned, g_window.deleted);
    EXPECT_EQ(g_renderer.returned, g_renderer.deleted);
    EXPECT_EQ(g_audio.returned, g_audio.deleted);
}

TEST(Holders, ACallbackDuringTheFactoryReachesTheHoldersOwnBody) {
    reset();
    g_renderer.read_during_factory = true;
    { OrvRenderer::RendererInterface renderer; }
    // The flag began as true, so false means the holder's own read_file was reached during
    // construction and found no file.
    EXPECT_FALSE(g_renderer.read_result);
    EXPECT_EQ(g_renderer.deleted.size(), 1u);
}

TEST(Holders, WindowWithoutRunnerGetsNullCallbacks) {
    reset();
    { OrvWindow::WindowInterface window(nullptr); }
    // The list must hold one entry that is null, which differs from an empty list: the factory is
    // still called without a runner.
    EXPECT_EQ(g_window.created_with, (std::vector<const void*>{nullptr}));
    EXPECT_EQ(g_window.deleted.size(), 1u);
}

using HoldersDeathTest = ::testing::Test;

// Each statement runs in a child process, so the fail flag it sets never reaches this one. With
// the threadsafe style the child starts the test program anew, which is why the report sink and
// the records are set up inside the statement.
TEST_F(HoldersDeathTest, AFactoryThatGivesNothingEndsTheProcessWithCode1) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // Death tests match standard error; the reports go there for the check.
    EXPECT_EXIT(
        {
            OrvTestSupport::report_to_standard_error();
            reset();
            g_renderer.fail = true;
            OrvRenderer::RendererInterface renderer;
        },
        ::testing::ExitedWithCode(1), "OrvRenderer: new_renderer failed");
    EXPECT_EXIT(
        {
            OrvTestSupport::report_to_standard_error();
            reset();
            g_audio.fail = true;
            OrvAudio::AudioSystemInterface audio;
        },
        ::testing::ExitedWithCode(1), "OrvAudio: new_audiosystem failed");
    EXPECT_EXIT(
        {
            OrvTestSupport::report_to_standard_error();
            reset();
            g_window.fail = true;
            OrvWindow::WindowInterface window(nullptr);
        },
        ::testing::ExitedWithCode(1), "OrvWindow: new_window failed");
}

}  // namespace
