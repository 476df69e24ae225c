/*
 * Drives a real window through its connector or through events pushed into SDL's queue, then
 * compares what the owner recorded after pump_messages. WindowTest opens the window, pumps the
 * events of its creation and clears the recorder, so a test starts with empty lists. Inputs are
 * pairs of code and state: 1 for down, 0 for up and 4 for a typed character. VideoDriverTest
 * instead leaves opening to the test, which first chooses another SDL video driver.
 */
#include "WindowFixture.h"

#include "OrvWindow/WindowInterface.h"
#include "ReportCapture.h"

namespace {

using Input = Recorder::Input;
using Inputs = std::vector<Input>;

class WindowTest : public WindowFixture {
protected:
    void SetUp() override {
        WindowFixture::SetUp();
        ASSERT_NE(open_window(&owner), nullptr);
        window->pump_messages();  // events of the window's own creation
        // Assigned in place, so the address the window was given stays valid while the lists are
        // emptied. The owner is a member because it has to outlive the window, which TearDown
        // deletes before members are destroyed.
        owner = Recorder{};
    }
    Recorder owner;
};

TEST_F(WindowTest, KeysArriveAsVirtualKeysWithRepeatsAndControlCharacters) {
    push_key(SDL_KEYDOWN, SDLK_a, SDL_SCANCODE_A);
    // The last argument marks a repeat from a held key. It arrives as one more press, with nothing
    // to tell it from the first.
    push_key(SDL_KEYDOWN, SDLK_a, SDL_SCANCODE_A, 1);
    push_key(SDL_KEYUP, SDLK_a, SDL_SCANCODE_A);
    push_key(SDL_KEYDOWN, SDLK_F10, SDL_SCANCODE_F10);
    push_key(SDL_KEYUP, SDLK_F10, SDL_SCANCODE_F10);
    push_key(SDL_KEYDOWN, SDLK_BACKSPACE, SDL_SCANCODE_BACKSPACE);
    push_key(SDL_KEYDOWN, SDLK_RETURN, SDL_SCANCODE_RETURN);
    push_key(SDL_KEYUP, SDLK_RETURN, SDL_SCANCODE_RETURN);
    push_key(SDL_KEYDOWN, SDLK_UNKNOWN, SDL_SCANCODE_AGAIN);  // no virtual key: nothing
    window->pump_messages();
    // Letters use their upper-case code, 0x41 for the A key. Backspace and Return give a press
    // followed directly by a character, {8, 4} and {13, 4}. The A key gives no character here,
    // because printable text comes from SDL_TEXTINPUT, and F10 gives none either.
    EXPECT_EQ(
        owner.inputs,
        (Inputs{
            {0x41, 1}, {0x41, 1}, {0x41, 0}, {0x79, 1}, {0x79, 0}, {0x08, 1}, {8, 4}, {0x0D, 1}, {13, 4}, {0x0D, 0}}));
}

TEST_F(WindowTest, TypedTextArrivesAsOneCharacterPerCodePoint) {
    SDL_Event e{};
    e.type = SDL_TEXTINPUT;
    e.text.windowID = window_id();
    // Six bytes of UTF-8 holding three code points of one, two and three bytes. C3 A9 gives 3 * 64
    // + 41 = 233, which is 0xE9, and the last three bytes give 0x20AC.
    SDL_strlcpy(e.text.text, "a\xC3\xA9\xE2\x82\xAC", sizeof(e.text.text));
    ASSERT_EQ(SDL_PushEvent(&e), 1);
    window->pump_messages();
    EXPECT_EQ(owner.inputs, (Inputs{{'a', 4}, {0xE9, 4}, {0x20AC, 4}}));
}

TEST_F(WindowTest, MouseButtonsAndWheelStepsUseTheMouseCodes) {
    const Uint8 buttons[] = {SDL_BUTTON_LEFT, SDL_BUTTON_RIGHT, SDL_BUTTON_MIDDLE};
    for (Uint8 button : buttons) {
        // A button goes down and up before the next one starts, which fixes the order of the first
        // six expected inputs.
        for (Uint32 type : {SDL_MOUSEBUTTONDOWN, SDL_MOUSEBUTTONUP}) {
            SDL_Event e{};
            e.type = type;
            e.button.windowID = window_id();
            e.button.button = button;
            e.button.x = 10;
            e.button.y = 20;
            ASSERT_EQ(SDL_PushEvent(&e), 1);
        }
    }
    struct Wheel {
        int y;
        Uint32 direction;
    };
    for (Wheel w : {Wheel{1, SDL_MOUSEWHEEL_NORMAL}, Wheel{-2, SDL_MOUSEWHEEL_NORMAL}, Wheel{1, SDL_MOUSEWHEEL_FLIPPED},
                    Wheel{0, SDL_MOUSEWHEEL_NORMAL}}) {
        SDL_Event e{};
        e.type = SDL_MOUSEWHEEL;
        e.wheel.windowID = window_id();
        e.wheel.y = w.y;
        e.wheel.direction = w.direction;
        ASSERT_EQ(SDL_PushEvent(&e), 1);
    }
    window->pump_messages();
    // The wheel gives 611 for up and 612 for down, as a press with no release. A step of -2 is
    // still one input, a flipped 1 counts as down, and 0 gives nothing, so four wheel events leave
    // three entries.
    EXPECT_EQ(owner.inputs,
              (Inputs{{600, 1}, {600, 0}, {601, 1}, {601, 0}, {602, 1}, {602, 0}, {611, 1}, {612, 1}, {612, 1}}));
}

TEST_F(WindowTest, PointerPositionInNormalisedDeviceUnits) {
    window->set_mode(800, 600, 0, 0, false);
    ASSERT_EQ(window->get_width(), 800);
    ASSERT_EQ(window->get_height(), 600);
    struct Case {
        int x, y;
        float nx, ny;
    };
    // The window's centre is the origin, x grows to the right and y upwards: nx = 2x / width - 1
    // and ny = 1 - 2y / height. For (200, 450) in 800 by 600 that is 400 / 800 - 1 = -0.5 and 1 -
    // 900 / 600 = -0.5.
    for (Case c : {Case{400, 300, 0.0f, 0.0f}, Case{0, 0, -1.0f, 1.0f}, Case{800, 600, 1.0f, -1.0f},
                   Case{200, 450, -0.5f, -0.5f}}) {
        SDL_Event e{};
        e.type = SDL_MOUSEMOTION;
        e.motion.windowID = window_id();
        e.motion.x = c.x;
        e.motion.y = c.y;
        ASSERT_EQ(SDL_PushEvent(&e), 1);
        window->pump_messages();
        // 9 lies outside the range -1 to 1, so an output that isn't written fails the comparison.
        float x = 9, y = 9;
        window->get_mouse_position(&x, &y);
        EXPECT_FLOAT_EQ(x, c.nx) << c.x << "," << c.y;
        EXPECT_FLOAT_EQ(y, c.ny) << c.x << "," << c.y;
        ASSERT_FALSE(owner.moves.empty());
        // The owner gets the position in pixels, while get_mouse_position gives the normalised
        // one.
        EXPECT_EQ(owner.moves.back(), std::make_pair(c.x, c.y));
    }
    // Both outputs may be null; the test passes here if the call returns.
    window->get_mouse_position(nullptr, nullptr);
}

TEST_F(WindowTest, ResizeFocusAndDroppedFiles) {
    push_window_event(SDL_WINDOWEVENT_SIZE_CHANGED, 1024, 768);
    push_window_event(SDL_WINDOWEVENT_SIZE_CHANGED, 1024, 768);  // unchanged: not reported again
    push_window_event(SDL_WINDOWEVENT_SIZE_CHANGED, 0, 0);       // minimised: no size to draw at
    push_window_event(SDL_WINDOWEVENT_FOCUS_LOST);
    push_window_event(SDL_WINDOWEVENT_FOCUS_GAINED);
    SDL_Event drop{};
    drop.type = SDL_DROPFILE;
    drop.drop.windowID = window_id();
    // SDL gives the receiver of a drop event ownership of this string, to be released with
    // SDL_free. It therefore has to come from SDL's allocator and can't be a literal.
    drop.drop.file = SDL_strdup("/tmp/campaign.orvum.package");
    ASSERT_EQ(SDL_PushEvent(&drop), 1);
    window->pump_messages();
    // Three size events leave one entry, since the repeated size and the empty one are held back.
    EXPECT_EQ(owner.resizes, (std::vector<Recorder::Resize>{{1024, 768, false}}));
    EXPECT_EQ(owner.focus, (std::vector<bool>{false, true}));
    EXPECT_EQ(owner.drops, (std::vector<std::string>{"/tmp/campaign.orvum.package"}));
    EXPECT_TRUE(owner.inputs.empty());
}

TEST_F(WindowTest, ModeChangesAreReportedAsResizes) {
    window->set_mode(640, 480, 0, 0, false);
    window->pump_messages();
    // A size set through the connector reaches the owner by the same callback as one set from
    // outside, and once.
    EXPECT_EQ(owner.resizes, (std::vector<Recorder::Resize>{{640, 480, false}}));
}

// A shown window hears its size once, as a window system tells a newly
// shown window: the renderer then takes the whole client area.
TEST_F(WindowTest, AShownWindowReportsItsSizeOnceAtTheNextPump) {
    window->set_mode(640, 360, 0, 0, false);
    window->pump_messages();
    // Forgets the report of set_mode, so that what follows comes from show alone.
    owner.resizes.clear();
    window->show();
    // show calls nothing itself; the report waits for the next pump, and the second pump below
    // must not repeat it.
    EXPECT_TRUE(owner.resizes.empty());
    window->pump_messages();
    EXPECT_EQ(owner.resizes, (std::vector<Recorder::Resize>{{640, 360, false}}));
    window->pump_messages();
    EXPECT_EQ(owner.resizes.size(), 1u);
}

TEST_F(WindowTest, DisabledWindowIgnoresInput) {
    EXPECT_NE(window->get_flags() & OrvWindow::WINDOW_ENABLED, 0);
    window->set_enabled(0);
    EXPECT_EQ(window->get_flags() & OrvWindow::WINDOW_ENABLED, 0);
    // Pumped while the window is disabled, this press is lost and not kept for later. After
    // enabling, the owner sees just the release {0x51, 0}, so it must cope with a release that had
    // no press.
    push_key(SDL_KEYDOWN, SDLK_q, SDL_SCANCODE_Q);
    window->pump_messages();
    EXPECT_TRUE(owner.inputs.empty());
    window->set_enabled(1);
    push_key(SDL_KEYUP, SDLK_q, SDL_SCANCODE_Q);
    window->pump_messages();
    EXPECT_EQ(owner.inputs, (Inputs{{0x51, 0}}));
}

TEST_F(WindowTest, ClosingByTheUserAndByCloseEndIsOpen) {
    EXPECT_TRUE(window->is_open());
    // A close request from the user takes effect at the pump, unlike close() below, which ends
    // is_open at once.
    push_window_event(SDL_WINDOWEVENT_CLOSE);
    window->pump_messages();
    EXPECT_FALSE(window->is_open());

    close_window();
    ASSERT_NE(open_window(&owner), nullptr);
    window->set_mode(320, 200, 0, 0, false);
    window->close();
    EXPECT_FALSE(window->is_open());
    // Starts as a non-null pointer, so the null below proves that get_handle wrote it.
    void* handle = &owner;
    window->get_handle(&handle);
    EXPECT_EQ(handle, nullptr);
    // The size outlives the SDL window: a closed connector still answers with the last one set.
    EXPECT_EQ(window->get_width(), 320);
    EXPECT_EQ(window->get_height(), 200);
    window->pump_messages();  // harmless once closed
    window->set_mode(100, 100, 0, 0, true);
}

TEST_F(WindowTest, WindowModesAndBorderless) {
    using namespace OrvWindow;
    auto mode = [&] { return window->get_flags() & (WINDOW_FULLSCREEN | WINDOW_BORDERLESS); };
    auto sdl_flags = [&] { return SDL_GetWindowFlags(sdl_window()); };
    window->set_mode(640, 480, 0, 0, false);
    EXPECT_EQ(mode(), 0);
    window->set_borderless(1);
    EXPECT_EQ(mode(), WINDOW_BORDERLESS);
    // -1 toggles the current setting: off after the 1 above, then on again with the second call.
    window->set_borderless(-1);
    EXPECT_EQ(mode(), 0);
    window->set_borderless(-1);
    EXPECT_EQ(mode(), WINDOW_BORDERLESS);

    // Borderless is still on from the toggle and no display mode size is given, which leads to
    // desktop fullscreen.
    window->set_mode(0, 0, 0, 0, true);
    EXPECT_EQ(mode(), WINDOW_FULLSCREEN | WINDOW_BORDERLESS);
    // SDL_WINDOW_FULLSCREEN_DESKTOP contains the bit of SDL_WINDOW_FULLSCREEN, so the masked value
    // is compared as a whole. A test for non-zero could not tell the two kinds apart.
    EXPECT_EQ(sdl_flags() & SDL_WINDOW_FULLSCREEN_DESKTOP, static_cast<Uint32>(SDL_WINDOW_FULLSCREEN_DESKTOP));
    window->set_borderless(0);  // remembered while fullscreen
    // Leaving fullscreen applies the setting made during it, so the window comes back with a
    // border.
    window->resize(800, 600, 0, 0, false);
    EXPECT_EQ(mode(), 0);
    EXPECT_EQ(sdl_flags() & SDL_WINDOW_FULLSCREEN_DESKTOP, 0u);
    EXPECT_EQ(window->get_width(), 800);
    EXPECT_EQ(window->get_height(), 600);

    // A display mode of the requested size, or the closest one.
    window->set_mode(0, 0, 1024, 768, true);
    EXPECT_EQ(mode(), WINDOW_FULLSCREEN);
    // Just the plain fullscreen bit: with borderless off and a mode size given, the display mode
    // is really changed.
    EXPECT_EQ(sdl_flags() & SDL_WINDOW_FULLSCREEN_DESKTOP, static_cast<Uint32>(SDL_WINDOW_FULLSCREEN));
}

TEST_F(WindowTest, TitleCursorModesAndClipboard) {
    window->set_title("Tasmorin");
    EXPECT_STREQ(SDL_GetWindowTitle(sdl_window()), "Tasmorin");
    // A new window starts hidden and stays so until show.
    EXPECT_EQ(window->get_flags() & OrvWindow::WINDOW_SHOWN, 0);
    window->show();
    EXPECT_NE(window->get_flags() & OrvWindow::WINDOW_SHOWN, 0);
    EXPECT_NE(SDL_GetWindowFlags(sdl_window()) & SDL_WINDOW_SHOWN, 0u);

    using namespace OrvWindow;
    auto cursor = [&] { return window->get_flags() & (WINDOW_CURSOR_HIDDEN | WINDOW_CURSOR_CONFINED); };
    // The mode works as two bits, 1 to hide and 2 to confine. So 3 does both, 2 confines a visible
    // cursor and 0 does neither.
    window->set_cursor_mode(1);
    EXPECT_EQ(cursor(), WINDOW_CURSOR_HIDDEN);
    // SDL_QUERY reads the cursor state without changing it.
    EXPECT_EQ(SDL_ShowCursor(SDL_QUERY), SDL_DISABLE);
    window->set_cursor_mode(3);
    EXPECT_EQ(cursor(), WINDOW_CURSOR_HIDDEN | WINDOW_CURSOR_CONFINED);
    EXPECT_EQ(SDL_ShowCursor(SDL_QUERY), SDL_DISABLE);
    window->set_cursor_mode(2);
    EXPECT_EQ(cursor(), WINDOW_CURSOR_CONFINED);
    EXPECT_EQ(SDL_ShowCursor(SDL_QUERY), SDL_ENABLE);
    window->set_cursor_mode(0);
    EXPECT_EQ(cursor(), 0);

    window->copy_to_clipboard("unit 42 ready");
    // SDL returns a copy that the caller has to free with SDL_free.
    char* text = SDL_GetClipboardText();
    EXPECT_STREQ(text, "unit 42 ready");
    SDL_free(text);
}

TEST_F(WindowTest, OpenGLWindowKeepsItsSettingsAndTakesACoreContext) {
    window->set_title("gl");
    window->set_mode(320, 240, 0, 0, false);
    window->set_borderless(1);
    EXPECT_EQ(window->get_flags() & OrvWindow::WINDOW_OPENGL, 0);
    ASSERT_TRUE(window->enable_opengl());
    EXPECT_NE(window->get_flags() & OrvWindow::WINDOW_OPENGL, 0);
    // A second call succeeds too, with OpenGL already on.
    EXPECT_TRUE(window->enable_opengl());
    // Fetched after enable_opengl, because the SDL window is made again there and an earlier
    // pointer would be stale. Title, size and border must carry over to the new one.
    SDL_Window* w = sdl_window();
    ASSERT_NE(w, nullptr);
    Uint32 flags = SDL_GetWindowFlags(w);
    EXPECT_NE(flags & SDL_WINDOW_OPENGL, 0u);
    EXPECT_NE(flags & SDL_WINDOW_BORDERLESS, 0u);
    EXPECT_STREQ(SDL_GetWindowTitle(w), "gl");
    EXPECT_EQ(window->get_width(), 320);

    SDL_GLContext context = SDL_GL_CreateContext(w);
    ASSERT_NE(context, nullptr) << SDL_GetError();
    using GetIntegerv = void (*)(unsigned, int*);
    // The context created above is current on this thread, which the query needs. Loading the
    // function at run time spares the test from linking to OpenGL.
    auto get = reinterpret_cast<GetIntegerv>(SDL_GL_GetProcAddress("glGetIntegerv"));
    ASSERT_NE(get, nullptr);
    int major = 0, minor = 0, profile = 0;
    get(0x821B, &major);    // GL_MAJOR_VERSION
    get(0x821C, &minor);    // GL_MINOR_VERSION
    get(0x9126, &profile);  // GL_CONTEXT_PROFILE_MASK
    // Version 4.5 as one number: 4 * 10 + 5.
    EXPECT_EQ(major * 10 + minor, 45);
    EXPECT_NE(profile & 1, 0);  // core
    SDL_GL_DeleteContext(context);

    // Events still reach the owner after the window was made again.
    push_key(SDL_KEYDOWN, SDLK_p, SDL_SCANCODE_P);
    window->pump_messages();
    EXPECT_EQ(owner.inputs, (Inputs{{0x50, 1}}));
}

TEST_F(WindowTest, EventsReachTheWindowTheyNameWhicheverWindowPumps) {
    Recorder other_owner;
    OrvWindow::WindowConnector* other = new_window(&other_owner);
    ASSERT_NE(other, nullptr);
    void* handle = nullptr;
    other->get_handle(&handle);
    SDL_Event e{};
    // The state field stays zero, which is SDL_RELEASED, yet a press is expected below: the event
    // type decides between press and release.
    e.type = SDL_KEYDOWN;
    e.key.windowID = SDL_GetWindowID(static_cast<SDL_Window*>(handle));
    e.key.keysym.scancode = SDL_SCANCODE_W;
    e.key.keysym.sym = SDLK_w;
    ASSERT_EQ(SDL_PushEvent(&e), 1);
    push_key(SDL_KEYDOWN, SDLK_s, SDL_SCANCODE_S);
    // SDL has one event queue for the process, so this single pump takes both events and hands
    // them out by window id.
    window->pump_messages();
    EXPECT_EQ(other_owner.inputs, (Inputs{{'W', 1}}));
    EXPECT_EQ(owner.inputs, (Inputs{{'S', 1}}));
    // The fixture tracks one window, so the second is deleted here, before its owner goes out of
    // scope.
    delete_window(other);
}

TEST_F(WindowTest, AWindowWithoutOwnerPumpsSafely) {
    close_window();
    ASSERT_NE(open_window(nullptr), nullptr);
    // Both events would normally call the owner, so they exercise the path where there is none.
    push_key(SDL_KEYDOWN, SDLK_a, SDL_SCANCODE_A);
    push_window_event(SDL_WINDOWEVENT_SIZE_CHANGED, 500, 400);
    window->pump_messages();
    EXPECT_TRUE(window->is_open());
}

TEST_F(WindowTest, HolderForwardsToItsWindow) {
    close_window();
    Recorder runner;
    {
        // The inner scope destroys the holder and its window before the runner they report to.
        OrvWindow::WindowInterface holder(&runner);
        holder.resize(512, 384, 0, 0, false);
        EXPECT_EQ(holder.connector->get_width(), 512);
        holder.set_borderless(1);
        EXPECT_NE(holder.connector->get_flags() & OrvWindow::WINDOW_BORDERLESS, 0);
        holder.connector->pump_messages();
        // The window reports to the runner, never to the holder.
        EXPECT_EQ(runner.resizes, (std::vector<Recorder::Resize>{{512, 384, false}}));
    }
}

// Windows made under another video driver than the suite's.
class VideoDriverTest : public WindowFixture {
protected:
    void SetUp() override {
        WindowFixture::SetUp();
        const char* driver = std::getenv("SDL_VIDEODRIVER");
        // Copied into a string, since a later setenv may invalidate the pointer from getenv.
        saved_driver = driver ? driver : "";
    }
    void TearDown() override {
        // The window is closed before the variable is put back, so it ends under the driver it was
        // opened with.
        WindowFixture::TearDown();
        setenv("SDL_VIDEODRIVER", saved_driver.c_str(), 1);
    }
    std::string saved_driver;
};

TEST_F(VideoDriverTest, DummyDriverWindowWorksWithoutOpenGL) {
    // SDL reads the variable when its video part starts, so it has to be set before the window
    // opens. The driver name is checked below to show that the choice took effect.
    setenv("SDL_VIDEODRIVER", "dummy", 1);
    Recorder owner;
    ASSERT_NE(open_window(&owner), nullptr);
    EXPECT_STREQ(SDL_GetCurrentVideoDriver(), "dummy");
    EXPECT_FALSE(window->enable_opengl());
    // A failed switch to OpenGL must leave a usable window, with the flag still off.
    ASSERT_NE(sdl_window(), nullptr);
    EXPECT_EQ(window->get_flags() & OrvWindow::WINDOW_OPENGL, 0);
    window->pump_messages();
    owner = Recorder{};
    push_key(SDL_KEYDOWN, SDLK_TAB, SDL_SCANCODE_TAB);
    window->pump_messages();
    EXPECT_EQ(owner.inputs, (Inputs{{0x09, 1}, {9, 4}}));
}

TEST_F(VideoDriverTest, NoVideoDriverGivesNoWindow) {
    setenv("SDL_VIDEODRIVER", "no-such-driver", 1);
    // Created before the attempt to open, so that the report made during it is caught.
    OrvTestSupport::ReportCapture reports;
    Recorder owner;
    EXPECT_EQ(open_window(&owner), nullptr);
    EXPECT_NE(reports.take().find("OrvWindow: no video"), std::string::npos);
}

}  // namespace
