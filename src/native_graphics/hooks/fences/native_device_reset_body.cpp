/*
 * Tears down a guest device's command storage and, when given a configuration record, builds new
 * storage from it. The record is read and checked first; ResetBody then does both halves between
 * the guest's register save and restore routines. The state lives in words of the guest device,
 * which Teardown clears and Build fills again. Teardown has to come first, because it drains the
 * device and retires the tracking tied to the old storage. Without a record the reset stops there
 * with result 0.
 */
#include "native_graphics/hooks/fences/native_device_reset_body.h"

#include <stdexcept>

#include "native_graphics/bridge/guest_context.h"
#include "native_graphics/bridge/guest_reader.h"
#include "native_graphics/bridge/guest_writes.h"
#include "native_graphics/hooks/fences/native_device_reset.h"
#include "native_graphics/hooks/fences/native_fence_access.h"
#include "native_graphics/hooks/fences/native_fence_producer.h"
#include "native_graphics/hooks/fences/native_submission_cursor.h"
#include "native_graphics/hooks/fences/native_submission_flush.h"

namespace qel::native {
namespace {

constexpr std::uint32_t kResetFrame = 320;
constexpr std::uint32_t kGuestFill = 0x821E9BA0;
constexpr std::uint32_t kGuestCacheFlush = 0x82141AB8;
constexpr std::uint32_t kFreeAttributes = 0xB1800000;
constexpr std::uint32_t kCommandAttributesSmall = 0xB7800000;
constexpr std::uint32_t kCommandAttributesLarge = 0x87800000;
constexpr std::uint32_t kFenceBlockBytes = 96;
constexpr std::uint32_t kFenceBlockAttributes = 0xA5800000;
constexpr std::uint32_t kSmallBlockBytes = 32;
constexpr std::uint32_t kSmallBlockAttributes = 0x95800000;
constexpr std::uint32_t kFenceRingIndexCopy = 60;
constexpr std::uint32_t kCommandEndMarker = 0x0BADF00D;
constexpr std::uint32_t kCursorLimitMargin = 160;

// Return addresses of the guest's calls.
constexpr std::uint32_t kReturnFromSave = 0x8213D2A0;
constexpr std::uint32_t kReturnFromDrain = 0x8213D2BC;
constexpr std::uint32_t kReturnFromFlush = 0x8213D30C;
constexpr std::uint32_t kReturnFromRingFree = 0x8213D31C;
constexpr std::uint32_t kReturnFromCommandFree = 0x8213D328;
constexpr std::uint32_t kReturnFromSmallFree = 0x8213D350;
constexpr std::uint32_t kReturnFromFenceFree = 0x8213D35C;
constexpr std::uint32_t kReturnFromCommandAllocate = 0x8213D3F0;
constexpr std::uint32_t kReturnFromFenceAllocate = 0x8213D414;
constexpr std::uint32_t kReturnFromSmallAllocate = 0x8213D42C;
constexpr std::uint32_t kReturnFromFenceFill = 0x8213D448;
constexpr std::uint32_t kReturnFromSmallFill = 0x8213D458;

// Keeps the context by reference, so results of guest calls show in its registers, and the device
// address as a member, so that its reads and writes do not depend on r31.
class ResetBody final {
 public:
  ResetBody(PPCContext& ctx, std::uint8_t* base, std::uint32_t device)
      : ctx_(ctx), base_(base), reader_(base), device_(device) {}

  std::uint32_t Word(std::uint32_t offset) const { return FenceGuestWord(reader_, FenceGuestAddress(device_, offset)); }
  // Takes an offset into the device, while Store takes a complete guest address.
  void Set(std::uint32_t offset, std::uint32_t value) {
    WriteGuestU32(reader_, FenceGuestAddress(device_, offset), value);
  }
  void Store(std::uint32_t address, std::uint32_t value) { WriteGuestU32(reader_, address, value); }

  void Call(std::uint32_t target, std::uint32_t return_address) {
    CallGuestAddress(ctx_, base_, target, return_address);
    // Put back after each guest call, because the tracking reset that follows the drain finds the
    // device in r31.
    ctx_.r31.u64 = device_;
  }
  // Frees the block a device word holds (nothing for none) and clears it.
  void Free(std::uint32_t offset, std::uint32_t return_address) {
    // Clearing the word after the free makes a second Free of the same word do nothing, so a reset
    // that follows a failed one does not free a block twice.
    if (const std::uint32_t block = Word(offset); block != 0) {
      ctx_.r3.u64 = block;
      ctx_.r4.u64 = kFreeAttributes;
      Call(kGuestDeviceFree, return_address);
    }
    Set(offset, 0);
  }
  // A guest allocation; 0 when the guest has none to give.
  std::uint32_t Allocate(std::uint32_t bytes, std::uint32_t attributes, std::uint32_t return_address) {
    ctx_.r3.u64 = bytes;
    ctx_.r4.u64 = attributes;
    Call(kGuestDeviceAllocate, return_address);
    // r3 carries the size in and the block's address out.
    return ctx_.r3.u32;
  }
  void Fill(std::uint32_t block, std::uint32_t bytes, std::uint32_t return_address) {
    ctx_.r3.u64 = block;
    ctx_.r4.u64 = 0;
    ctx_.r5.u64 = bytes;
    Call(kGuestFill, return_address);
  }

  // Steps 1 to 4: drain, retire, flush the old command buffer from the
  // caches and free the old storage.
  void Teardown() {
    // A sequence of 0 means that nothing was issued, so there is no fence to wait for. The
    // retirement below runs either way.
    if (Word(kDeviceIssuedSequenceOffset) != 0) {
      ctx_.r3.u64 = device_;
      Call(kGuestDeviceDrain, kReturnFromDrain);
    }
    // Must precede the frees: it throws when fences are unsubmitted, and the old blocks are then
    // still in place.
    qel_native_reset_completion_tracking(ctx_);
    if (const std::uint32_t command = Word(kDeviceCommandBaseWord); command != 0) {
      // Both ends are given as addresses, the second being that of the last word and not a length.
      // A physical address of 0x40012000 is passed as 0x12000.
      ctx_.r3.u64 = SubmissionPhysicalAddress(command) - 0x40000000u;
      ctx_.r4.u64 = static_cast<std::uint32_t>(SubmissionPhysicalAddress(Word(kDeviceCommandLastWord)) - 0x40000000u);
      Call(kGuestCacheFlush, kReturnFromFlush);
    }
    Free(kDevicePrimaryRingWord, kReturnFromRingFree);
    // Build records a buffer in this word only if it allocated it, so one supplied through the
    // record is not freed here.
    Free(kDeviceCommandBufferWord, kReturnFromCommandFree);
    Set(kDeviceRingCursorOffset, 0);
    Set(kDeviceSegmentEndOffset, 0);
    Free(kDeviceSmallBlockWord, kReturnFromSmallFree);
    Free(kDeviceFenceBlockWord, kReturnFromFenceFree);
  }

  // Steps 6 to 10; the result r3.
  std::uint32_t Build(const DeviceResetConfiguration& config) {
    const std::uint32_t bytes = config.command_bytes;
    std::uint32_t buffer = config.command_buffer;
    if (buffer == 0) {
      // The attributes change at 512 KiB: 0x7FFFC bytes take the small set, 0x80000 the large one.
      buffer = Allocate(bytes, bytes < 0x80000 ? kCommandAttributesSmall : kCommandAttributesLarge,
                        kReturnFromCommandAllocate);
      if (buffer == 0) return kDeviceResetOutOfMemory;
      // An allocated buffer runs past the guest's 4 GiB only if the
      // allocator is broken; refuse rather than wrap.
      if (std::uint64_t{buffer} + bytes > 0x100000000ull) {
        throw std::runtime_error("invalid native device reset command buffer");
      }
      Set(kDeviceCommandBufferWord, buffer);
    }
    const std::uint32_t fence = Allocate(kFenceBlockBytes, kFenceBlockAttributes, kReturnFromFenceAllocate);
    if (fence == 0) return kDeviceResetOutOfMemory;
    // Each block is recorded as soon as it exists. If a later allocation fails, Build returns
    // early and the next Teardown finds and frees the earlier blocks.
    Set(kDeviceFenceBlockWord, fence);
    const std::uint32_t small = Allocate(kSmallBlockBytes, kSmallBlockAttributes, kReturnFromSmallAllocate);
    if (small == 0) return kDeviceResetOutOfMemory;
    Set(kDeviceSmallBlockWord, small);
    Fill(fence, kFenceBlockBytes, kReturnFromFenceFill);
    Fill(small, kSmallBlockBytes, kReturnFromSmallFill);

    // The marker takes the buffer's last word: 0x10000 bytes at 0xA0000000 put it at 0xA000FFFC.
    // The configuration check for at least 4 bytes keeps this address from falling below the
    // buffer.
    const std::uint32_t last = buffer + bytes - 4;
    const std::uint32_t segment = bytes / config.segments;
    Store(last, kCommandEndMarker);
    Set(kDeviceCommandWordsWord, bytes / 4);
    Set(kDevicePrimaryRingBaseOffset, 0);
    Set(kDeviceCommandBaseWord, buffer);
    Set(kDeviceCommandBaseCopyWord, buffer);
    Set(kDeviceRunStartOffset, buffer);
    Set(kDeviceCommandLastWord, last);
    Set(kDeviceSegmentBytesWord, segment);
    // Turns a size into an index mask: 0x1000 bytes are 1024 words, giving 0x3FF. This wraps an
    // index properly only if the word count is a power of two.
    Set(kDeviceRingIndexMaskOffset, config.ring_bytes / 4 - 1);
    Store(fence + kFenceRingIndexCopy, 0);
    Set(kDeviceRingWriteIndexOffset, 0);
    Set(kDeviceRingIndexCopyWord, 0);
    // One word before the buffer, so that a writer which advances by 4 and then stores begins at
    // the first word.
    Set(kDeviceRingCursorOffset, buffer - 4);
    // Rounded down to a whole word. 0x10000 bytes in 3 segments give 0x5555 each, so from
    // 0xA0000000 the end is 0xA0005554 and the limit, 160 bytes lower, 0xA00054B4.
    const std::uint32_t segment_end = buffer + (segment & ~3u);
    Set(kDeviceSegmentEndOffset, segment_end);
    Set(kDeviceCursorLimitOffset, segment_end - kCursorLimitMargin);

    std::uint32_t issued = Word(kDeviceIssuedSequenceOffset);
    // An existing sequence carries on across the reset: 10 stays 10 and the fence block starts at
    // 8. A device that has issued nothing starts at 3, so that taking 2 away gives 1 and does not
    // wrap.
    if (issued == 0) {
      issued = 3;
      Set(kDeviceIssuedSequenceOffset, issued);
    }
    Store(fence, issued - 2);
    // The cursor of a word-aligned buffer has its two low bits free, and they carry the low bits
    // of the epoch word: 0x9FFFFFFC with epoch 6 gives 0x9FFFFFFE.
    Store(fence + 4, Word(kDeviceRingCursorOffset) | (Word(kDeviceEpochWord) & 3));
    return 0;
  }

 private:
  PPCContext& ctx_;
  std::uint8_t* base_;
  GuestReader reader_;
  std::uint32_t device_;
};

}  // namespace

DeviceResetConfiguration ReadDeviceResetConfiguration(const std::uint8_t* base, std::uint32_t record) {
  // The reader wants a mutable pointer, hence the cast; nothing is written through it here.
  const GuestReader reader(const_cast<std::uint8_t*>(base));
  const auto field = [&](std::uint32_t offset, std::uint32_t fallback) {
    const std::uint32_t value = FenceGuestWord(reader, FenceGuestAddress(record, offset));
    // Zero in the record means "not given" and takes the default. For the command buffer the
    // default is 0 too, which tells Build to allocate one.
    return value != 0 ? value : fallback;
  };
  DeviceResetConfiguration config;
  config.ring_bytes = field(4, config.ring_bytes);
  config.command_bytes = field(12, config.command_bytes);
  config.command_buffer = field(16, 0);
  config.segments = field(20, config.segments);
  // A supplied buffer may end exactly at 4 GiB: 0xFFFF0000 with 0x10000 bytes passes, and 4 bytes
  // more throws. An allocated buffer has no address yet, so Build makes the same test later.
  if (config.command_bytes < 4 ||
      (config.command_buffer != 0 && std::uint64_t{config.command_buffer} + config.command_bytes > 0x100000000ull)) {
    throw std::runtime_error("invalid native device reset configuration");
  }
  return config;
}

void RunGuestBody8213D298(PPCContext& ctx, std::uint8_t* base) {
  const std::uint32_t device = ctx.r3.u32;
  const std::uint32_t record = ctx.r4.u32;
  // Read before any register or guest word changes, so an invalid record throws with the old
  // storage intact.
  const DeviceResetConfiguration config =
      record != 0 ? ReadDeviceResetConfiguration(base, record) : DeviceResetConfiguration{};
  // The register save comes before the frame push and the restore after the pop, so both run with
  // the same r1.
  EnterGuestContinuation(ctx, base, LookupGuestFunction(ctx, base, kGuestResetSaveRegisters), kReturnFromSave);
  PushGuestFrame(ctx, base, kResetFrame);
  ctx.r31.u64 = device;
  ctx.r26.u64 = record;
  ResetBody body(ctx, base, device);
  body.Teardown();
  const std::uint32_t result = record == 0 ? 0 : body.Build(config);
  PopGuestFrame(ctx, kResetFrame);
  LeaveGuestContinuation(ctx, base, LookupGuestFunction(ctx, base, kGuestResetRestoreRegisters));
  // Set after the restore routine has run, so that nothing in it can overwrite the result.
  ctx.r3.u64 = result;
}

}  // namespace qel::native
