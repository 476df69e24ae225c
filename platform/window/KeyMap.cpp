#include "window/KeyMap.h"

#include "OrvWindow/WindowCallbacks.h"

#include <array>
#include <cstdint>
#include <utility>

namespace OrvWindow {

namespace {

// Virtual-key codes by key position (US layout), indexed by SDL scancode.
constexpr std::array<std::uint8_t, SDL_NUM_SCANCODES> build_position_table() {
    std::array<std::uint8_t, SDL_NUM_SCANCODES> t{};
    for (int i = 0; i < 26; ++i)
        t[SDL_SCANCODE_A + i] = static_cast<std::uint8_t>('A' + i);
    for (int i = 0; i < 9; ++i)
        t[SDL_SCANCODE_1 + i] = static_cast<std::uint8_t>('1' + i);
    t[SDL_SCANCODE_0] = '0';
    for (int i = 0; i < 12; ++i) {
        t[SDL_SCANCODE_F1 + i] = static_cast<std::uint8_t>(0x70 + i);   // VK_F1..VK_F12
        t[SDL_SCANCODE_F13 + i] = static_cast<std::uint8_t>(0x7C + i);  // VK_F13..VK_F24
    }
    const std::pair<SDL_Scancode, std::uint8_t> keys[] = {
        {SDL_SCANCODE_RETURN, 0x0D},       {SDL_SCANCODE_ESCAPE, 0x1B},
        {SDL_SCANCODE_BACKSPACE, 0x08},    {SDL_SCANCODE_TAB, 0x09},
        {SDL_SCANCODE_SPACE, 0x20},        {SDL_SCANCODE_MINUS, 0xBD},
        {SDL_SCANCODE_EQUALS, 0xBB},       {SDL_SCANCODE_LEFTBRACKET, 0xDB},
        {SDL_SCANCODE_RIGHTBRACKET, 0xDD}, {SDL_SCANCODE_BACKSLASH, 0xDC},
        {SDL_SCANCODE_NONUSHASH, 0xDC},    {SDL_SCANCODE_SEMICOLON, 0xBA},
        {SDL_SCANCODE_APOSTROPHE, 0xDE},   {SDL_SCANCODE_GRAVE, 0xC0},
        {SDL_SCANCODE_COMMA, 0xBC},        {SDL_SCANCODE_PERIOD, 0xBE},
        {SDL_SCANCODE_SLASH, 0xBF},        {SDL_SCANCODE_CAPSLOCK, 0x14},
        {SDL_SCANCODE_PRINTSCREEN, 0x2C},  {SDL_SCANCODE_SCROLLLOCK, 0x91},
        {SDL_SCANCODE_PAUSE, 0x13},        {SDL_SCANCODE_INSERT, 0x2D},
        {SDL_SCANCODE_HOME, 0x24},         {SDL_SCANCODE_PAGEUP, 0x21},
        {SDL_SCANCODE_DELETE, 0x2E},       {SDL_SCANCODE_END, 0x23},
        {SDL_SCANCODE_PAGEDOWN, 0x22},     {SDL_SCANCODE_RIGHT, 0x27},
        {SDL_SCANCODE_LEFT, 0x25},         {SDL_SCANCODE_DOWN, 0x28},
        {SDL_SCANCODE_UP, 0x26},           {SDL_SCANCODE_NUMLOCKCLEAR, 0x90},
        {SDL_SCANCODE_KP_DIVIDE, 0x6F},    {SDL_SCANCODE_KP_MULTIPLY, 0x6A},
        {SDL_SCANCODE_KP_MINUS, 0x6D},     {SDL_SCANCODE_KP_PLUS, 0x6B},
        {SDL_SCANCODE_KP_ENTER, 0x0D},     {SDL_SCANCODE_NONUSBACKSLASH, 0xE2},
        {SDL_SCANCODE_APPLICATION, 0x5D},  {SDL_SCANCODE_MENU, 0x5D},
        {SDL_SCANCODE_KP_EQUALS, 0x92},    {SDL_SCANCODE_EXECUTE, 0x2B},
        {SDL_SCANCODE_HELP, 0x2F},         {SDL_SCANCODE_SELECT, 0x29},
        {SDL_SCANCODE_MUTE, 0xAD},         {SDL_SCANCODE_VOLUMEUP, 0xAF},
        {SDL_SCANCODE_VOLUMEDOWN, 0xAE},   {SDL_SCANCODE_KP_COMMA, 0x6C},
        {SDL_SCANCODE_LANG1, 0x15},        {SDL_SCANCODE_LANG2, 0x19},
        {SDL_SCANCODE_CANCEL, 0x03},       {SDL_SCANCODE_CLEAR, 0x0C},
        {SDL_SCANCODE_PRIOR, 0x21},        {SDL_SCANCODE_RETURN2, 0x0D},
        {SDL_SCANCODE_SEPARATOR, 0x6C},    {SDL_SCANCODE_CRSEL, 0xF7},
        {SDL_SCANCODE_EXSEL, 0xF8},        {SDL_SCANCODE_KP_DECIMAL, 0x6E},
        {SDL_SCANCODE_LCTRL, 0x11},        {SDL_SCANCODE_LSHIFT, 0x10},
        {SDL_SCANCODE_LALT, 0x12},         {SDL_SCANCODE_LGUI, 0x5B},
        {SDL_SCANCODE_RCTRL, 0x11},        {SDL_SCANCODE_RSHIFT, 0x10},
        {SDL_SCANCODE_RALT, 0x12},         {SDL_SCANCODE_RGUI, 0x5C},
        {SDL_SCANCODE_AUDIONEXT, 0xB0},    {SDL_SCANCODE_AUDIOPREV, 0xB1},
        {SDL_SCANCODE_AUDIOSTOP, 0xB2},    {SDL_SCANCODE_AUDIOPLAY, 0xB3},
        {SDL_SCANCODE_AUDIOMUTE, 0xAD},    {SDL_SCANCODE_MEDIASELECT, 0xB5},
        {SDL_SCANCODE_MAIL, 0xB4},         {SDL_SCANCODE_CALCULATOR, 0xB7},
        {SDL_SCANCODE_COMPUTER, 0xB6},     {SDL_SCANCODE_AC_SEARCH, 0xAA},
        {SDL_SCANCODE_AC_HOME, 0xAC},      {SDL_SCANCODE_AC_BACK, 0xA6},
        {SDL_SCANCODE_AC_FORWARD, 0xA7},   {SDL_SCANCODE_AC_STOP, 0xA9},
        {SDL_SCANCODE_AC_REFRESH, 0xA8},   {SDL_SCANCODE_AC_BOOKMARKS, 0xAB},
        {SDL_SCANCODE_SLEEP, 0x5F},        {SDL_SCANCODE_WWW, 0xAC},
    };
    for (const auto& [scancode, vk] : keys)
        t[scancode] = vk;
    // Keypad digits and point with Num Lock on; see keypad_navigation.
    for (int i = 0; i < 9; ++i)
        t[SDL_SCANCODE_KP_1 + i] = static_cast<std::uint8_t>(0x61 + i);  // VK_NUMPAD1..9
    t[SDL_SCANCODE_KP_0] = 0x60;
    t[SDL_SCANCODE_KP_PERIOD] = 0x6E;
    return t;
}

constexpr auto kPositionTable = build_position_table();

// What the keypad keys are with Num Lock off.
int keypad_navigation(SDL_Scancode scancode) {
    switch (scancode) {
        case SDL_SCANCODE_KP_0:
            return 0x2D;  // VK_INSERT
        case SDL_SCANCODE_KP_1:
            return 0x23;  // VK_END
        case SDL_SCANCODE_KP_2:
            return 0x28;  // VK_DOWN
        case SDL_SCANCODE_KP_3:
            return 0x22;  // VK_NEXT
        case SDL_SCANCODE_KP_4:
            return 0x25;  // VK_LEFT
        case SDL_SCANCODE_KP_5:
            return 0x0C;  // VK_CLEAR
        case SDL_SCANCODE_KP_6:
            return 0x27;  // VK_RIGHT
        case SDL_SCANCODE_KP_7:
            return 0x24;  // VK_HOME
        case SDL_SCANCODE_KP_8:
            return 0x26;  // VK_UP
        case SDL_SCANCODE_KP_9:
            return 0x21;  // VK_PRIOR
        case SDL_SCANCODE_KP_PERIOD:
            return 0x2E;  // VK_DELETE
        default:
            return 0;
    }
}

// The virtual key of a layout character (the US keys that type it).
int character_key(SDL_Keycode sym) {
    if (sym >= 'a' && sym <= 'z')
        return static_cast<int>(sym - 'a' + 'A');
    if (sym >= '0' && sym <= '9')
        return static_cast<int>(sym);
    switch (sym) {
        case ';':
        case ':':
            return 0xBA;  // VK_OEM_1
        case '=':
        case '+':
            return 0xBB;  // VK_OEM_PLUS
        case ',':
        case '<':
            return 0xBC;  // VK_OEM_COMMA
        case '-':
        case '_':
            return 0xBD;  // VK_OEM_MINUS
        case '.':
        case '>':
            return 0xBE;  // VK_OEM_PERIOD
        case '/':
        case '?':
            return 0xBF;  // VK_OEM_2
        case '`':
        case '~':
            return 0xC0;  // VK_OEM_3
        case '[':
        case '{':
            return 0xDB;  // VK_OEM_4
        case '\\':
        case '|':
            return 0xDC;  // VK_OEM_5
        case ']':
        case '}':
            return 0xDD;  // VK_OEM_6
        case '\'':
        case '"':
            return 0xDE;  // VK_OEM_7
        default:
            return 0;
    }
}

bool is_keypad(SDL_Scancode scancode) {
    return scancode >= SDL_SCANCODE_KP_DIVIDE && scancode <= SDL_SCANCODE_KP_PERIOD;
}

}  // namespace

int virtual_key(SDL_Keycode sym, SDL_Scancode scancode, Uint16 mod) {
    bool valid_position = scancode > SDL_SCANCODE_UNKNOWN && scancode < SDL_NUM_SCANCODES;
    if (valid_position && is_keypad(scancode)) {
        if (!(mod & KMOD_NUM)) {
            if (int vk = keypad_navigation(scancode))
                return vk;
        }
        return kPositionTable[scancode];
    }
    if (int vk = character_key(sym))
        return vk;
    return valid_position ? kPositionTable[scancode] : 0;
}

int control_character(int vk) {
    switch (vk) {
        case 0x08:
            return 8;
        case 0x09:
            return 9;
        case 0x0D:
            return 13;
        case 0x1B:
            return 27;
        default:
            return 0;
    }
}

int mouse_button_code(Uint8 button) {
    switch (button) {
        case SDL_BUTTON_LEFT:
            return KEY_MOUSE_LEFT;
        case SDL_BUTTON_RIGHT:
            return KEY_MOUSE_RIGHT;
        case SDL_BUTTON_MIDDLE:
            return KEY_MOUSE_MIDDLE;
        case SDL_BUTTON_X1:
            return KEY_MOUSE_X1;
        case SDL_BUTTON_X2:
            return KEY_MOUSE_X2;
        default:
            return 0;
    }
}

std::vector<unsigned> decode_utf8(const char* text) {
    std::vector<unsigned> out;
    if (!text)
        return out;
    const auto* p = reinterpret_cast<const unsigned char*>(text);
    while (*p) {
        unsigned c = *p;
        int extra = c < 0x80 ? 0 : (c >> 5) == 0x6 ? 1 : (c >> 4) == 0xE ? 2 : (c >> 3) == 0x1E ? 3 : -1;
        if (extra < 0) {
            ++p;
            continue;
        }
        unsigned cp = extra == 0 ? c : c & (0x3Fu >> extra);
        int i = 1;
        for (; i <= extra; ++i) {
            if ((p[i] & 0xC0) != 0x80)
                break;
            cp = (cp << 6) | (p[i] & 0x3F);
        }
        if (i <= extra) {  // truncated sequence: skip its lead byte
            ++p;
            continue;
        }
        p += extra + 1;
        static constexpr unsigned kMinimum[] = {0, 0x80, 0x800, 0x10000};
        if (cp < kMinimum[extra] || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF))
            continue;  // overlong or not a character
        out.push_back(cp);
    }
    return out;
}

}  // namespace OrvWindow
