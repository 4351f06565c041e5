#pragma once

// The demo title's static world walk: the world dispatch for one owner and
// view, its gather, tree traversal, group iteration and depth buckets. The
// guest's own work of the bucket insert is shared by the demo's routine and
// the tests' stand-ins.

#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>

#include "kuv/byte_order.h"
#include "kuv/ppc/ppc_context.h"

#include "guest_records_scene_world.h"

namespace qel::demo {

// Guest routines of the walk.
inline constexpr std::uint32_t kGuestWorldDispatch = 0x820B4310;   // r3 owner, r4 view
inline constexpr std::uint32_t kGuestWorldGather = 0x820B4038;     // r3 owner, r4 list, r5 view
inline constexpr std::uint32_t kGuestTreeTraversal = 0x821C61D8;   // r3 owner, r4 view
inline constexpr std::uint32_t kGuestGroupIteration = 0x821C3BB8;  // r3 group list record
inline constexpr std::uint32_t kGuestBucketInsert = 0x821C0C00;    // r3 object, r4 view
inline constexpr std::uint32_t kGuestSceneQueue = 0x821D96D8;      // r3 group
// The guest's culling routines the gather and traversal call.
inline constexpr std::uint32_t kGuestCentreTransform = 0x821B0198;  // r3 out, r4 centre, r5 matrix
inline constexpr std::uint32_t kGuestSphereClass = 0x821C3070;      // r3 planes, r4 centre, f1 radius
inline constexpr std::uint32_t kGuestOrientedBoxClass = 0x821C33E8; // r3 planes, r4 matrix, r5 box
inline constexpr std::uint32_t kGuestBoxClass = 0x821C3178;         // r3 planes, r4 matrix, r5 centre, r6 extents

// Bucket words.
inline constexpr std::uint32_t kBucketObjectOwner = 32;
inline constexpr std::uint32_t kBucketObjectKeyLow = 40;
inline constexpr std::uint32_t kBucketObjectKeyHigh = 41;
inline constexpr std::uint32_t kBucketObjectDepth = 44;
inline constexpr std::uint32_t kBucketObjectSortMode = 52;
inline constexpr std::uint32_t kBucketObjectWeight = 56;
inline constexpr std::uint32_t kBucketObjectLink = 60;
inline constexpr std::uint32_t kBucketObjectHidden = 64;
inline constexpr std::uint32_t kBucketOwnerHeads = 168;
inline constexpr std::uint32_t kBucketViewDepth = 40;
inline constexpr std::uint32_t kBucketPriorityScale = 0x82019A20;
inline constexpr std::uint32_t kBucketKeyLow = 0x820009A4;
inline constexpr std::uint32_t kBucketKeyHigh = 0x82018EB4;

// The demo's own: one walk of its static world, from the second render
// object's draw.
inline constexpr std::uint32_t kGuestDemoWorldWalkDraw = 0x821A9600;

// The demo's walk world, inside 0x8202B000-0x8202C000: an owner whose own
// list holds three objects (one sorted by priority in front of the camera,
// one sorted by depth and one static object behind it) and whose one-cell
// tree holds a fourth in front; a camera looking down +z; one static group.
inline constexpr std::uint32_t kWalkOwnerAddress = 0x8202B000;
inline constexpr std::uint32_t kWalkOwnerSize = 0x190;
inline constexpr std::uint32_t kWalkBucketsAddress = 0x8202B190;  // heads of buckets 0..7 at +168
inline constexpr std::uint32_t kWalkBucketsSize = 0xD0;
inline constexpr std::uint32_t kWalkLevelAddress = 0x8202B260;
// The tree's roots, side by side: the fourth object's cell, then the cell
// of the scene queues' source (the two queue quads below the camera's
// eye), whose list the cell initialiser registers. The queue source's node
// follows them.
inline constexpr std::uint32_t kWalkCellAddress = 0x82082200;
inline constexpr std::uint32_t kWalkQueueCellAddress = 0x82082290;
inline constexpr std::uint32_t kWalkRootCellCount = 2;
inline constexpr std::uint32_t kWalkQueueSourceNodeAddress = 0x82082320;
inline constexpr std::uint32_t kWalkRootsRangeEnd = 0x82082330;
inline constexpr std::uint32_t kWalkNodesAddress = 0x8202B310;
inline constexpr std::uint32_t kWalkViewAddress = 0x8202B350;
inline constexpr std::uint32_t kWalkViewSize = 0x40;
inline constexpr std::uint32_t kWalkCameraAddress = 0x8202B390;
inline constexpr std::uint32_t kWalkCameraSize = 0x190;
inline constexpr std::uint32_t kWalkGroupSentinelAddress = 0x8202B520;
inline constexpr std::uint32_t kWalkGroupNodeAddress = 0x8202B530;
inline constexpr std::uint32_t kWalkGroupAddress = 0x8202B540;
inline constexpr std::uint32_t kWalkStateAddress = 0x8202B550;
inline constexpr std::uint32_t kWalkTextAddress = 0x8202B580;
inline constexpr std::uint32_t kWalkTextSize = 0x80;
inline constexpr std::uint32_t kWalkObjectsAddress = 0x8202B600;
inline constexpr std::uint32_t kWalkObjectSize = 0x240;
inline constexpr std::uint32_t kWalkObjectCount = 4;
inline constexpr std::uint32_t kWalkRangeEnd = 0x8202BF00;
// State words.
inline constexpr std::uint32_t kWalkStateWalks = 0;
inline constexpr std::uint32_t kWalkStateStarted = 4;
inline constexpr std::uint32_t kWalkStateQueued = 8;
// A line every this many walks.
inline constexpr std::uint32_t kWalkLineEvery = 300;

inline float WalkFloat(std::uint8_t* base, std::uint32_t address) {
  return kuv::LoadBEFloat(PPCHostAddress(base, address));
}

// The guest's insert: hidden objects stay out; sort modes 1 and 2 are keyed
// by depth and weight or by priority, sort mode 0 goes to bucket 0, any
// other mode is left alone.
inline void GuestBucketInsertWork(std::uint8_t* base, std::uint32_t object, std::uint32_t view) {
  if (kuv::LoadBE16(PPCHostAddress(base, object + kBucketObjectHidden)) != 0) return;
  const std::uint32_t mode = GuestWord(base, object + kBucketObjectSortMode);
  if (mode > 2) return;
  const std::uint32_t depth_word = GuestWord(base, view + kBucketViewDepth);
  std::uint16_t key = 0;
  if (mode != 0) {
    float depth = 0.0f;
    std::memcpy(&depth, &depth_word, sizeof depth);
    float value = 0.0f;
    if (mode == 1) {
      const double a = WalkFloat(base, view);
      const double b = WalkFloat(base, view + 4);
      value = static_cast<float>(a * static_cast<double>(depth) + b) *
              WalkFloat(base, object + kBucketObjectWeight);
    } else {
      value = WalkFloat(base, object + kBucketObjectWeight) * WalkFloat(base, kBucketPriorityScale);
    }
    const float low = WalkFloat(base, kBucketKeyLow);
    const float high = WalkFloat(base, kBucketKeyHigh);
    if (low > value) {
      value = low;
    } else if (value > high) {
      value = high;
    }
    std::int64_t whole = std::numeric_limits<std::int64_t>::min();
    if (value >= 9.2233720368547758e18f) {
      whole = std::numeric_limits<std::int64_t>::max();
    } else if (value >= -9.2233720368547758e18f) {
      whole = static_cast<std::int64_t>(value);
    }
    key = static_cast<std::uint16_t>(static_cast<std::uint64_t>(whole) & 0xFFFF);
  }
  const std::uint32_t owner = GuestWord(base, object + kBucketObjectOwner);
  const std::uint32_t slot = owner + kBucketOwnerHeads + 4 * (key & 0xFF);
  kuv::StoreBE32(PPCHostAddress(base, object + kBucketObjectDepth), depth_word);
  *PPCHostAddress(base, object + kBucketObjectKeyLow) = static_cast<std::uint8_t>(key & 0xFF);
  *PPCHostAddress(base, object + kBucketObjectKeyHigh) = static_cast<std::uint8_t>(key >> 8);
  kuv::StoreBE32(PPCHostAddress(base, object + kBucketObjectLink), GuestWord(base, slot));
  kuv::StoreBE32(PPCHostAddress(base, slot), object);
}

}  // namespace qel::demo
