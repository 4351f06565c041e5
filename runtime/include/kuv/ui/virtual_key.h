#pragma once

// Key codes in Windows virtual-key numbering, so that key bindings and the
// guest's keystroke records share one code space on every host.

namespace kuv::ui::vk {

constexpr int kBackspace = 0x08;
constexpr int kTab = 0x09;
constexpr int kReturn = 0x0D;
constexpr int kShift = 0x10;
constexpr int kControl = 0x11;
constexpr int kAlt = 0x12;
constexpr int kPause = 0x13;
constexpr int kCapsLock = 0x14;
constexpr int kEscape = 0x1B;
constexpr int kSpace = 0x20;
constexpr int kPageUp = 0x21;
constexpr int kPageDown = 0x22;
constexpr int kEnd = 0x23;
constexpr int kHome = 0x24;
constexpr int kLeft = 0x25;
constexpr int kUp = 0x26;
constexpr int kRight = 0x27;
constexpr int kDown = 0x28;
constexpr int kPrintScreen = 0x2C;
constexpr int kInsert = 0x2D;
constexpr int kDelete = 0x2E;
// '0'..'9' and 'A'..'Z' are their ASCII codes.
constexpr int k0 = 0x30;
constexpr int kA = 0x41;
constexpr int kLeftWindows = 0x5B;
constexpr int kRightWindows = 0x5C;
constexpr int kApps = 0x5D;
constexpr int kNumpad0 = 0x60;
constexpr int kMultiply = 0x6A;
constexpr int kAdd = 0x6B;
constexpr int kSubtract = 0x6D;
constexpr int kDecimal = 0x6E;
constexpr int kDivide = 0x6F;
// F1..F24 are consecutive.
constexpr int kF1 = 0x70;
constexpr int kF24 = 0x87;
constexpr int kNumLock = 0x90;
constexpr int kScrollLock = 0x91;
constexpr int kSemicolon = 0xBA;  // VK_OEM_1
constexpr int kEquals = 0xBB;     // VK_OEM_PLUS
constexpr int kComma = 0xBC;
constexpr int kMinus = 0xBD;
constexpr int kPeriod = 0xBE;
constexpr int kSlash = 0xBF;     // VK_OEM_2
constexpr int kBacktick = 0xC0;  // VK_OEM_3
constexpr int kLeftBracket = 0xDB;
constexpr int kBackslash = 0xDC;
constexpr int kRightBracket = 0xDD;
constexpr int kApostrophe = 0xDE;

constexpr int F(int n) { return kF1 + n - 1; }

}  // namespace kuv::ui::vk
