#pragma once

// The demo title's effects: an effect object manager in the render helper
// owner's world list, right after the gatherer, whose list at +0x30 holds
// effect objects laid out as the title's effect classes keep them: a
// particle emitter (depth-keyed), a quad list (priority 300, counting its
// word at +0x264 down as it draws), a segment list (priority 400), a
// hidden emitter, an object of a class no builder knows (priority 500) and
// a strip keyed below the drawn buckets. The manager's world method walks
// its list through the map-effect walk into the depth buckets; the bucket
// routine draws them by their slot 4, and two of the draws step records
// of their own (a lifetime and a burst count).

#include <bit>
#include <cstdint>

#include "guest_records_render_registry.h"

namespace qel::demo {

// The manager's method table is the demo's own: the title's class table
// address of clEffectObjectManager lies inside the demo's device record.
inline constexpr std::uint32_t kDemoEffectManagerVtable = 0x82090360;
// The render manager (the bucket insert's owner) and the gatherer's world
// list node, as guest_records_frame_loop.h lays them out (that header
// includes this one's includer, so it is not included here).
inline constexpr std::uint32_t kEffectsRenderManager = 0x8200F000;
inline constexpr std::uint32_t kEffectsGathererNode = 0x8200F920;
// The demo's routines.
inline constexpr std::uint32_t kGuestEffectManagerGather = 0x820B3700;
inline constexpr std::uint32_t kGuestUnknownEffectDraw = 0x820B3740;
inline constexpr std::uint32_t kGuestMapEffectWalk = 0x820B35A0;
// The title's effect draws (slot 4) and the routines they call.
inline constexpr std::uint32_t kGuestParticleDraw = 0x8211D250;
inline constexpr std::uint32_t kGuestQuadListDraw = 0x8217C4A0;
inline constexpr std::uint32_t kGuestSegmentListDraw = 0x821897A8;
inline constexpr std::uint32_t kGuestStripDraw = 0x8211E7A0;
inline constexpr std::uint32_t kGuestEffectLifetimeStep = 0x82176708;
inline constexpr std::uint32_t kGuestEffectBurstStep = 0x8218ED68;

// The manager: vtable, walks at +4, drawn at +8, first node at +0x30, end
// node at +0x3C.
inline constexpr std::uint32_t kDemoEffectManagerAddress = 0x82090000;
inline constexpr std::uint32_t kEffectManagerWalksOffset = 4;
inline constexpr std::uint32_t kEffectManagerDrawnOffset = 8;
inline constexpr std::uint32_t kEffectManagerListOffset = 0x30;
inline constexpr std::uint32_t kDemoEffectWorldNode = 0x82090040;
inline constexpr std::uint32_t kDemoEffectNodes = 0x82090050;  // 16 bytes each
inline constexpr std::uint32_t kDemoEffectEndNode = 0x820900F0;
// The lifetime record's words at +0x128 (left) and +0x12C (phase); the
// burst record's at +0x44.
inline constexpr std::uint32_t kDemoEffectLifetimeRecord = 0x82090100;
inline constexpr std::uint32_t kDemoEffectBurstRecord = 0x82090240;
inline constexpr std::uint32_t kDemoEffectVtables = 0x820902A0;  // 0x20 each
inline constexpr std::uint32_t kDemoEffectPoints = 0x82090380;
inline constexpr std::uint32_t kDemoEffectObjects = 0x82090600;
inline constexpr std::uint32_t kDemoEffectObjectSize = 0x300;
inline constexpr std::uint32_t kDemoEffectObjectCount = 6;
inline constexpr std::uint32_t kDemoEffectRecordsEnd = kDemoEffectObjects + kDemoEffectObjectCount * kDemoEffectObjectSize;
inline constexpr std::uint32_t kEffectCountdownOffset = 0x264;
inline constexpr std::uint32_t kEffectCountdownStart = 1000000;
inline constexpr std::uint32_t kEffectLifetimeStart = 1000000;
// Every this many manager walks the demo prints its effect counters.
inline constexpr std::uint32_t kEffectLineEvery = 600;

struct DemoEffectObject {
  std::uint32_t klass;  // the vtable's index: the two emitters share one
  std::uint32_t draw;
  std::uint32_t mode;
  float weight;
  bool hidden;
};
inline constexpr DemoEffectObject kDemoEffectObjectTable[kDemoEffectObjectCount] = {
    {0, kGuestParticleDraw, 1, 1000.0f, false},     {1, kGuestQuadListDraw, 2, 300.0f, false},
    {2, kGuestSegmentListDraw, 2, 400.0f, false},  {0, kGuestParticleDraw, 1, 1000.0f, true},
    {4, kGuestUnknownEffectDraw, 2, 500.0f, false}, {5, kGuestStripDraw, 2, 100.0f, false}};

inline constexpr std::uint32_t DemoEffectObjectAddress(std::uint32_t i) { return kDemoEffectObjects + i * kDemoEffectObjectSize; }

// The title's bucket key constants: the highest key and the priority
// scale of sort mode 2. (The lowest, 0.0 at 0x820009A4, is the depth far
// constant's word; the highest falls in the weapon record's unused tail,
// so the manager's gather writes it again.)
inline constexpr std::uint32_t kDemoBucketKeyHigh = 0x82018EB4;
inline constexpr std::uint32_t kDemoBucketPriorityScale = 0x82019A20;

inline void WriteDemoEffects(const GuestPoker& poker) {
  poker.F32(kDemoBucketKeyHigh, 65535.0f);
  poker.F32(kDemoBucketPriorityScale, 1.0f);
  poker.Zero(kDemoEffectManagerAddress, kDemoEffectRecordsEnd - kDemoEffectManagerAddress);
  // The manager's method table: slot 2 is the world list's gather.
  poker.U32(kDemoEffectManagerVtable + 8, kGuestEffectManagerGather);
  poker.U32(kDemoEffectManagerAddress, kDemoEffectManagerVtable);
  poker.U32(kDemoEffectManagerAddress + kEffectManagerListOffset, kDemoEffectNodes);
  poker.U32(kDemoEffectManagerAddress + kEffectManagerListOffset + 0xC, kDemoEffectEndNode);
  poker.U32(kDemoEffectLifetimeRecord + 0x128, kEffectLifetimeStart);
  // Point records and line points the builders read: positions ahead of
  // the camera, white, unit sizes.
  for (std::uint32_t i = 0; i < 8; ++i) {
    const std::uint32_t p = kDemoEffectPoints + 32 * i;
    poker.F32(p, -1.0f + 0.25f * static_cast<float>(i));
    poker.F32(p + 4, 0.5f);
    poker.F32(p + 8, -10.0f);
    poker.F32(p + 0x14, 0.125f * static_cast<float>(i));
  }
  for (std::uint32_t i = 0; i < 4; ++i) {
    const std::uint32_t p = kDemoEffectPoints + 0x100 + 48 * i;
    poker.F32(p, 0.5f * static_cast<float>(i));
    poker.F32(p + 4, 1.0f);
    poker.F32(p + 8, -8.0f);
    for (std::uint32_t c = 0; c < 4; ++c) poker.F32(p + 0x10 + 4 * c, 1.0f);
    poker.F32(p + 0x20, 0.5f);
  }
  for (std::uint32_t i = 0; i < kDemoEffectObjectCount; ++i) {
    const DemoEffectObject& e = kDemoEffectObjectTable[i];
    const std::uint32_t vtable = kDemoEffectVtables + 0x20 * e.klass;
    poker.U32(vtable + 0x10, e.draw);
    const std::uint32_t o = DemoEffectObjectAddress(i);
    const std::uint32_t node = kDemoEffectNodes + 16 * i;
    poker.U32(node, i + 1 == kDemoEffectObjectCount ? kDemoEffectEndNode : node + 16);
    poker.U32(node + 8, o);
    poker.U32(o, vtable);
    // The bucket insert's owner: the render manager's input lists.
    poker.U32(o + 32, kEffectsRenderManager);
    poker.U32(o + 0x34, e.mode);
    poker.F32(o + 0x38, e.weight);
    poker.U8(o + 0x40, e.hidden ? 1 : 0);
    poker.F32(o + 0x4C, 5000.0f);
    poker.F32(o + 0x128, -10.0f);
    poker.F32(o + 0x12C, 1.0f);
    poker.F32(o + 0x160, 1.0f);
    // Particles: four point records.
    poker.U32(o + 0x18C, kDemoEffectPoints + 0x100);
    poker.U32(o + 0x194, 4);
    // Strip: eight line points, half width.
    poker.U32(o + 0x220, e.draw == kGuestQuadListDraw ? 4 : kDemoEffectPoints);
    poker.U32(o + 0x22C, 8);
    poker.F32(o + 0x1B8, 0.5f);
    // Segment lists: two segments and one.
    poker.U32(o + 0x1D0, kDemoEffectPoints);
    poker.U32(o + 0x180, kDemoEffectPoints);
    poker.U32(o + 0x1A8, 2);
    // Quad list: four quads of four corners.
    poker.U32(o + 0x280, kDemoEffectPoints);
    poker.F32(o + 0x250, 1.0f);
    poker.F32(o + 0x25C, 1.0f);
    poker.U32(o + kEffectCountdownOffset, kEffectCountdownStart);
  }
  poker.U32(kDemoEffectWorldNode + 8, kDemoEffectManagerAddress);
  // Linked in right after the gatherer, before what follows it.
  poker.U32(kDemoEffectWorldNode, poker.Word(kEffectsGathererNode));
  poker.U32(kEffectsGathererNode, kDemoEffectWorldNode);
}

}  // namespace qel::demo
