#pragma once

// The demo title's effects: an effect object manager in the render helper
// owner's world list, at its end, whose list at +0x30 holds
// effect objects laid out as the title's effect classes keep them: a
// particle emitter (depth-keyed), a quad list (priority 300, counting its
// word at +0x264 down as it draws), a segment list (priority 400), a
// hidden emitter, an object of a class no builder knows (priority 500) and
// a strip keyed below the drawn buckets. The manager's world method walks
// its list through the map-effect walk into the depth buckets; the bucket
// routine draws them by their slot 4, and two of the draws step records
// of their own (a lifetime and a burst count).

#include <bit>
#include <cmath>
#include <cstdint>

#include "guest_records_render_registry.h"

namespace qel::demo {

// The manager carries the title's class word of clEffectObjectManager, by
// which the native passes find it. That address lies inside the demo's
// device record, at its words +0x32D4..+0x32DF: +0x32D4 is list B's end and
// the two words after it nothing reads, so the world list's gather, slot 2
// and the only method the render helper calls, sits at +0x32DC.
inline constexpr std::uint32_t kDemoEffectManagerVtable = 0x820072D4;
inline constexpr std::uint32_t kDemoEffectManagerGatherSlot = kDemoEffectManagerVtable + 8;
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
// What the effects stand on in view: each object's oriented box (centre,
// three half axes) at +0x120 and its bounding radius at +0x160, which the
// title's effect cull reads against the view's culling block. Their
// drawn parts stand right of the scene camera's view centre, below it, 4
// units ahead: the quad list (priority 300) over the segment list (400)
// where they overlap, an immediate quad list beside them.
inline constexpr std::uint32_t kEffectBoxOffset = 0x120;
inline constexpr std::uint32_t kEffectRadiusOffset = 0x160;
inline constexpr float kDemoEffectDepth = 4.0f;
// Two more objects, linked after the six: an immediate quad list (sort
// mode 0, the one bucket the bucket routine leaves to the native frame)
// and an object of the title's clBombAmmo01 (slot 4 0x821152D0), which
// the models pass draws and the effects pass only reports. The records of
// their own and the drawn parts' geometry follow.
inline constexpr std::uint32_t kDemoEffectExtraNodes = 0x82084800;  // 16 bytes each
inline constexpr std::uint32_t kDemoEffectExtraVtables = 0x82084820;  // 0x20 each
inline constexpr std::uint32_t kDemoEffectImmediateCorners = 0x82084880;  // one quad, 16 bytes a corner
inline constexpr std::uint32_t kDemoEffectFiledCorners = 0x820848C0;
inline constexpr std::uint32_t kDemoEffectSegmentPoints = 0x82084900;  // six points, 32 bytes each
inline constexpr std::uint32_t kDemoEffectParticles = 0x820849C0;      // four records, 48 bytes each
inline constexpr std::uint32_t kDemoEffectExtraObjects = 0x82084B00;
inline constexpr std::uint32_t kDemoEffectExtraCount = 2;
inline constexpr std::uint32_t kDemoEffectExtraEnd = kDemoEffectExtraObjects + kDemoEffectExtraCount * kDemoEffectObjectSize;
inline constexpr std::uint32_t kGuestBombAmmoDraw = 0x821152D0;
inline constexpr std::uint32_t DemoEffectExtraAddress(std::uint32_t i) {
  return kDemoEffectExtraObjects + i * kDemoEffectObjectSize;
}
// Rectangles in view space at the effects' depth: left, right, bottom, top.
struct DemoEffectRectangle {
  float left, right, bottom, top;
};
inline constexpr DemoEffectRectangle kDemoImmediateQuad = {2.7f, 3.15f, -0.78f, -0.4f};
inline constexpr DemoEffectRectangle kDemoFiledQuad = {3.45f, 3.85f, -0.74f, -0.42f};
// The segment list's band: its three segments along one line.
inline constexpr float kDemoSegmentLeft = 3.3f;
inline constexpr float kDemoSegmentRight = 4.0f;
inline constexpr float kDemoSegmentY = -0.58f;
inline constexpr float kDemoSegmentWidth = 0.15f;
// The particles' row.
inline constexpr float kDemoParticleLeft = 2.7f;
inline constexpr float kDemoParticleY = -0.6f;
inline constexpr float kDemoParticleSize = 0.15f;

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

inline void WriteDemoEffectBox(const GuestPoker& poker, std::uint32_t object, float x, float y, float half_x,
                               float half_y) {
  const std::uint32_t box = object + kEffectBoxOffset;
  poker.F32(box, x);
  poker.F32(box + 4, y);
  poker.F32(box + 8, kDemoEffectDepth);
  poker.F32(box + 12, 1.0f);
  poker.F32(box + 0x10, half_x);
  poker.F32(box + 0x24, half_y);
  poker.F32(box + 0x38, 0.25f);
  poker.F32(object + kEffectRadiusOffset, std::sqrt(half_x * half_x + half_y * half_y + 0.0625f));
}

inline void WriteDemoEffectQuad(const GuestPoker& poker, std::uint32_t corners, const DemoEffectRectangle& r) {
  // Counter-clockwise as the camera sees them.
  const float xs[4] = {r.left, r.left, r.right, r.right};
  const float ys[4] = {r.top, r.bottom, r.bottom, r.top};
  for (std::uint32_t j = 0; j < 4; ++j) {
    poker.F32(corners + 16 * j, xs[j]);
    poker.F32(corners + 16 * j + 4, ys[j]);
    poker.F32(corners + 16 * j + 8, kDemoEffectDepth);
  }
}

inline void WriteDemoEffectColour(const GuestPoker& poker, std::uint32_t address, float r, float g, float b) {
  poker.F32(address, r);
  poker.F32(address + 4, g);
  poker.F32(address + 8, b);
  poker.F32(address + 12, 1.0f);
}

inline void WriteDemoEffectBoxOf(const GuestPoker& poker, std::uint32_t object, const DemoEffectRectangle& r) {
  WriteDemoEffectBox(poker, object, 0.5f * (r.left + r.right), 0.5f * (r.top + r.bottom), 0.5f * (r.right - r.left),
                     0.5f * (r.top - r.bottom));
}

// The drawn parts' geometry, the boxes and the two extra objects.
inline void WriteDemoEffectsInView(const GuestPoker& poker) {
  poker.Zero(kDemoEffectExtraNodes, kDemoEffectExtraEnd - kDemoEffectExtraNodes);
  WriteDemoEffectQuad(poker, kDemoEffectImmediateCorners, kDemoImmediateQuad);
  WriteDemoEffectQuad(poker, kDemoEffectFiledCorners, kDemoFiledQuad);
  // Three segments of one band: two of the list, then its tail.
  for (std::uint32_t i = 0; i < 6; ++i) {
    const std::uint32_t p = kDemoEffectSegmentPoints + 32 * i;
    const float step = (kDemoSegmentRight - kDemoSegmentLeft) / 6.0f;
    poker.F32(p, kDemoSegmentLeft + step * static_cast<float>(i + (i & 1)));
    poker.F32(p + 4, kDemoSegmentY);
    poker.F32(p + 8, kDemoEffectDepth);
    poker.F32(p + 0x14, kDemoSegmentWidth);
  }
  for (std::uint32_t i = 0; i < 4; ++i) {
    const std::uint32_t p = kDemoEffectParticles + 48 * i;
    poker.F32(p, kDemoParticleLeft + 0.2f * static_cast<float>(i));
    poker.F32(p + 4, kDemoParticleY);
    poker.F32(p + 8, kDemoEffectDepth);
    WriteDemoEffectColour(poker, p + 0x10, 1.0f, 1.0f, 0.2f);
    poker.F32(p + 0x20, kDemoParticleSize);
  }
  for (std::uint32_t i = 0; i < kDemoEffectObjectCount; ++i) {
    const std::uint32_t o = DemoEffectObjectAddress(i);
    const std::uint32_t draw = kDemoEffectObjectTable[i].draw;
    if (draw == kGuestParticleDraw) {
      poker.U32(o + 0x18C, kDemoEffectParticles);
      poker.U32(o + 0x1A8, 0);  // no texture
      WriteDemoEffectBox(poker, o, kDemoParticleLeft + 0.3f, kDemoParticleY, 0.5f, kDemoParticleSize);
    } else if (draw == kGuestQuadListDraw) {
      poker.U32(o + 0x220, 1);
      poker.U32(o + 0x280, kDemoEffectFiledCorners);
      WriteDemoEffectColour(poker, o + 0x250, 0.1f, 0.9f, 0.2f);
      WriteDemoEffectBoxOf(poker, o, kDemoFiledQuad);
    } else if (draw == kGuestSegmentListDraw) {
      poker.U32(o + 0x1D0, kDemoEffectSegmentPoints);
      poker.U32(o + 0x180, kDemoEffectSegmentPoints);
      poker.U32(o + 0x18C, 0);  // no texture
      WriteDemoEffectColour(poker, o + 0x1E0, 0.95f, 0.3f, 0.9f);
      WriteDemoEffectBox(poker, o, 0.5f * (kDemoSegmentLeft + kDemoSegmentRight), kDemoSegmentY,
                         0.5f * (kDemoSegmentRight - kDemoSegmentLeft), kDemoSegmentWidth);
    } else {
      WriteDemoEffectBox(poker, o, 3.2f, -0.6f, 0.5f, 0.5f);
    }
  }
  // The two extra objects: an immediate quad list and a clBombAmmo01.
  const std::uint32_t draws[kDemoEffectExtraCount] = {kGuestQuadListDraw, kGuestBombAmmoDraw};
  for (std::uint32_t i = 0; i < kDemoEffectExtraCount; ++i) {
    const std::uint32_t o = DemoEffectExtraAddress(i);
    const std::uint32_t vtable = kDemoEffectExtraVtables + 0x20 * i;
    const std::uint32_t node = kDemoEffectExtraNodes + 16 * i;
    poker.U32(vtable + 0x10, draws[i]);
    poker.U32(node, i + 1 == kDemoEffectExtraCount ? kDemoEffectEndNode : node + 16);
    poker.U32(node + 8, o);
    poker.U32(o, vtable);
    poker.U32(o + 32, kEffectsRenderManager);
    poker.F32(o + 0x4C, 5000.0f);
    WriteDemoEffectBoxOf(poker, o, kDemoImmediateQuad);
  }
  const std::uint32_t quads = DemoEffectExtraAddress(0);
  poker.U32(quads + 0x220, 1);
  poker.U32(quads + 0x280, kDemoEffectImmediateCorners);
  WriteDemoEffectColour(poker, quads + 0x250, 0.2f, 0.9f, 1.0f);
  poker.U32(quads + kEffectCountdownOffset, kEffectCountdownStart);
  poker.U32(kDemoEffectNodes + 16 * (kDemoEffectObjectCount - 1), kDemoEffectExtraNodes);
}

inline void WriteDemoEffects(const GuestPoker& poker) {
  poker.F32(kDemoBucketKeyHigh, 65535.0f);
  poker.F32(kDemoBucketPriorityScale, 1.0f);
  poker.Zero(kDemoEffectManagerAddress, kDemoEffectRecordsEnd - kDemoEffectManagerAddress);
  // The manager's method table: slot 2 is the world list's gather.
  poker.U32(kDemoEffectManagerGatherSlot, kGuestEffectManagerGather);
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
  WriteDemoEffectsInView(poker);
  poker.U32(kDemoEffectWorldNode + 8, kDemoEffectManagerAddress);
  // Linked in last, before the end node (whose link is 0): the map objects
  // stay ahead of the effects, as the title lists them.
  std::uint32_t previous = kEffectsGathererNode;
  while (poker.Word(poker.Word(previous)) != 0) previous = poker.Word(previous);
  poker.U32(kDemoEffectWorldNode, poker.Word(previous));
  poker.U32(previous, kDemoEffectWorldNode);
}

}  // namespace qel::demo
