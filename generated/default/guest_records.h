#pragma once

// Builders of big-endian guest records, and the demo title's data layout.
// The demo title lays out its initial guest data with them, its functions
// update the records in guest memory with them, and tests build and check
// guest records with the same code.

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <span>
#include <stdexcept>
#include <string_view>
#include <vector>

#include "guest_records_between_frames.h"
#include "guest_records_render_list.h"
#include "guest_records_model_entries.h"
#include "guest_records_people_entry.h"
#include "guest_records_passing_tree.h"
#include "guest_records_depth_key.h"
#include "guest_records_render_registry.h"
#include "kuv/byte_order.h"
#include "kuv/ppc/ppc_context.h"
#include "guest_records_fences.h"
#include "guest_records_swap.h"

namespace qel::demo {

inline std::uint8_t* GuestToHost(std::uint8_t* base, std::uint32_t address) { return PPCHostAddress(base, address); }

// Writes big-endian values at a cursor, either into a buffer of its own that
// grows as needed, or into a fixed window (a record in guest memory) where a
// write past the end throws std::out_of_range and writes nothing.
class BigEndianWriter final {
 public:
  BigEndianWriter() = default;
  explicit BigEndianWriter(std::span<std::uint8_t> window) : window_(window), fixed_(true) {}

  BigEndianWriter& U8(std::uint8_t value) { return Put(&value, 1); }
  BigEndianWriter& U16(std::uint16_t value) { return PutBE(value); }
  BigEndianWriter& U32(std::uint32_t value) { return PutBE(value); }
  BigEndianWriter& U64(std::uint64_t value) { return PutBE(value); }
  BigEndianWriter& S16(std::int16_t value) { return PutBE(value); }
  BigEndianWriter& S32(std::int32_t value) { return PutBE(value); }
  BigEndianWriter& F32(float value) { return PutBE(value); }
  BigEndianWriter& F64(double value) { return PutBE(value); }
  BigEndianWriter& Bytes(std::span<const std::uint8_t> bytes) { return Put(bytes.data(), bytes.size()); }
  // The text and its terminating zero, in a field of `field_size` bytes
  // (zero-padded); a longer text is cut so that the zero still fits.
  BigEndianWriter& Text(std::string_view text, std::size_t field_size) {
    if (field_size == 0) return *this;
    Reserve(field_size);
    const std::size_t length = text.size() < field_size ? text.size() : field_size - 1;
    Put(text.data(), length);
    return Zeros(field_size - length);
  }
  BigEndianWriter& Zeros(std::size_t count) {
    if (count == 0) return *this;
    Reserve(count);
    std::memset(Storage() + position_, 0, count);
    position_ += count;
    return *this;
  }
  // Zero-fills up to the next multiple of `alignment` (a power of two).
  BigEndianWriter& Align(std::size_t alignment) {
    const std::size_t aligned = (position_ + alignment - 1) & ~(alignment - 1);
    return Zeros(aligned - position_);
  }
  // Moves the cursor; a growable buffer is zero-filled up to it.
  BigEndianWriter& Seek(std::size_t position) {
    if (position > size()) {
      if (fixed_) throw std::out_of_range("guest record write past its buffer");
      Grow(position);
    }
    position_ = position;
    return *this;
  }

  std::size_t position() const { return position_; }
  std::size_t size() const { return fixed_ ? window_.size() : owned_.size(); }
  std::span<const std::uint8_t> bytes() const {
    return fixed_ ? std::span<const std::uint8_t>(window_) : std::span<const std::uint8_t>(owned_);
  }
  // The growable buffer, moved out.
  std::vector<std::uint8_t> Take() { return std::move(owned_); }

 private:
  template <typename T>
  BigEndianWriter& PutBE(T value) {
    std::uint8_t bytes[sizeof(T)];
    kuv::StoreBE(bytes, value);
    return Put(bytes, sizeof(T));
  }
  BigEndianWriter& Put(const void* data, std::size_t count) {
    if (count == 0) return *this;
    Reserve(count);
    std::memcpy(Storage() + position_, data, count);
    position_ += count;
    return *this;
  }
  void Reserve(std::size_t count) {
    if (count > size() || position_ > size() - count) {
      if (fixed_) throw std::out_of_range("guest record write past its buffer");
      Grow(position_ + count);
    }
  }
  // Kept out of line: inlined into the writes, GCC 12 reports false
  // out-of-bounds accesses in the vector's growth.
  [[gnu::noinline]] void Grow(std::size_t new_size) { owned_.resize(new_size, 0); }
  std::uint8_t* Storage() { return fixed_ ? window_.data() : owned_.data(); }

  std::vector<std::uint8_t> owned_;
  std::span<std::uint8_t> window_;
  bool fixed_ = false;
  std::size_t position_ = 0;
};

// A writer over the guest record of `size` bytes at `address`.
inline BigEndianWriter GuestRecordWriter(std::uint8_t* base, std::uint32_t address, std::size_t size) {
  return BigEndianWriter(std::span<std::uint8_t>(GuestToHost(base, address), size));
}

// --- The demo title's guest data. The base file of its default.xex is the
// image from kDemoImageBase on; the rest of the image starts zeroed.

inline constexpr std::uint32_t kDemoImageBase = 0x82000000;

// The header at the image base names the records, so that a reader of the
// base file needs no other knowledge.
inline constexpr std::uint32_t kDemoHeaderAddress = 0x82000000;
inline constexpr std::uint32_t kDemoHeaderSize = 0x40;
inline constexpr char kDemoHeaderMagic[8] = {'Q', 'E', 'L', 'D', 'E', 'M', 'O', '1'};
inline constexpr std::uint32_t kDemoLayoutVersion = 1;

inline constexpr std::uint32_t kDemoFrameRecordAddress = 0x82000400;
inline constexpr std::uint32_t kDemoPacingObjectAddress = 0x82000480;
// Room for the words up to +0x8D6 the native step reads.
inline constexpr std::uint32_t kDemoSceneManagerAddress = 0x82015600;
inline constexpr std::uint32_t kDemoSceneManagerRoom = 0x900;
inline constexpr std::uint32_t kDemoPadStateAddress = 0x82000500;
inline constexpr std::uint32_t kDemoMessagePrefixAddress = 0x82000520;
inline constexpr std::uint32_t kDemoTextBufferAddress = 0x82000600;
inline constexpr std::uint32_t kDemoTextBufferSize = 0x100;
inline constexpr std::uint32_t kDemoDeviceAddress = 0x82004000;
inline constexpr std::uint32_t kDemoDeviceSize = 0x3500;
// The pacing object's type word points at its method table, where the
// engine loop finds the heartbeat.
inline constexpr std::uint32_t kDemoPacingTypeWord = 0x82019918;
inline constexpr std::uint32_t kDemoPacingMethodsSize = 0x10;
// Up to the code: the records of 0x82080000 and above lie in it too.
inline constexpr std::uint32_t kDemoBaseFileSize = 0x000A0000;

// The guest engine's 60 Hz tick words, outside the base file.
inline constexpr std::uint32_t kDemoEngineTickAddress = 0x8257C300;
inline constexpr std::uint32_t kDemoEngineLastStepTickAddress = 0x8257C308;

inline constexpr char kDemoMessagePrefix[] = "Demo title: frame ";

// Frame record.
inline constexpr std::uint32_t kFrameRecordMagic = 0x5146524D;  // "QFRM"
inline constexpr std::uint32_t kFrameRecordSize = 0x40;
inline constexpr std::uint32_t kFrameMagicOffset = 0x00;
inline constexpr std::uint32_t kFrameNumberOffset = 0x04;  // frames completed
inline constexpr std::uint32_t kFrameLimitOffset = 0x08;   // 0 = no limit
inline constexpr std::uint32_t kFrameStepsOffset = 0x0C;   // simulation steps run
inline constexpr std::uint32_t kFrameRendersOffset = 0x10;
inline constexpr std::uint32_t kFrameSwapsOffset = 0x14;
inline constexpr std::uint32_t kFramePadReadsOffset = 0x18;     // successful controller reads
inline constexpr std::uint32_t kFrameButtonsOffset = 0x1C;      // u16 of the last read
inline constexpr std::uint32_t kFrameMessagesOffset = 0x1E;     // u16 debug prints
inline constexpr std::uint32_t kFramePerfCounterOffset = 0x20;  // u64, last heartbeat
inline constexpr std::uint32_t kFrameCursorXOffset = 0x28;      // f32 in [-1, 1], driven by the left stick
inline constexpr std::uint32_t kFrameCursorYOffset = 0x2C;
inline constexpr std::uint32_t kFrameElapsedOffset = 0x30;  // f64 seconds at 60 frames per second
inline constexpr std::uint32_t kFrameStateOffset = 0x38;    // kFrameState*
inline constexpr std::uint32_t kFrameSignalsOffset = 0x3C;  // worker signals the frame's submission took
inline constexpr std::uint32_t kFrameStateIdle = 0;
inline constexpr std::uint32_t kFrameStateRunning = 1;
inline constexpr std::uint32_t kFrameStateEnded = 2;

// Pacing object, as the guest engine's: type word, divisor (ticks per
// step), performance-counter stamp, a word the setup sets to 1.
inline constexpr std::uint32_t kPacingTypeOffset = 0x00;
inline constexpr std::uint32_t kPacingDivisorOffset = 0x04;
inline constexpr std::uint32_t kPacingStampOffset = 0x08;
inline constexpr std::uint32_t kPacingArmedOffset = 0x10;
inline constexpr std::uint32_t kPacingObjectSize = 0x18;

// Scene manager: what the engine loop hands to its steps and the renderer.
inline constexpr std::uint32_t kSceneMagic = 0x5153434E;  // "QSCN"
inline constexpr std::uint32_t kSceneManagerSize = 0x20;
inline constexpr std::uint32_t kSceneDeviceOffset = 0x04;
inline constexpr std::uint32_t kSceneFrameRecordOffset = 0x08;
inline constexpr std::uint32_t kScenePacingOffset = 0x0C;
inline constexpr std::uint32_t kSceneRendersOffset = 0x10;
// The colour the last frame was cleared to, 0xRRGGBBAA.
inline constexpr std::uint32_t kSceneClearColourOffset = 0x14;

// XINPUT_STATE.
inline constexpr std::uint32_t kPadPacketOffset = 0x0;
inline constexpr std::uint32_t kPadButtonsOffset = 0x4;
inline constexpr std::uint32_t kPadLeftTriggerOffset = 0x6;
inline constexpr std::uint32_t kPadRightTriggerOffset = 0x7;
inline constexpr std::uint32_t kPadLeftXOffset = 0x8;
inline constexpr std::uint32_t kPadLeftYOffset = 0xA;
inline constexpr std::uint32_t kPadRightXOffset = 0xC;
inline constexpr std::uint32_t kPadRightYOffset = 0xE;
inline constexpr std::uint32_t kPadStateSize = 0x10;

// Display device: the words the guest's swap and present use.
inline constexpr std::uint32_t kDeviceMagic = 0x51444556;  // "QDEV"
// The demo's own counters sit where no device word of the guest is: the
// first 16 bytes are the material activation's dirty masks.
inline constexpr std::uint32_t kDevicePresentsOffset = 0x34F0;
inline constexpr std::uint32_t kDeviceSwapsOffset = 0x34F4;
inline constexpr std::uint32_t kDeviceSwapFlagsOffset = 0x2A39;  // byte; the swap sets bit 0x20
inline constexpr std::uint8_t kDeviceSwappedFlag = 0x20;
inline constexpr std::uint32_t kDeviceSwapIntervalOffset = 0x33A4;
// Render-state words the setters write (big-endian).
inline constexpr std::uint32_t kDeviceColourMaskOffset = 0x285C;
inline constexpr std::uint32_t kDeviceDepthControlOffset = 0x28B4;
inline constexpr std::uint32_t kDeviceBlendControlOffset = 0x28B8;
inline constexpr std::uint32_t kDeviceAlphaControlOffset = 0x28BC;
inline constexpr std::uint32_t kDeviceRasterControlOffset = 0x28C8;
inline constexpr std::uint32_t kDeviceScissorEnableOffset = 0x2D40;
// Colour target 0 (a surface record; 0 while none is bound).
inline constexpr std::uint32_t kDeviceBoundColourSurfaceOffset = 0x2F88;

struct DemoFrameRecord {
  std::uint32_t magic = kFrameRecordMagic;
  std::uint32_t frame = 0;
  std::uint32_t frame_limit = 0;
  std::uint32_t steps = 0;
  std::uint32_t renders = 0;
  std::uint32_t swaps = 0;
  std::uint32_t pad_reads = 0;
  std::uint16_t buttons = 0;
  std::uint16_t messages = 0;
  std::uint64_t perf_counter = 0;
  float cursor_x = 0.0f;
  float cursor_y = 0.0f;
  double elapsed_seconds = 0.0;
  std::uint32_t state = kFrameStateIdle;
  std::uint32_t signals = 0;

  bool operator==(const DemoFrameRecord&) const = default;
};

inline void WriteFrameRecord(BigEndianWriter& out, const DemoFrameRecord& record) {
  const std::size_t start = out.position();
  out.U32(record.magic)
      .U32(record.frame)
      .U32(record.frame_limit)
      .U32(record.steps)
      .U32(record.renders)
      .U32(record.swaps)
      .U32(record.pad_reads)
      .U16(record.buttons)
      .U16(record.messages)
      .U64(record.perf_counter)
      .F32(record.cursor_x)
      .F32(record.cursor_y)
      .F64(record.elapsed_seconds)
      .U32(record.state)
      .U32(record.signals);
  out.Zeros(kFrameRecordSize - (out.position() - start));
}

// `record` holds kFrameRecordSize bytes.
// The demo's clear colour for a frame number, 0xRRGGBBAA: red climbs with
// the frame, blue falls as red climbs, green and alpha stay.
inline constexpr std::uint32_t kDemoClearGreen = 0x40;
inline constexpr std::uint32_t DemoClearColour(std::uint32_t frame) {
  const std::uint32_t red = (frame * 3u) & 0xFFu;
  return red << 24 | kDemoClearGreen << 16 | (0xFFu - red) << 8 | 0xFFu;
}

inline DemoFrameRecord ReadFrameRecord(const std::uint8_t* record) {
  DemoFrameRecord out;
  out.magic = kuv::LoadBE32(record + kFrameMagicOffset);
  out.frame = kuv::LoadBE32(record + kFrameNumberOffset);
  out.frame_limit = kuv::LoadBE32(record + kFrameLimitOffset);
  out.steps = kuv::LoadBE32(record + kFrameStepsOffset);
  out.renders = kuv::LoadBE32(record + kFrameRendersOffset);
  out.swaps = kuv::LoadBE32(record + kFrameSwapsOffset);
  out.pad_reads = kuv::LoadBE32(record + kFramePadReadsOffset);
  out.buttons = kuv::LoadBE16(record + kFrameButtonsOffset);
  out.messages = kuv::LoadBE16(record + kFrameMessagesOffset);
  out.perf_counter = kuv::LoadBE64(record + kFramePerfCounterOffset);
  out.cursor_x = kuv::LoadBEFloat(record + kFrameCursorXOffset);
  out.cursor_y = kuv::LoadBEFloat(record + kFrameCursorYOffset);
  out.elapsed_seconds = kuv::LoadBEDouble(record + kFrameElapsedOffset);
  out.state = kuv::LoadBE32(record + kFrameStateOffset);
  out.signals = kuv::LoadBE32(record + kFrameSignalsOffset);
  return out;
}

struct DemoPadState {
  std::uint32_t packet = 0;
  std::uint16_t buttons = 0;
  std::uint8_t left_trigger = 0;
  std::uint8_t right_trigger = 0;
  std::int16_t left_x = 0;
  std::int16_t left_y = 0;
  std::int16_t right_x = 0;
  std::int16_t right_y = 0;

  bool operator==(const DemoPadState&) const = default;
};

inline void WritePadState(BigEndianWriter& out, const DemoPadState& pad) {
  out.U32(pad.packet)
      .U16(pad.buttons)
      .U8(pad.left_trigger)
      .U8(pad.right_trigger)
      .S16(pad.left_x)
      .S16(pad.left_y)
      .S16(pad.right_x)
      .S16(pad.right_y);
}

inline DemoPadState ReadPadState(const std::uint8_t* record) {
  DemoPadState out;
  out.packet = kuv::LoadBE32(record + kPadPacketOffset);
  out.buttons = kuv::LoadBE16(record + kPadButtonsOffset);
  out.left_trigger = record[kPadLeftTriggerOffset];
  out.right_trigger = record[kPadRightTriggerOffset];
  out.left_x = kuv::LoadBE<std::int16_t>(record + kPadLeftXOffset);
  out.left_y = kuv::LoadBE<std::int16_t>(record + kPadLeftYOffset);
  out.right_x = kuv::LoadBE<std::int16_t>(record + kPadRightXOffset);
  out.right_y = kuv::LoadBE<std::int16_t>(record + kPadRightYOffset);
  return out;
}

// --- The demo's audio decoder and render workers, built at start-up.

// The decoder constructor stores the object's address here.
inline constexpr std::uint32_t kDemoAudioDecoderHolderAddress = 0x8201E000;
inline constexpr std::uint32_t kDemoAudioDecoderAddress = 0x8201E010;
inline constexpr std::uint32_t kDemoAudioRecordsAddress = 0x8201E040;   // two 96-byte records
inline constexpr std::uint32_t kDemoAudioSecondContextsAddress = 0x8201E100;  // one per record
inline constexpr std::uint32_t kDemoAudioRecordCount = 2;
// Physical output buffers of the decoder's contexts.
inline constexpr std::uint32_t kDemoAudioOutputAddress = 0x00100000;
inline constexpr std::uint32_t kDemoAudioOutputBlocks = 2;
// Worker table: a count, then {worker, mode, callback, context} each.
inline constexpr std::uint32_t kDemoWorkerTableAddress = 0x82000880;
inline constexpr std::uint32_t kDemoWorkerSlots = 3;
inline constexpr std::uint32_t kDemoWorkerEntrySize = 0x10;

// Decoder object: record count at 0, decodes run at 4 (the demo's own), the
// records' address at 8.
inline constexpr std::uint32_t kAudioDecoderSize = 0x10;
inline constexpr std::uint32_t kAudioDecoderDecodesOffset = 0x4;
inline constexpr std::uint32_t kAudioRecordSize = 96;
inline constexpr std::uint32_t kAudioRecordSecondContextOffset = 64;
inline constexpr std::uint32_t kXmaContextSize = 32;

inline void WriteAudioDecoder(BigEndianWriter& out, std::uint32_t record_count, std::uint32_t records) {
  out.U32(record_count).U32(0).U32(records).U32(0);
}

// An XMA context: the output's block count (256 bytes each) in bits 22 to
// 26 of the first word, its physical address at byte 28.
inline void WriteXmaContext(BigEndianWriter& out, std::uint32_t block_count, std::uint32_t output) {
  out.U32((block_count & 0x1Fu) << 22).Zeros(24).U32(output);
}

// A decoder record: its own context, and the address of a second (0 = none).
inline void WriteAudioRecord(BigEndianWriter& out, std::uint32_t block_count, std::uint32_t output,
                             std::uint32_t second_context) {
  WriteXmaContext(out, block_count, output);
  out.Zeros(kAudioRecordSecondContextOffset - kXmaContextSize).U32(second_context);
  out.Zeros(kAudioRecordSize - kAudioRecordSecondContextOffset - 4);
}

// The demo's decoder: two records, each with a second context; four
// output buffers one after another.
inline void WriteDemoAudioDecoder(std::uint8_t* base) {
  BigEndianWriter records = GuestRecordWriter(base, kDemoAudioRecordsAddress, kDemoAudioRecordCount * kAudioRecordSize);
  BigEndianWriter seconds =
      GuestRecordWriter(base, kDemoAudioSecondContextsAddress, kDemoAudioRecordCount * kXmaContextSize);
  const std::uint32_t buffer = kDemoAudioOutputBlocks * 256;
  for (std::uint32_t i = 0; i < kDemoAudioRecordCount; ++i) {
    const std::uint32_t second = kDemoAudioSecondContextsAddress + i * kXmaContextSize;
    WriteAudioRecord(records, kDemoAudioOutputBlocks, kDemoAudioOutputAddress + 2 * i * buffer, second);
    WriteXmaContext(seconds, kDemoAudioOutputBlocks, kDemoAudioOutputAddress + (2 * i + 1) * buffer);
  }
  BigEndianWriter decoder = GuestRecordWriter(base, kDemoAudioDecoderAddress, kAudioDecoderSize);
  WriteAudioDecoder(decoder, kDemoAudioRecordCount, kDemoAudioRecordsAddress);
}

// The demo's mesh record and its data, below.
inline void WriteDemoMesh(BigEndianWriter& out, std::uint32_t base_address);
// The buffer records (guest_records_buffers.h).
inline void WriteDemoBuffers(BigEndianWriter& out, std::uint32_t base_address);
// The render helper's records, in guest_records_frame_loop.h.
inline void WriteDemoFrameLoop(BigEndianWriter& out, std::uint32_t base_address);

// The full scene's records (guest_records_full_scene.h).
template <typename At>
void WriteDemoFullSceneRecords(At&& at);
// The retained scene's box, instances and camera (guest_records_scene_draw.h).
inline void WriteDemoSceneDraw(BigEndianWriter& out, std::uint32_t base_address);
inline std::uint32_t DemoBoxCameraRecord();
// The material the presentation activates (guest_records_material.h).
inline void WriteDemoMaterial(BigEndianWriter& out, std::uint32_t base_address);
// The quad list drawn through a generated pattern (guest_records_quad_list.h).
inline void WriteDemoQuadList(BigEndianWriter& out, std::uint32_t base_address);
// The scene world's static group and its geometry (guest_records_static_groups.h).
inline void WriteDemoSceneStaticGroup(const GuestPoker& poker);
// The static group's bind effects and the strip's skeleton
// (guest_records_bind_effects_and_skeleton.h).
inline void WriteDemoBindEffectsAndSkeleton(const GuestPoker& poker);
// The map-effect manager and its list (guest_records_map_effects.h).
inline void WriteDemoMapEffects(const GuestPoker& poker);

// The effect object manager and its effects (guest_records_effects.h).
inline void WriteDemoEffects(const GuestPoker& poker);
// The second view's camera cut (guest_records_camera_cut.h).
inline void WriteDemoCameraCut(const GuestPoker& poker);
// The post owner, the pool's tone map and the post's constants
// (guest_records_post.h).
inline void WriteDemoPostRecords(const GuestPoker& poker);

// The heartbeat's guest address sits in the pacing methods' first slot.
inline std::vector<std::uint8_t> BuildDemoBaseFile(std::uint32_t title_id, std::uint32_t heartbeat_address) {
  BigEndianWriter out;
  const auto at = [&out](std::uint32_t address) -> BigEndianWriter& { return out.Seek(address - kDemoImageBase); };

  at(kDemoHeaderAddress)
      .Bytes(std::span(reinterpret_cast<const std::uint8_t*>(kDemoHeaderMagic), sizeof(kDemoHeaderMagic)))
      .U32(kDemoLayoutVersion)
      .U32(title_id)
      .U32(kDemoFrameRecordAddress)
      .U32(kDemoPacingObjectAddress)
      .U32(kDemoSceneManagerAddress)
      .U32(kDemoPadStateAddress)
      .U32(kDemoMessagePrefixAddress)
      .U32(kDemoTextBufferAddress)
      .U32(kDemoDeviceAddress)
      .U32(kDemoPacingTypeWord);

  WriteFrameRecord(at(kDemoFrameRecordAddress), DemoFrameRecord{});
  // The setup (the guest's pacing set-up) fills in the rest.
  at(kDemoPacingObjectAddress).U32(0).S32(1).U64(0).U64(0);
  // Scene +0 heads the camera view list that the word at +12 ends.
  at(kDemoSceneManagerAddress)
      .U32(kDemoCameraNodesAddress)
      .U32(kDemoDeviceAddress)
      .U32(kDemoFrameRecordAddress)
      .U32(kDemoPacingObjectAddress)
      .U32(0);
  WritePadState(at(kDemoPadStateAddress), DemoPadState{});
  at(kDemoMessagePrefixAddress).Text(kDemoMessagePrefix, 0x40);
  at(kDemoTextBufferAddress).Zeros(kDemoTextBufferSize);

  at(kDemoDeviceAddress).U32(kDeviceMagic).U32(0).U32(0);
  at(kDemoDeviceAddress + kDeviceSwapIntervalOffset).U32(1);
  at(kDemoDeviceAddress + kDeviceFrameBufferOffset).U32(kDemoFrontBufferAddress);
  at(kDemoFrontBufferAddress).U32(kDemoFrontBufferWidth).U32(kDemoFrontBufferHeight);

  at(kDemoPacingTypeWord).U32(heartbeat_address).Zeros(kDemoPacingMethodsSize - 4);
  WriteDemoMesh(out, kDemoImageBase);
  WriteDemoBuffers(out, kDemoImageBase);
  WriteDemoFrameLoop(out, kDemoImageBase);
  WriteDemoFullSceneRecords(at);
  WriteDemoSceneDraw(out, kDemoImageBase);
  WriteDemoMaterial(out, kDemoImageBase);
  WriteDemoQuadList(out, kDemoImageBase);
  out.Seek(kDemoBaseFileSize);
  std::vector<std::uint8_t> file = out.Take();
  WriteDemoRenderRecords(GuestPoker(file, kDemoImageBase), kDemoSceneManagerAddress);
  WriteDemoRenderList(GuestPoker(file, kDemoImageBase), kDemoSceneManagerAddress);
  WriteDemoModelEntries(GuestPoker(file, kDemoImageBase), kDemoSceneManagerAddress);
  WriteDemoPeopleEntry(GuestPoker(file, kDemoImageBase), kDemoSceneManagerAddress);
  WriteDemoPassingTree(GuestPoker(file, kDemoImageBase), kDemoSceneManagerAddress);
  WriteDemoDepthKeyWords(GuestPoker(file, kDemoImageBase), 0);
  WriteDemoSceneStaticGroup(GuestPoker(file, kDemoImageBase));
  WriteDemoBindEffectsAndSkeleton(GuestPoker(file, kDemoImageBase));
  WriteDemoCameraViews(GuestPoker(file, kDemoImageBase), kDemoPacingObjectAddress, DemoBoxCameraRecord());
  WriteDemoMapEffects(GuestPoker(file, kDemoImageBase));
  WriteDemoCameraCut(GuestPoker(file, kDemoImageBase));
  WriteDemoPostRecords(GuestPoker(file, kDemoImageBase));
  // Last: it links itself in at the world list's end, after the map objects.
  WriteDemoEffects(GuestPoker(file, kDemoImageBase));
  return file;
}

// --- Guest mesh data: a vertex of float3 POSITION at 0 and a packed colour
// COLOR at 12 (stride 16), its vertex declaration, and a quad of four such
// vertices drawn with six 16-bit indices. All big-endian, as the guest
// keeps them.

inline constexpr std::uint32_t kGuestMeshVertexStride = 16;
inline constexpr std::uint32_t kGuestDeclarationElementSize = 12;
inline constexpr std::uint32_t kGuestTypeFloat3 = 0x2A23B9;
inline constexpr std::uint32_t kGuestTypePackedColor = 0x182886;
inline constexpr std::uint8_t kGuestUsagePosition = 0;
inline constexpr std::uint8_t kGuestUsageColor = 10;

// One declaration element: u16 stream, u16 offset, u32 type, u8 method,
// u8 usage, u8 usage index, u8 padding.
inline BigEndianWriter& WriteGuestDeclarationElement(BigEndianWriter& out, std::uint16_t offset, std::uint32_t type,
                                                     std::uint8_t usage, std::uint8_t usage_index = 0,
                                                     std::uint16_t stream = 0, std::uint8_t method = 0) {
  return out.U16(stream).U16(offset).U32(type).U8(method).U8(usage).U8(usage_index).U8(0);
}

// The two elements of the coloured vertex (24 bytes, no terminator).
inline std::vector<std::uint8_t> GuestColoredVertexDeclaration() {
  BigEndianWriter out;
  WriteGuestDeclarationElement(out, 0, kGuestTypeFloat3, kGuestUsagePosition);
  WriteGuestDeclarationElement(out, 12, kGuestTypePackedColor, kGuestUsageColor);
  return out.Take();
}

// `argb`: alpha in the top byte, then red, green, blue.
inline BigEndianWriter& WriteGuestColoredVertex(BigEndianWriter& out, float x, float y, float z, std::uint32_t argb) {
  return out.F32(x).F32(y).F32(z).U32(argb);
}

// A quad from (left, top) to (right, bottom) at depth z in one colour; the
// vertices run top-left, top-right, bottom-left, bottom-right (64 bytes).
inline std::vector<std::uint8_t> GuestColoredQuadVertices(float left, float top, float right, float bottom, float z,
                                                          std::uint32_t argb) {
  BigEndianWriter out;
  WriteGuestColoredVertex(out, left, top, z, argb);
  WriteGuestColoredVertex(out, right, top, z, argb);
  WriteGuestColoredVertex(out, left, bottom, z, argb);
  WriteGuestColoredVertex(out, right, bottom, z, argb);
  return out.Take();
}

// The quad's two clockwise triangles, 0 1 2 and 2 1 3 (12 bytes).
inline std::vector<std::uint8_t> GuestQuadIndices16() {
  BigEndianWriter out;
  for (std::uint16_t index : {0, 1, 2, 2, 1, 3}) out.U16(index);
  return out.Take();
}

// --- The demo's mesh, drawn after the clear: a record naming the coloured
// quad's declaration, vertices and indices, which lie after it.

inline constexpr std::uint32_t kDemoMeshRecordAddress = 0x82000900;
inline constexpr std::uint32_t kMeshRecordMagic = 0x514D5348;  // "QMSH"
inline constexpr std::uint32_t kMeshRecordSize = 0x24;
inline constexpr std::uint32_t kMeshRecordDeclarationOffset = 0x04;  // address, then byte count
inline constexpr std::uint32_t kMeshRecordVerticesOffset = 0x0C;     // address, byte count, stride
inline constexpr std::uint32_t kMeshRecordIndicesOffset = 0x18;      // address, count of 16-bit indices
inline constexpr std::uint32_t kMeshRecordDrawsOffset = 0x20;        // draws the guest made
inline constexpr std::uint32_t kDemoMeshDeclarationAddress = 0x82000940;
inline constexpr std::uint32_t kDemoMeshVerticesAddress = 0x82000960;
inline constexpr std::uint32_t kDemoMeshIndicesAddress = 0x82000A80;
// Two constants of the guest's data that many routines read: 1.0f and
// +0.0f. The title draws with reversed depth: 1.0 is its depth range's
// near end (the minimum depth), 0.0 its far end and the scene clear's depth.
inline constexpr std::uint32_t kDemoDepthNearAddress = 0x820008CC;
inline constexpr std::uint32_t kDemoDepthFarAddress = 0x820009A4;
// The quad covers the middle half of the frame in one colour (0xAARRGGBB).
inline constexpr std::uint32_t kDemoMeshColour = 0xFF20C0E0;

inline void WriteDemoMesh(BigEndianWriter& out, std::uint32_t base_address) {
  const auto at = [&](std::uint32_t address) -> BigEndianWriter& { return out.Seek(address - base_address); };
  const std::vector<std::uint8_t> declaration = GuestColoredVertexDeclaration();
  const std::vector<std::uint8_t> vertices = GuestColoredQuadVertices(-0.5f, 0.5f, 0.5f, -0.5f, 0.5f, kDemoMeshColour);
  const std::vector<std::uint8_t> indices = GuestQuadIndices16();
  at(kDemoMeshRecordAddress)
      .U32(kMeshRecordMagic)
      .U32(kDemoMeshDeclarationAddress)
      .U32(static_cast<std::uint32_t>(declaration.size()))
      .U32(kDemoMeshVerticesAddress)
      .U32(static_cast<std::uint32_t>(vertices.size()))
      .U32(kGuestMeshVertexStride)
      .U32(kDemoMeshIndicesAddress)
      .U32(static_cast<std::uint32_t>(indices.size() / 2))
      .U32(0);
  at(kDemoMeshDeclarationAddress).Bytes(declaration);
  at(kDemoMeshVerticesAddress).Bytes(vertices);
  at(kDemoMeshIndicesAddress).Bytes(indices);
  at(kDemoDepthNearAddress).U32(0x3F800000);
  at(kDemoDepthFarAddress).U32(0);
}

}  // namespace qel::demo

#include "guest_records_buffers.h"
// Before the render helper's records, which link its manager in.
#include "guest_records_map_effects.h"
#include "guest_records_frame_loop.h"
// Defined after the builders it uses.
#include "guest_records_full_scene.h"
#include "guest_records_scene_draw.h"
#include "guest_records_material.h"
#include "guest_records_quad_list.h"
#include "guest_records_material_publish.h"
#include "guest_records_bind_effects_and_skeleton.h"
#include "guest_records_skeletal.h"
#include "guest_records_effects.h"
#include "guest_records_camera_cut.h"
#include "guest_records_post.h"
