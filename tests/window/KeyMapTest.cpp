/*
 * Checks the translation of SDL key and mouse events into Windows virtual-key codes and the
 * engine's own button codes, and the decoding of UTF-8 text into code points. A table pairs the
 * symbol, position and modifiers of an event with the code expected for it. Loops then cover the
 * regular runs of letters, digits and function keys, and a sweep over consecutive scancodes looks
 * for gaps and unexpected duplicates. The functions are called directly, with no window or event
 * queue, and the tests share only the constant table, so they can run in any order.
 */
#include "window/KeyMap.h"

#include "OrvWindow/WindowCallbacks.h"

#include <gtest/gtest.h>

#include <set>

namespace {

using OrvWindow::virtual_key;

// One key event and its result. The symbol follows the keyboard layout while the scancode names
// the physical position, so a row can make the two disagree to show which one wins. An expected
// value of 0 means the key has no code.
struct KeyCase {
    SDL_Keycode sym;
    SDL_Scancode scancode;
    // Only Num Lock matters in the table: keypad 1 is 0x23 (End) without it, and keypad 0 turns
    // from 0x2D (Insert) into 0x60 with it.
    Uint16 mod;
    int expected;
};

// Every key of a 105-key keyboard and the usual extra keys, as Windows
// reports them.
const KeyCase kKeys[] = {
    {SDLK_RETURN, SDL_SCANCODE_RETURN, 0, 0x0D},
    {SDLK_ESCAPE, SDL_SCANCODE_ESCAPE, 0, 0x1B},
    {SDLK_BACKSPACE, SDL_SCANCODE_BACKSPACE, 0, 0x08},
    {SDLK_TAB, SDL_SCANCODE_TAB, 0, 0x09},
    {SDLK_SPACE, SDL_SCANCODE_SPACE, 0, 0x20},
    {SDLK_MINUS, SDL_SCANCODE_MINUS, 0, 0xBD},
    {SDLK_EQUALS, SDL_SCANCODE_EQUALS, 0, 0xBB},
    {SDLK_LEFTBRACKET, SDL_SCANCODE_LEFTBRACKET, 0, 0xDB},
    {SDLK_RIGHTBRACKET, SDL_SCANCODE_RIGHTBRACKET, 0, 0xDD},
    {SDLK_BACKSLASH, SDL_SCANCODE_BACKSLASH, 0, 0xDC},
    {SDLK_SEMICOLON, SDL_SCANCODE_SEMICOLON, 0, 0xBA},
    {SDLK_QUOTE, SDL_SCANCODE_APOSTROPHE, 0, 0xDE},
    {SDLK_BACKQUOTE, SDL_SCANCODE_GRAVE, 0, 0xC0},
    {SDLK_COMMA, SDL_SCANCODE_COMMA, 0, 0xBC},
    {SDLK_PERIOD, SDL_SCANCODE_PERIOD, 0, 0xBE},
    {SDLK_SLASH, SDL_SCANCODE_SLASH, 0, 0xBF},
    {SDLK_CAPSLOCK, SDL_SCANCODE_CAPSLOCK, 0, 0x14},
    {SDLK_F1, SDL_SCANCODE_F1, 0, 0x70},
    {SDLK_F10, SDL_SCANCODE_F10, 0, 0x79},
    {SDLK_F12, SDL_SCANCODE_F12, 0, 0x7B},
    {SDLK_F13, SDL_SCANCODE_F13, 0, 0x7C},
    {SDLK_F24, SDL_SCANCODE_F24, 0, 0x87},
    {SDLK_PRINTSCREEN, SDL_SCANCODE_PRINTSCREEN, 0, 0x2C},
    {SDLK_SCROLLLOCK, SDL_SCANCODE_SCROLLLOCK, 0, 0x91},
    {SDLK_PAUSE, SDL_SCANCODE_PAUSE, 0, 0x13},
    {SDLK_INSERT, SDL_SCANCODE_INSERT, 0, 0x2D},
    {SDLK_HOME, SDL_SCANCODE_HOME, 0, 0x24},
    {SDLK_PAGEUP, SDL_SCANCODE_PAGEUP, 0, 0x21},
    {SDLK_DELETE, SDL_SCANCODE_DELETE, 0, 0x2E},
    {SDLK_END, SDL_SCANCODE_END, 0, 0x23},
    {SDLK_PAGEDOWN, SDL_SCANCODE_PAGEDOWN, 0, 0x22},
    {SDLK_RIGHT, SDL_SCANCODE_RIGHT, 0, 0x27},
    {SDLK_LEFT, SDL_SCANCODE_LEFT, 0, 0x25},
    {SDLK_DOWN, SDL_SCANCODE_DOWN, 0, 0x28},
    {SDLK_UP, SDL_SCANCODE_UP, 0, 0x26},
    {SDLK_NUMLOCKCLEAR, SDL_SCANCODE_NUMLOCKCLEAR, 0, 0x90},
    {SDLK_KP_DIVIDE, SDL_SCANCODE_KP_DIVIDE, 0, 0x6F},
    {SDLK_KP_MULTIPLY, SDL_SCANCODE_KP_MULTIPLY, 0, 0x6A},
    {SDLK_KP_MINUS, SDL_SCANCODE_KP_MINUS, 0, 0x6D},
    {SDLK_KP_PLUS, SDL_SCANCODE_KP_PLUS, 0, 0x6B},
    {SDLK_KP_ENTER, SDL_SCANCODE_KP_ENTER, 0, 0x0D},
    {SDLK_KP_DIVIDE, SDL_SCANCODE_KP_DIVIDE, KMOD_NUM, 0x6F},
    {SDLK_KP_ENTER, SDL_SCANCODE_KP_ENTER, KMOD_NUM, 0x0D},
    {0, SDL_SCANCODE_NONUSBACKSLASH, 0, 0xE2},
    {SDLK_APPLICATION, SDL_SCANCODE_APPLICATION, 0, 0x5D},
    {SDLK_LCTRL, SDL_SCANCODE_LCTRL, 0, 0x11},
    {SDLK_RCTRL, SDL_SCANCODE_RCTRL, 0, 0x11},
    {SDLK_LSHIFT, SDL_SCANCODE_LSHIFT, 0, 0x10},
    {SDLK_RSHIFT, SDL_SCANCODE_RSHIFT, 0, 0x10},
    {SDLK_LALT, SDL_SCANCODE_LALT, 0, 0x12},
    {SDLK_RALT, SDL_SCANCODE_RALT, 0, 0x12},
    {SDLK_LGUI, SDL_SCANCODE_LGUI, 0, 0x5B},
    {SDLK_RGUI, SDL_SCANCODE_RGUI, 0, 0x5C},
    {SDLK_MUTE, SDL_SCANCODE_MUTE, 0, 0xAD},
    {SDLK_VOLUMEUP, SDL_SCANCODE_VOLUMEUP, 0, 0xAF},
    {SDLK_VOLUMEDOWN, SDL_SCANCODE_VOLUMEDOWN, 0, 0xAE},
    {SDLK_AUDIONEXT, SDL_SCANCODE_AUDIONEXT, 0, 0xB0},
    {SDLK_AUDIOPREV, SDL_SCANCODE_AUDIOPREV, 0, 0xB1},
    {SDLK_AUDIOSTOP, SDL_SCANCODE_AUDIOSTOP, 0, 0xB2},
    {SDLK_AUDIOPLAY, SDL_SCANCODE_AUDIOPLAY, 0, 0xB3},
    {SDLK_AC_BACK, SDL_SCANCODE_AC_BACK, 0, 0xA6},
    {SDLK_SLEEP, SDL_SCANCODE_SLEEP, 0, 0x5F},
    // Keypad: digits with Num Lock, navigation without.
    {SDLK_KP_0, SDL_SCANCODE_KP_0, KMOD_NUM, 0x60},
    {SDLK_KP_5, SDL_SCANCODE_KP_5, KMOD_NUM, 0x65},
    {SDLK_KP_9, SDL_SCANCODE_KP_9, KMOD_NUM, 0x69},
    {SDLK_KP_PERIOD, SDL_SCANCODE_KP_PERIOD, KMOD_NUM, 0x6E},
    {SDLK_KP_0, SDL_SCANCODE_KP_0, 0, 0x2D},
    {SDLK_KP_1, SDL_SCANCODE_KP_1, 0, 0x23},
    {SDLK_KP_2, SDL_SCANCODE_KP_2, 0, 0x28},
    {SDLK_KP_3, SDL_SCANCODE_KP_3, 0, 0x22},
    {SDLK_KP_4, SDL_SCANCODE_KP_4, 0, 0x25},
    {SDLK_KP_5, SDL_SCANCODE_KP_5, 0, 0x0C},
    {SDLK_KP_6, SDL_SCANCODE_KP_6, 0, 0x27},
    {SDLK_KP_7, SDL_SCANCODE_KP_7, 0, 0x24},
    {SDLK_KP_8, SDL_SCANCODE_KP_8, 0, 0x26},
    {SDLK_KP_9, SDL_SCANCODE_KP_9, 0, 0x21},
    {SDLK_KP_PERIOD, SDL_SCANCODE_KP_PERIOD, 0, 0x2E},
    // Characters follow the layout: the key at US 'Q' types 'a' on AZERTY.
    {SDLK_a, SDL_SCANCODE_Q, 0, 'A'},
    {SDLK_MINUS, SDL_SCANCODE_SLASH, 0, 0xBD},
    // A character outside ASCII falls back to the key's position.
    {0xF6, SDL_SCANCODE_SEMICOLON, 0, 0xBA},
    // Nothing known about the key.
    {SDLK_UNKNOWN, SDL_SCANCODE_UNKNOWN, 0, 0},
    {SDLK_UNKNOWN, SDL_SCANCODE_AGAIN, 0, 0},
};

TEST(KeyMap, MapsEveryKeyToItsVirtualKey) {
    for (const KeyCase& c : kKeys) {
        // The rows have no names, so a failure prints the three inputs to identify its row. EXPECT
        // lets the remaining rows run after a mismatch.
        EXPECT_EQ(virtual_key(c.sym, c.scancode, c.mod), c.expected)
            << "sym " << c.sym << " scancode " << c.scancode << " mod " << c.mod;
    }
}

TEST(KeyMap, LettersDigitsAndFunctionKeys) {
    for (int i = 0; i < 26; ++i) {
        // SDL numbers the letter positions in alphabetical order, and a letter's virtual-key code
        // is its upper-case ASCII value, so one offset serves symbol, scancode and result: i = 2
        // gives SDLK_c, SDL_SCANCODE_C and 'C'.
        auto scancode = static_cast<SDL_Scancode>(SDL_SCANCODE_A + i);
        EXPECT_EQ(virtual_key(SDLK_a + i, scancode, 0), 'A' + i);
        // Injected events may carry only the position.
        EXPECT_EQ(virtual_key(SDLK_UNKNOWN, scancode, 0), 'A' + i);
        // Shift and Caps Lock change the typed character, not the key's code.
        EXPECT_EQ(virtual_key(SDLK_a + i, scancode, KMOD_SHIFT | KMOD_CAPS), 'A' + i);
    }
    for (int i = 0; i < 10; ++i) {
        // SDL places the 0 key after 9, so 0 needs its own case; i = 9 gives SDL_SCANCODE_1 + 8,
        // which is SDL_SCANCODE_9.
        auto scancode = static_cast<SDL_Scancode>(i == 0 ? SDL_SCANCODE_0 : SDL_SCANCODE_1 + i - 1);
        EXPECT_EQ(virtual_key(SDLK_0 + i, scancode, 0), '0' + i);
        EXPECT_EQ(virtual_key(SDLK_UNKNOWN, scancode, 0), '0' + i);
    }
    // The scancodes of F1 to F12 and F13 to F24 form two separate runs, but the virtual keys are
    // continuous: i = 11 gives 0x7B for F12, and F13 follows at 0x7C.
    for (int i = 0; i < 12; ++i) {
        EXPECT_EQ(virtual_key(SDLK_UNKNOWN, static_cast<SDL_Scancode>(SDL_SCANCODE_F1 + i), 0), 0x70 + i);
        EXPECT_EQ(virtual_key(SDLK_UNKNOWN, static_cast<SDL_Scancode>(SDL_SCANCODE_F13 + i), 0), 0x7C + i);
    }
}

TEST(KeyMap, EveryStandardKeyHasAVirtualKey) {
    std::set<int> seen;
    for (int s = SDL_SCANCODE_A; s <= SDL_SCANCODE_KP_PERIOD; ++s) {
        // Num Lock keeps the keypad digits apart from the navigation keys. Without it keypad 7
        // would give 0x24, the same as Home, and the count of distinct codes below would fall
        // short.
        int vk = virtual_key(SDLK_UNKNOWN, static_cast<SDL_Scancode>(s), KMOD_NUM);
        EXPECT_GT(vk, 0) << "scancode " << s;
        // Windows virtual-key codes run from 1 to 254.
        EXPECT_LT(vk, 255) << "scancode " << s;
        seen.insert(vk);
    }
    // The modifiers have a scancode run of their own. Their codes stay out of the set because left
    // and right Ctrl, for instance, both give 0x11.
    for (int s = SDL_SCANCODE_LCTRL; s <= SDL_SCANCODE_RGUI; ++s)
        EXPECT_GT(virtual_key(SDLK_UNKNOWN, static_cast<SDL_Scancode>(s), 0), 0) << "scancode " << s;
    // Only the two enter keys and the two backslash positions share a code.
    EXPECT_EQ(seen.size(), static_cast<std::size_t>(SDL_SCANCODE_KP_PERIOD - SDL_SCANCODE_A + 1 - 2));
}

// The argument is a virtual-key code, not a character: 0x2E is Delete here, not a full stop. A
// result of 0 means the key yields no control character.
TEST(KeyMap, ControlCharactersOfKeysWithoutText) {
    EXPECT_EQ(OrvWindow::control_character(0x08), 8);
    EXPECT_EQ(OrvWindow::control_character(0x09), 9);
    EXPECT_EQ(OrvWindow::control_character(0x0D), 13);
    EXPECT_EQ(OrvWindow::control_character(0x1B), 27);
    EXPECT_EQ(OrvWindow::control_character('A'), 0);
    EXPECT_EQ(OrvWindow::control_character(0x2E), 0);
}

// The codes don't follow SDL's numbering, where middle is 2 and right is 3: right comes first, at
// 601. A button without a code gives 0.
TEST(KeyMap, MouseButtons) {
    EXPECT_EQ(OrvWindow::mouse_button_code(SDL_BUTTON_LEFT), 600);
    EXPECT_EQ(OrvWindow::mouse_button_code(SDL_BUTTON_RIGHT), 601);
    EXPECT_EQ(OrvWindow::mouse_button_code(SDL_BUTTON_MIDDLE), 602);
    EXPECT_EQ(OrvWindow::mouse_button_code(SDL_BUTTON_X1), 603);
    EXPECT_EQ(OrvWindow::mouse_button_code(SDL_BUTTON_X2), 604);
    EXPECT_EQ(OrvWindow::mouse_button_code(9), 0);
}

// The malformed string is split into pieces because a hex escape takes in every hex digit after
// it: "\x82b" would be read as one oversized escape.
TEST(KeyMap, DecodesUtf8) {
    using V = std::vector<unsigned>;
    EXPECT_EQ(OrvWindow::decode_utf8("aZ "), (V{'a', 'Z', ' '}));
    // Sequences of two, three and four bytes: C3 A9 gives (0x03 << 6) | 0x29 = 0xE9.
    EXPECT_EQ(OrvWindow::decode_utf8("\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80"), (V{0xE9, 0x20AC, 0x1F600}));
    // A lone continuation byte, a truncated sequence, an overlong '/' and a
    // surrogate are skipped; what follows them survives.
    EXPECT_EQ(OrvWindow::decode_utf8("\x80"
                                     "a\xE2\x82"
                                     "b\xC0\xAF"
                                     "c\xED\xA0\x80"
                                     "d"),
              (V{'a', 'b', 'c', 'd'}));
    // A null pointer gives an empty result, so callers may pass one.
    EXPECT_EQ(OrvWindow::decode_utf8(nullptr), V{});
}

}  // namespace
