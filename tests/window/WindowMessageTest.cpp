/*
 * Follows application messages from a sender through a datagram socket to the owner's
 * on_window_message. The socket's file name joins the window class and the process id, and a
 * posted message waits there until pump_messages delivers it. Here 0x401 and 0x402 arrive as kinds
 * 1 and 2, with lparam as the low half and wparam as the high half. Other tests cover the socket
 * file itself: its folder, its removal, and what happens when its name is already taken. The last
 * one checks that wait_messages returns for waiting work without delivering it.
 */
#include "WindowFixture.h"

#include "os/WindowMessage.h"

#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>
#include <atomic>
#include <chrono>
#include <fstream>
#include <thread>

namespace {

using Message = Recorder::Message;
using Messages = std::vector<Message>;

constexpr const char* kClass = "orvum-window";

// The windows are opened inside the test process, so its own id is the one to address.
int own_pid() { return static_cast<int>(getpid()); }

// Sends raw bytes to a socket path, as a foreign program might.
bool send_raw(const std::string& path, const void* data, std::size_t size) {
    int fd = socket(AF_UNIX, SOCK_DGRAM, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    // snprintf cuts a path that is too long for sun_path and still ends it with a zero.
    std::snprintf(address.sun_path, sizeof(address.sun_path), "%s", path.c_str());
    ssize_t n = sendto(fd, data, size, 0, reinterpret_cast<sockaddr*>(&address), sizeof(address));
    close(fd);
    // True means the socket took the whole datagram, not that the window will accept its content.
    return n == static_cast<ssize_t>(size);
}

// Returns 0 for a missing path, which can't be mistaken for a real file because the type bits of
// an existing one are not zero. lstat reports a symbolic link itself instead of its target.
mode_t mode_of(const std::string& path) {
    struct stat st {};
    return lstat(path.c_str(), &st) == 0 ? st.st_mode : 0;
}

using WindowMessageTest = WindowFixture;

TEST_F(WindowMessageTest, LocalServerMessageCarriesTheIdInTwoHalves) {
    Recorder owner;
    ASSERT_NE(open_window(&owner), nullptr);
    ASSERT_EQ(OrvOs::find_window(kClass), own_pid());
    const std::uint64_t id = 0x0110000100ABCDEFull;
    OrvOs::WindowMessage message;
    message.message = 0x401;
    // The upper half, 0x01100001, travels in wparam and the lower half, 0x00ABCDEF, in lparam. The
    // owner gets them the other way round, low before high.
    message.wparam = id >> 32;
    message.lparam = id & 0xFFFFFFFFu;
    ASSERT_TRUE(OrvOs::post_window_message(kClass, own_pid(), message));
    EXPECT_TRUE(owner.messages.empty());  // nothing before the pump
    window->pump_messages();
    ASSERT_EQ(owner.messages, (Messages{{1, 0, 0x00ABCDEF, 0x01100001}}));
    const Message& m = owner.messages[0];
    // The cast comes before the shift, as shifting a 32-bit value by 32 is undefined.
    EXPECT_EQ((static_cast<std::uint64_t>(m.high) << 32) | m.low, id);
}

TEST_F(WindowMessageTest, SocketLivesInAPrivateFolderAndGoesWithTheWindow) {
    Recorder owner;
    ASSERT_NE(open_window(&owner), nullptr);
    std::string path = OrvOs::window_message_path(kClass, own_pid());
    EXPECT_EQ(path, runtime_dir + "/orvum-window." + std::to_string(own_pid()));
    EXPECT_TRUE(S_ISSOCK(mode_of(path)));
    // The mask strips the file type bits and leaves the permissions.
    EXPECT_EQ(mode_of(runtime_dir) & 0777, 0700u);
    close_window();
    // A mode of 0 means the name is gone, so the post and the search below have nothing to reach.
    EXPECT_EQ(mode_of(path), 0u);
    OrvOs::WindowMessage message;
    message.message = 0x401;
    EXPECT_FALSE(OrvOs::post_window_message(kClass, own_pid(), message));
    EXPECT_EQ(OrvOs::find_window(kClass), 0);
}

TEST_F(WindowMessageTest, ClosingTheWindowRemovesItsSocket) {
    Recorder owner;
    ASSERT_NE(open_window(&owner), nullptr);
    std::string path = OrvOs::window_message_path(kClass, own_pid());
    // close() alone has to remove the socket, while the connector object still exists until
    // TearDown.
    window->close();
    EXPECT_EQ(mode_of(path), 0u);
}

TEST_F(WindowMessageTest, ForeignAndSystemMessagesAreDropped) {
    Recorder owner;
    ASSERT_NE(open_window(&owner), nullptr);
    std::string path = OrvOs::window_message_path(kClass, own_pid());
    const char text[] = "hello window, this is not a message";
    ASSERT_TRUE(send_raw(path, text, sizeof(text)));
    unsigned char wrong_magic[24] = {1, 2, 3, 4};
    ASSERT_TRUE(send_raw(path, wrong_magic, sizeof(wrong_magic)));
    OrvOs::WindowMessage system;
    system.message = 0x10;  // below the application range
    // The post itself succeeds for 0x10, so the message is dropped after sending and before the
    // owner.
    ASSERT_TRUE(OrvOs::post_window_message(kClass, own_pid(), system));
    OrvOs::WindowMessage user;
    user.message = 0x402;
    user.wparam = 7;
    user.lparam = 9;
    ASSERT_TRUE(OrvOs::post_window_message(kClass, own_pid(), user));
    window->pump_messages();
    // A single entry shows that the three datagrams before it were dropped and did not keep the
    // pump from reaching the fourth.
    EXPECT_EQ(owner.messages, (Messages{{2, 0, 9, 7}}));
}

TEST_F(WindowMessageTest, StaleSocketOfAnEarlierProcessIsReplaced) {
    std::string path = runtime_dir + "/orvum-window." + std::to_string(own_pid());
    int fd = socket(AF_UNIX, SOCK_DGRAM, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::snprintf(address.sun_path, sizeof(address.sun_path), "%s", path.c_str());
    // bind creates the socket file. A later bind to the same name fails while that file exists, so
    // the window has to remove it first.
    ASSERT_EQ(bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)), 0);
    close(fd);  // the name stays behind, as after a crash

    Recorder owner;
    ASSERT_NE(open_window(&owner), nullptr);
    OrvOs::WindowMessage message;
    message.message = 0x401;
    message.lparam = 5;
    ASSERT_TRUE(OrvOs::post_window_message(kClass, own_pid(), message));
    window->pump_messages();
    EXPECT_EQ(owner.messages, (Messages{{1, 0, 5, 0}}));
}

TEST_F(WindowMessageTest, AFileInTheSocketsPlaceIsLeftAloneAndTheWindowStillOpens) {
    std::string path = runtime_dir + "/orvum-window." + std::to_string(own_pid());
    // The temporary stream closes at the end of this statement, so the text is in the file before
    // the window opens.
    std::ofstream(path) << "keep me";
    Recorder owner;
    ASSERT_NE(open_window(&owner), nullptr);
    window->pump_messages();
    EXPECT_TRUE(window->is_open());
    // Closing must leave the file alone too, so it is read back afterwards.
    close_window();
    std::ifstream in(path);
    std::string content;
    std::getline(in, content);
    EXPECT_EQ(content, "keep me");
}

TEST_F(WindowMessageTest, RuntimeFolderOpenToOthersIsNotUsed) {
    // Mode 0755 lets other users enter the folder, which makes the code turn to a folder under
    // /tmp named after the effective user id.
    ASSERT_EQ(chmod(runtime_dir.c_str(), 0755), 0);
    std::string directory = OrvOs::window_message_directory(true);
    EXPECT_EQ(directory, "/tmp/orvum-" + std::to_string(geteuid()));
    EXPECT_TRUE(S_ISDIR(mode_of(directory)));
    EXPECT_EQ(mode_of(directory) & 0777, 0700u);
    // The fallback must be the same without the variable. SetUp sets it again for the next test.
    unsetenv("XDG_RUNTIME_DIR");
    EXPECT_EQ(OrvOs::window_message_directory(false), directory);
}

TEST_F(WindowMessageTest, NoWindowNoMessage) {
    EXPECT_EQ(OrvOs::find_window(kClass), 0);
    OrvOs::WindowMessage message;
    message.message = 0x401;
    EXPECT_FALSE(OrvOs::post_window_message(kClass, own_pid(), message));
    // find_window returns 0 when it finds nothing, so passing that result straight on must fail as
    // well.
    EXPECT_FALSE(OrvOs::post_window_message(kClass, 0, message));
    // A slash in the class name could lead out of the socket folder, so such names are refused.
    EXPECT_FALSE(OrvOs::post_window_message("../escape", own_pid(), message));
    EXPECT_EQ(OrvOs::window_message_path("a/b", own_pid()), "");
}

// The client's idle wait: whatever is waiting ends it at once (the long
// timeout only bounds a broken wait) and nothing is delivered before the
// pump; with nothing waiting it lasts until something comes.
TEST_F(WindowMessageTest, WaitEndsOnAWaitingEventOrMessageAndDeliversNothing) {
    Recorder owner;
    ASSERT_NE(open_window(&owner), nullptr);
    // Drains the events of the window's creation, which would otherwise end the first wait.
    window->pump_messages();
    EXPECT_NE(window->get_flags() & OrvWindow::WINDOW_UNSEEN, 0);  // the offscreen driver shows nothing
    using Clock = std::chrono::steady_clock;
    const auto waited = [&](int timeout_ms) {
        const auto start = Clock::now();
        window->wait_messages(timeout_ms);
        return Clock::now() - start;
    };
    // A wait that misses its event runs for the full 120 seconds and breaks this 30 second bound,
    // while a slow machine still has ample room.
    const auto bound = std::chrono::seconds(30);

    OrvOs::WindowMessage message;
    message.message = 0x402;
    ASSERT_TRUE(OrvOs::post_window_message(kClass, own_pid(), message));
    EXPECT_LT(waited(120000), bound);
    EXPECT_TRUE(owner.messages.empty());
    window->pump_messages();
    EXPECT_EQ(owner.messages, (Messages{{2, 0, 0, 0}}));

    SDL_Event event{};
    event.type = SDL_WINDOWEVENT;
    event.window.windowID = SDL_GetWindowID(sdl_window());
    event.window.event = SDL_WINDOWEVENT_FOCUS_GAINED;
    ASSERT_EQ(SDL_PushEvent(&event), 1);
    EXPECT_LT(waited(120000), bound);
    EXPECT_TRUE(owner.focus.empty());
    window->pump_messages();
    EXPECT_EQ(owner.focus, (std::vector<bool>{true}));

    // With nothing waiting the wait lasts until something comes: a message
    // another thread posts a little later ends it, and nothing sooner.
    std::atomic<bool> posted{false};
    std::thread poster([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        // Set before the post. The other way round, the wait could end on the message while the
        // flag is still false.
        posted = true;
        OrvOs::post_window_message(kClass, own_pid(), message);
    });
    // EXPECT rather than ASSERT until the join: an early return would destroy a joinable thread
    // and terminate the program.
    EXPECT_LT(waited(120000), bound);
    EXPECT_TRUE(posted) << "the wait ended before anything came";
    poster.join();
    window->pump_messages();
    // The list was not cleared, so its first entry is the message from the start of the test.
    EXPECT_EQ(owner.messages, (Messages{{2, 0, 0, 0}, {2, 0, 0, 0}}));
}

}  // namespace
