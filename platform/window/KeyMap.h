// Translation of SDL's keyboard and mouse events into the engine's input
// codes: Windows virtual-key codes for keys, the mouse codes of
// OrvWindow/WindowCallbacks.h, and character codes for typed text.
#pragma once

#include <SDL.h>

#include <vector>

namespace OrvWindow {

// The virtual-key code of a key, 0 for a key without one. Letters, digits and
// punctuation follow the key's character in the active layout (as Windows
// does); other keys, and characters outside ASCII, follow its position. The
// keypad gives digits with Num Lock on and the navigation keys with it off.
int virtual_key(SDL_Keycode sym, SDL_Scancode scancode, Uint16 mod);

// The character a key press types that SDL reports as no text: backspace 8,
// tab 9, enter 13, escape 27; 0 for any other key.
int control_character(int virtual_key_code);

// 600 + the button's number from left (0); 0 for an unknown button.
int mouse_button_code(Uint8 button);

// The code points of UTF-8 text; malformed bytes are skipped.
std::vector<unsigned> decode_utf8(const char* text);

}  // namespace OrvWindow
