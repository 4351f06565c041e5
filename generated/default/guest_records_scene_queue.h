#pragma once

// The demo title's scene queues: one static LOD source whose four
// instances belong to two static groups, each group a guest scene queue
// with its geometry record. The render helper enqueues the source's LOD
// each frame and draws both queues.

#include <cstdint>

namespace qel::demo {

inline constexpr std::uint32_t kGuestLodEnqueue = 0x821BEE68;       // r3 LOD record; r3 = instances linked
// The scene queue routine itself is kGuestSceneQueue (guest_records_world_walk.h).
inline constexpr std::uint32_t kGuestQueueStreamSetter = 0x82137410;  // r3 device, r5 stream, r7 stride
inline constexpr std::uint32_t kGuestQueueDeclarationSetter = 0x82149A90;  // r3 device, r4 declaration
inline constexpr std::uint32_t kGuestQueueIndexSetter = 0x821375C0;        // r3 device, r4 index buffer
inline constexpr std::uint32_t kGuestQueueMaterialActivation = 0x821B94E8;  // r3 material
inline constexpr std::uint32_t kGuestQueueInstanceSetup = 0x821D9600;      // r3 object, r4 device (demo_instance_constants.cpp)
inline constexpr std::uint32_t kGuestQueueIndexedDraw = 0x821FE358;        // r3 device, r7 index count
inline constexpr std::uint32_t kGuestMainStateFlush = 0x8213ECB0;          // r3 device, r4 dirty mask
// The demo's own: the frame's enqueue and the two queue draws.
inline constexpr std::uint32_t kGuestDemoSceneQueues = 0x821A9800;
// Where the guest's scene queue routine finds its device: word +8 of the
// object this word names.
inline constexpr std::uint32_t kGuestSceneDeviceHolderWord = 0x8257BFB4;

// Queue record: +4 first queued record, +8 the terminal word, +12 the
// group geometry. A queued record's +0 is its object, +4 the next record.
inline constexpr std::uint32_t kQueueFirst = 4;
inline constexpr std::uint32_t kQueueTerminal = 8;
inline constexpr std::uint32_t kQueueGeometry = 12;
// Group geometry record.
inline constexpr std::uint32_t kGeometryMaterialHolder = 0;
inline constexpr std::uint32_t kGeometryStride = 60;
inline constexpr std::uint32_t kGeometryIndexResource = 72;
inline constexpr std::uint32_t kGeometryDeclarationHolder = 76;
inline constexpr std::uint32_t kGeometryIndexBuffer = 84;
inline constexpr std::uint32_t kGeometryIndexCount = 140;
inline constexpr std::uint32_t kGeometryRecordSize = 0x100;

// The records, inside 0x8202D000-0x8202D900.
inline constexpr std::uint32_t kSceneQueueStateAddress = 0x8202D000;
inline constexpr std::uint32_t kSceneQueueStateSize = 0x40;
inline constexpr std::uint32_t kSceneQueueDeviceHolder = 0x8202D040;
inline constexpr std::uint32_t kSceneQueueDeviceHolderSize = 0x10;
inline constexpr std::uint32_t kSceneQueueAddresses[2] = {0x8202D080, 0x8202D0C0};
inline constexpr std::uint32_t kSceneQueueSize = 0x40;
inline constexpr std::uint32_t kSceneQueueGeometry[2] = {0x8202D100, 0x8202D200};
inline constexpr std::uint32_t kSceneQueueIndexResource = 0x8202D300;
inline constexpr std::uint32_t kSceneQueueDeclarationHolder = 0x8202D310;
inline constexpr std::uint32_t kSceneQueueMaterialHolder = 0x8202D340;
inline constexpr std::uint32_t kSceneQueueSharedSize = 0x60;  // index resource to material holder
inline constexpr std::uint32_t kSceneQueueSourceAddress = 0x8202D400;
inline constexpr std::uint32_t kSceneQueueSourceSize = 0x240;
inline constexpr std::uint32_t kSceneQueueDescriptorAddress = 0x8202D680;
inline constexpr std::uint32_t kSceneQueueInstancesAddress = 0x8202D700;
inline constexpr std::uint32_t kSceneQueueInstanceCount = 4;
inline constexpr std::uint32_t kSceneQueueInstanceSize = 28;
inline constexpr std::uint32_t kSceneQueueTextAddress = 0x8202D800;
inline constexpr std::uint32_t kSceneQueueTextSize = 0x100;
inline constexpr std::uint32_t kSceneQueueRangeEnd = 0x8202D900;
// State words.
inline constexpr std::uint32_t kQueueStateStarted = 0;
inline constexpr std::uint32_t kQueueStateFrames = 4;
inline constexpr std::uint32_t kQueueStateEnqueued = 8;
inline constexpr std::uint32_t kQueueStateBinds = 12;
inline constexpr std::uint32_t kQueueStateActivations = 16;
inline constexpr std::uint32_t kQueueStateDraws = 24;
inline constexpr std::uint32_t kQueueStateIndices = 28;
// The state line every this many frames.
inline constexpr std::uint32_t kSceneQueueLineEvery = 300;
// The geometry's index count: 7, drawn as two triangles.
inline constexpr std::uint32_t kSceneQueueIndexCount = 7;

}  // namespace qel::demo
