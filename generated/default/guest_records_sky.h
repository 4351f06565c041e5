#pragma once

// The demo title's sky: a clSky object built by the world step through the
// title's constructor and torn down through its destructor. One at start,
// then every 200 steps a new one is built before the old one is destroyed.
// Two slots in the image take turns; each record carries at +96 its
// render-state list {pairs, unused, count} of two pairs (cull 56 = 2, blend
// 60 = 0) for the sky pass, and its model: the world at +224, a pose vector
// of one matrix at +384, its model resource and model at +412 and +416 (not
// skinned, +424; built once the title's model buffers can be), and at +428
// a hierarchy of one node (in front of the camera, up and left) that is its one bone.

#include <cstdint>

namespace qel::demo {

inline constexpr std::uint32_t kGuestSkyConstructor = 0x820BB460;
inline constexpr std::uint32_t kGuestSkyDestructor = 0x820BB3D8;
// The guest class table's clSky.
inline constexpr std::uint32_t kSkyVtable = 0x8200284C;

// Steps so far and the live slot's object, then the two slots.
inline constexpr std::uint32_t kDemoSkyStateAddress = 0x82023D00;
inline constexpr std::uint32_t kDemoSkySlotsAddress = 0x82088000;
inline constexpr std::uint32_t kDemoSkySlotSize = 0x200;
inline constexpr std::uint32_t kDemoSkyInterval = 200;

inline constexpr std::uint32_t kSkyWorldOffset = 224;
inline constexpr std::uint32_t kSkyPoseVectorOffset = 384;
inline constexpr std::uint32_t kSkyModelOffset = 412;
inline constexpr std::uint32_t kSkySkinnedOffset = 424;
inline constexpr std::uint32_t kSkyHierarchyOffset = 428;
// Shared by both slots.
inline constexpr std::uint32_t kDemoSkyNodeAddress = kDemoSkySlotsAddress + 2 * kDemoSkySlotSize;
inline constexpr std::uint32_t kDemoSkyNodeSize = 304;
inline constexpr std::uint32_t kDemoSkyBonesAddress = kDemoSkyNodeAddress + 0x140;
inline constexpr std::uint32_t kDemoSkyPoseAddress = kDemoSkyBonesAddress + 0x40;
// The sky's own model (the box's geometry and shaders): its records, its
// material pass (a copy of the static group's material record, its
// render-state list empty), that list's room, and whether its buffers are
// built.
inline constexpr std::uint32_t kDemoSkyModelStorage = kDemoSkySlotsAddress + 0x600;
inline constexpr std::uint32_t kDemoSkyModelStorageSize = 0x300;
inline constexpr std::uint32_t kDemoSkyPassAddress = kDemoSkySlotsAddress + 0xA00;
inline constexpr std::uint32_t kDemoSkyPassSize = 112;
inline constexpr std::uint32_t kDemoSkyPassPairsAddress = kDemoSkyPassAddress + 0x80;
inline constexpr std::uint32_t kDemoSkyPassPairLimit = 8;
inline constexpr std::uint32_t kDemoSkyBuiltAddress = kDemoSkyPassPairsAddress + 8 * kDemoSkyPassPairLimit;
// The model's instance as its loader writes it; the sky copies its words.
inline constexpr std::uint32_t kDemoSkyModelInstance = kDemoSkyBuiltAddress + 0x10;
inline constexpr std::uint32_t kDemoSkyRecordsEnd = kDemoSkyModelInstance + 16;
inline constexpr float kDemoSkyDistance = 6.0f;
// Up and to the left of the camera's axis, where nothing else of the frame
// stands: the frame shows it in its top-left corner.
inline constexpr float kDemoSkyLeft = -4.9f;
inline constexpr float kDemoSkyUp = 2.0f;

// The sky's draw in the title's own frame: its world (its node's place, as
// the vertex shader's registers hold it: columns), the pass's own
// parameter table, whose world names that world instead of the static
// group's, and its shader pair {vertex object, pixel object}, the vertex
// object {vertex shader, pixel object}, the pixel object {-, pixel
// shader}: the model activation's layout, which reaches the pixel shader
// through either.
inline constexpr std::uint32_t kDemoSkyDrawRecords = 0x82086000;
inline constexpr std::uint32_t kDemoSkyWorld = kDemoSkyDrawRecords + 0x80;
inline constexpr std::uint32_t kDemoSkyPassParameters = kDemoSkyDrawRecords + 0xC0;
inline constexpr std::uint32_t kDemoSkyPassVectors = kDemoSkyDrawRecords + 0xE0;
inline constexpr std::uint32_t kDemoSkyPassPair = kDemoSkyDrawRecords + 0x100;
inline constexpr std::uint32_t kDemoSkyPassVertexObject = kDemoSkyPassPair + 8;
inline constexpr std::uint32_t kDemoSkyPassPixelObject = kDemoSkyPassPair + 16;
inline constexpr std::uint32_t kDemoSkyDrawRecordsEnd = kDemoSkyDrawRecords + 0x120;
inline constexpr std::uint32_t kDemoSkyPassParameterCount = 2;
// The title's routines the draw calls: the stream, declaration and index
// setters, the material pass's activation and the indexed draw.
inline constexpr std::uint32_t kGuestSkyStreamSetter = 0x82137410;
inline constexpr std::uint32_t kGuestSkyDeclarationSetter = 0x82149A90;
inline constexpr std::uint32_t kGuestSkyIndexSetter = 0x821375C0;
inline constexpr std::uint32_t kGuestSkyPassActivation = 0x821B94E8;
inline constexpr std::uint32_t kGuestSkyIndexedDraw = 0x821FE358;
inline constexpr std::uint32_t kDemoSkyPassRecordSize = 112;

inline constexpr std::uint32_t kSkyStateListOffset = 96;
inline constexpr std::uint32_t kSkyPairsOffset = 112;
inline constexpr std::uint32_t kSkyPairCount = 2;
inline constexpr std::uint32_t kSkyPairs[kSkyPairCount][2] = {{56, 2}, {60, 0}};

}  // namespace qel::demo
