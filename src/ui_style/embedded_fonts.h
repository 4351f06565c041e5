#pragma once

// Font files built into the program image. ImGui reads them in place (the
// atlas is told it does not own them).
//
// The build embeds Debian 12's files: Inter 4.0 beta 7 (fonts-inter;
// Regular 258,992 bytes, SemiBold 270,760 bytes, CFF outlines) and Font
// Awesome 4.7 (fonts-font-awesome; 165,548 bytes), which lacks the icons
// added after 4.7 (U+E2CA, U+F2EA, U+F2F1, U+F625, U+F7D9, U+F8CC): those
// draw as the fallback glyph.

#include <cstdint>
#include <span>

namespace qel::native {

std::span<const std::uint8_t> InterRegularFontData();
std::span<const std::uint8_t> InterSemiBoldFontData();
// Named for the solid face; Font Awesome 4.7 has only one.
std::span<const std::uint8_t> FontAwesomeSolidFontData();

}  // namespace qel::native
