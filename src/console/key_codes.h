#pragma once
// Key codes as the keyboard delivers them: ordinary keys are one byte, extended keys a 0
// byte followed by one of the scan codes below.
#include <cstdint>

namespace warden {

namespace Key {
inline constexpr uint8_t Home = 71, Up = 72, PgUp = 73, Left = 75, Right = 77, End = 79, Down = 80,
                         PgDn = 81, Insert = 82, Delete = 83;
inline constexpr uint8_t CtrlLeft = 115, CtrlRight = 116, CtrlEnd = 117, CtrlPgDn = 118,
                         CtrlHome = 119, CtrlPgUp = 132;
inline constexpr uint8_t F1 = 59, F10 = 68, F11 = 133, F12 = 134;
inline constexpr uint8_t AltX = 45, AltC = 46, AltK = 37;
inline constexpr uint8_t Enter = 13, Escape = 27, Backspace = 8, Tab = 9;
}  // namespace Key

}  // namespace warden
