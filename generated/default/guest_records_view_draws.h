#pragma once

// The demo title's view draws: when a view of the full scene opens, the
// title draws its mesh through the device's setters and the indexed draw,
// twice at two world constants from the second view on, over the mesh's
// model buffers (guest_records_mesh_draw.h); every 64th view one vertex is
// written again through the buffers' copy routine. Once a run (the second
// view) it makes a draw of another primitive and one over a damaged
// declaration record (65 elements), which the title's own routines would
// never build.

#include <cstdint>

namespace qel::demo {

inline constexpr std::uint32_t kGuestViewIndexedDraw = 0x821FE358;  // r3 device, r4 primitive, r7 index count
inline constexpr std::uint32_t kGuestViewStreamSetter = 0x82137410;
inline constexpr std::uint32_t kGuestViewIndexSetter = 0x821375C0;
inline constexpr std::uint32_t kGuestViewDeclarationSetter = 0x82149A90;

// State words: views opened, draws made, records laid out.
inline constexpr std::uint32_t kViewDrawStateAddress = 0x82080000;
inline constexpr std::uint32_t kViewDrawStateViews = 0;
inline constexpr std::uint32_t kViewDrawStateDraws = 4;
inline constexpr std::uint32_t kViewDrawStateBuilt = 8;
inline constexpr std::uint32_t kViewDrawStateRewrites = 12;
inline constexpr std::uint32_t kViewDrawStateSize = 0x10;
// The damaged declaration: its count at +24 says 65.
inline constexpr std::uint32_t kViewLongDeclarationAddress = 0x82080400;
inline constexpr std::uint32_t kViewLongDeclarationSize = 0x340;
inline constexpr std::uint32_t kViewLongDeclarationCount = 65;
// The two draws' objects: each names its palette (g_mWorldArray, c12-c15)
// in its per-instance vertex parameter list (+16 begin, +20 end; one
// 12-byte entry: data, first register, count), at a quarter of its size
// beside the frame's mesh, left and right.
inline constexpr std::uint32_t kGuestViewInstanceSetup = 0x821D9600;  // r3 object, r4 device
inline constexpr std::uint32_t kViewObjectsAddress = 0x82080800;
inline constexpr std::uint32_t kViewObjectSize = 0x80;  // object 0x20, entry 0x10, rows 0x40
inline constexpr std::uint32_t kViewObjectCount = 2;
inline constexpr std::uint32_t kViewObjectEntryOffset = 0x20;
inline constexpr std::uint32_t kViewObjectRowsOffset = 0x30;
inline constexpr std::uint32_t kViewPaletteRegister = 12;
inline constexpr std::uint32_t kViewPaletteRegisters = 4;
inline constexpr float kViewObjectScale = 0.25f;
inline constexpr float kViewObjectOffsets[kViewObjectCount] = {-0.75f, 0.75f};
inline constexpr std::uint32_t kViewRewriteEvery = 64;
// The one vertex rewritten: the first of the mesh.
inline constexpr std::uint32_t kViewRewrittenBytes = 16;

}  // namespace qel::demo
