/*
 * Runs the guest's present routine and some of its helpers as host code, working on the guest's
 * own registers, stack and device record. RunGuestBody82151460 saves registers, opens its frame,
 * keeps the device in r31 and goes through the swap steps and then the present steps. These call
 * guest routines by address and the host variants directly, with arguments in r3 to r5 and the
 * guest's return address in the link register. Guest memory is big endian, so words go through the
 * read and write helpers. CheckHostPresentRecords covers the frame and device words that this path
 * uses.
 */
#include "present_hook/native_present_bodies.h"

#include <stdexcept>

#include "kuv/byte_order.h"
#include "native_graphics/bridge/guest_context.h"
#include "native_graphics/bridge/guest_reader.h"
#include "native_graphics/bridge/guest_writes.h"

namespace qel::native {
namespace {

// The present's frame (0x82151460) and its stack words.
constexpr std::uint32_t kPresentFrameSize = 0x1A0;
// Keeps the device's present count, read after the swap steps, until RunPresentSteps copies it to
// kDeviceKeptWord.
constexpr std::uint32_t kKeptWordOffset = 96;
constexpr std::uint32_t kSwapWordOffset = 116;
constexpr std::uint32_t kSetupWordsOffset = 120;
constexpr std::uint32_t kSetupWordCount = 7;
constexpr std::uint32_t kSwapBlockOffset = 160;
// The stack areas must not overlap: the setup words end at 148, below this block at 160, and the
// block ends at 308, below the fence record at 320 (0x140).
constexpr std::uint32_t kSwapBlockSize = 148;
constexpr std::uint32_t kFenceRecordOffset = 0x140;
constexpr std::uint32_t kFenceRecordSize = 24;
// Below the frame: the save helper's link register and r25 to r31.
constexpr std::uint32_t kSavedRegistersSize = 0x40;

// Device words the present path reads and writes.
constexpr std::uint32_t kDevicePresents = 0x34F0;
constexpr std::uint32_t kDeviceSetupSourceWords = 0x3460;
constexpr std::uint32_t kDeviceSetupRegisters = 0x3424;
// Fourteen words from 0x3424 end at 0x345C, just below the source words at 0x3460, so writing the
// registers leaves the source intact.
constexpr std::uint32_t kDeviceSetupRegisterCount = 14;
constexpr std::uint32_t kDeviceSetupFlags = 0x2A3A;
constexpr std::uint8_t kDeviceSetupDone = 0x10;
constexpr std::uint32_t kDeviceFenceBlock = 0x2A10;
constexpr std::uint32_t kDeviceIssuedSequence = 0x2A1C;
constexpr std::uint32_t kDeviceRingSwapOff = 0x4DF4;
constexpr std::uint32_t kDeviceGammaRequestKind = 0x4E00;
constexpr std::uint32_t kDeviceGammaRequestRamp = 0x4E04;
constexpr std::uint32_t kDeviceKeptWord = 0x4E0C;
constexpr std::uint32_t kDevicePresentFence = 0x4E14;
constexpr std::uint32_t kDeviceProducerSequence = 0x4E54;
// The command step's block: the device's first 40 bytes.
constexpr std::uint32_t kDeviceCommandBlockSize = 40;
// Every device word above lies below this end.
constexpr std::uint64_t kDeviceWordsEnd = kDeviceProducerSequence + 4;

// The fence block's marker slots.
constexpr std::uint32_t kMarkerSlotsOffset = 0x40;
constexpr std::uint32_t kMarkerSlots = 8;
constexpr std::uint32_t kProfilingQueryKind = 6;
constexpr std::uint32_t kSwapFenceKind = 3;
constexpr std::uint32_t kGammaKindPiecewise = 0x28280136;

// The routines the present path calls.
constexpr std::uint32_t kSaveRegisters = 0x821E7F6C;
constexpr std::uint32_t kRestoreRegisters = 0x821E7FBC;
constexpr std::uint32_t kGammaSaveRegisters = 0x821E7F78;
constexpr std::uint32_t kGammaRestoreRegisters = 0x821E7FC8;
constexpr std::uint32_t kFenceRecordBegin = 0x821394D8;
constexpr std::uint32_t kFenceRecordEnd = 0x82139508;
constexpr std::uint32_t kProfilingMarker = 0x821390B8;
constexpr std::uint32_t kProfilingQuery = 0x82138158;
constexpr std::uint32_t kSwap = 0x821512D8;
constexpr std::uint32_t kStatisticsFlip = 0x82139228;
constexpr std::uint32_t kFrontBufferFlip = 0x82147028;
constexpr std::uint32_t kGammaRampRoutine = 0x82151168;
constexpr std::uint32_t kFill = 0x821E9BA0;
constexpr std::uint32_t kCopy = 0x821E8320;
constexpr std::uint32_t kFrameAllocationsReset = 0x821475C8;
constexpr std::uint32_t kSubmissionFlush = 0x8213CF60;
constexpr std::uint32_t kFenceWait = 0x8213C928;
constexpr std::uint32_t kRingWrap = 0x8213CC20;
constexpr std::uint32_t kPresentDone = 0x8214F1D8;
constexpr std::uint32_t kScalerSetup = 0x821507F8;
constexpr std::uint32_t kReadGammaRamp = 0x82142220;
constexpr std::uint32_t kReadPiecewiseGamma = 0x82142278;
constexpr std::uint32_t kGammaRamp = 0x82142050;
constexpr std::uint32_t kGammaPiecewise = 0x82142130;

// Return addresses the translated routines store before their calls.
constexpr std::uint32_t kSaveReturn = 0x82151468;
constexpr std::uint32_t kFenceBeginReturn = 0x821514F8;
constexpr std::uint32_t kSwapReturn = 0x82151500;
constexpr std::uint32_t kFenceEndReturn = 0x8215150C;
constexpr std::uint32_t kStatisticsFlipReturn = 0x82151514;
constexpr std::uint32_t kBeginMarkerReturn = 0x82151544;
constexpr std::uint32_t kSwapBlockFillReturn = 0x82151590;
constexpr std::uint32_t kEndMarkerReturn = 0x8215162C;
constexpr std::uint32_t kMarkerQueryReturn = 0x82151640;
constexpr std::uint32_t kFrontBufferFlipReturn = 0x82151650;
constexpr std::uint32_t kGammaChangeReturn = 0x82151668;
constexpr std::uint32_t kSetupFillReturn = 0x82151690;
constexpr std::uint32_t kSetupCopyReturn = 0x821516A8;
constexpr std::uint32_t kSetupReturn = 0x821516C4;
constexpr std::uint32_t kFrameAllocationsReturn = 0x821516E0;
constexpr std::uint32_t kFirstScalerReturn = 0x82151744;
constexpr std::uint32_t kSecondScalerReturn = 0x82151824;
constexpr std::uint32_t kFlushReturn = 0x82151960;
constexpr std::uint32_t kFenceWaitReturn = 0x82151970;
constexpr std::uint32_t kRingWrapReturn = 0x821519E0;
constexpr std::uint32_t kCommandsReturn = 0x82151A14;
constexpr std::uint32_t kPresentDoneReturn = 0x82151A1C;
constexpr std::uint32_t kGammaSaveReturn = 0x82151170;
constexpr std::uint32_t kReadRampReturn = 0x821511D0;
constexpr std::uint32_t kLoadRampReturn = 0x82151200;
constexpr std::uint32_t kScalerSetupReturn = 0x82150E70;

// Leaves 1584 bytes (0x680 - 80) between the ramp's offset and the end of the frame for a ramp
// read back onto the stack.
constexpr std::uint32_t kGammaFrameSize = 0x680;
constexpr std::uint32_t kGammaRampOffset = 80;
constexpr std::uint32_t kScalerFrameSize = 0x70;
// Needs 64 bits: the end of the guest space does not fit a 32-bit address.
constexpr std::uint64_t kGuestSpaceSize = 0x1'0000'0000;

// The scaler update's prologue and epilogue: the link register at r1 - 8
// and a back chain.
void EnterFrame(PPCContext& ctx, const GuestReader& reader, std::uint32_t size) {
  // The link register is stored relative to the caller's r1, so this must happen before r1 moves.
  // With r1 = 0x1000 and size 0x70, the link register goes to 0xFF8, the old r1 to 0xF90, and r1
  // becomes 0xF90.
  ctx.r12.u64 = ctx.lr;
  WriteGuestU32(reader, ctx.r1.u32 - 8, ctx.r12.u32);
  WriteGuestU32(reader, ctx.r1.u32 - size, ctx.r1.u32);
  ctx.r1.u64 = ctx.r1.u32 - size;
}

// Undoes EnterFrame and needs the same size. The stack pointer goes up first, because the link
// register lies 8 below the caller's r1: from 0xF90 with size 0x70 back to 0x1000, then a read at
// 0xFF8.
void LeaveFrame(PPCContext& ctx, const GuestReader& reader, std::uint32_t size) {
  ctx.r1.u64 = ctx.r1.u32 + size;
  ctx.r12.u64 = ReadGuestU32(reader, ctx.r1.u32 - 8);
  ctx.lr = ctx.r12.u64;
}

// Unsigned arithmetic, so a counter at 0xFFFFFFFF goes on to 0.
void AddGuestU32(const GuestReader& reader, std::uint32_t address, std::uint32_t amount) {
  WriteGuestU32(reader, address, ReadGuestU32(reader, address) + amount);
}

// A call of a host variant as the guest makes it.
void CallVariant(PPCContext& ctx, std::uint8_t* base, void (*variant)(PPCContext&, std::uint8_t*),
                 std::uint32_t return_address) {
  // The variant may store the link register in its own frame, as RunGuestBody82150D60 does through
  // EnterFrame, so it has to be set before the call. Arguments are the caller's job; r3 is not set
  // here.
  ctx.lr = return_address;
  variant(ctx, base);
}

// Loads r3 from r31 anew for each call, because a guest routine may change r3 but has to preserve
// r31. Further arguments in r4 and r5 must be set before this call.
void CallWithDevice(PPCContext& ctx, std::uint8_t* base, std::uint32_t target, std::uint32_t return_address) {
  ctx.r3.u64 = ctx.r31.u64;
  CallGuestAddress(ctx, base, target, return_address);
}

// The guest's fill or copy (their tracked writers) of `size` bytes.
void CallMemoryRoutine(PPCContext& ctx, std::uint8_t* base, std::uint32_t routine, std::uint32_t destination,
                       std::uint32_t source_or_byte, std::uint32_t size, std::uint32_t return_address) {
  ctx.r3.u64 = destination;
  ctx.r4.u64 = source_or_byte;
  ctx.r5.u64 = size;
  CallGuestAddress(ctx, base, routine, return_address);
}

// The present's profiling marker around its swap; after the end marker,
// the pair's result is asked for.
void PresentMarker(PPCContext& ctx, std::uint8_t* base, const GuestReader& reader, bool end) {
  const std::uint32_t device = ctx.r31.u32;
  const std::uint32_t sequence = ReadGuestU32(reader, device + kDeviceProducerSequence);
  // The begin marker takes the sequence's slot and the end marker the next one, modulo 8. With
  // sequence 7, begin uses slot 7 and end slot 0; the end then stores 9, so the next present
  // begins at slot 1. The begin marker leaves the sequence as it is, so the two slots are
  // neighbours only if the swap does not change it.
  const std::uint32_t slot = (sequence + (end ? 1u : 0u)) % kMarkerSlots;
  ctx.r4.u64 = ReadGuestU32(reader, device + kDeviceFenceBlock) + kMarkerSlotsOffset + 4 * slot;
  CallWithDevice(ctx, base, kProfilingMarker, end ? kEndMarkerReturn : kBeginMarkerReturn);
  if (!end) return;
  WriteGuestU32(reader, device + kDeviceProducerSequence, sequence + 2);
  ctx.r4.u64 = kProfilingQueryKind;
  CallWithDevice(ctx, base, kProfilingQuery, kMarkerQueryReturn);
}

// The swap, timed by a fence record in the frame, and the statistics flip
// that publishes its busy ticks.
void RunSwapSteps(PPCContext& ctx, std::uint8_t* base, const GuestReader& reader) {
  const std::uint32_t device = ctx.r31.u32;
  // Lies in the present's own frame, so r1 must already be the lowered stack pointer here.
  const std::uint32_t fence = ctx.r1.u32 + kFenceRecordOffset;
  ctx.r3.u64 = fence;
  ctx.r4.u64 = device;
  ctx.r5.u64 = kSwapFenceKind;
  CallGuestAddress(ctx, base, kFenceRecordBegin, kFenceBeginReturn);
  PresentMarker(ctx, base, reader, false);
  CallWithDevice(ctx, base, kSwap, kSwapReturn);
  PresentMarker(ctx, base, reader, true);
  // The calls in between used r3 for the device, so the record's address is loaded again. The
  // record must be ended before the statistics flip, which needs the finished time.
  ctx.r3.u64 = fence;
  CallGuestAddress(ctx, base, kFenceRecordEnd, kFenceEndReturn);
  CallWithDevice(ctx, base, kStatisticsFlip, kStatisticsFlipReturn);
}

// Everything after the statistics flip, less the GPU steps.
void RunPresentSteps(PPCContext& ctx, std::uint8_t* base, const GuestReader& reader) {
  const std::uint32_t device = ctx.r31.u32;
  // This address and the device's serve the whole function, across many guest calls; it relies on
  // those calls leaving r1 and r31 as they found them.
  const std::uint32_t sp = ctx.r1.u32;
  WriteGuestU32(reader, sp + kKeptWordOffset, ReadGuestU32(reader, device + kDevicePresents));
  // The ring swap's branch: its stack stores stay, the system command
  // buffer, the ring space, the kernel's swap and the ring write pointer's
  // advance do not.
  if (ReadGuestU32(reader, device + kDeviceRingSwapOff) == 0) {
    CallMemoryRoutine(ctx, base, kFill, sp + kSwapBlockOffset, 0, kSwapBlockSize, kSwapBlockFillReturn);
    WriteGuestU32(reader, sp + kSwapWordOffset, 0);
  }
  CallWithDevice(ctx, base, kFrontBufferFlip, kFrontBufferFlipReturn);
  if (const std::uint32_t kind = ReadGuestU32(reader, device + kDeviceGammaRequestKind); kind != 0) {
    // Kind 0 means no request. The word is cleared before the call, so a request stored while the
    // routine runs is not lost; the local copy still passes the kind. A ramp address of 0 is
    // valid: RunGuestBody82151168 then reads the ramp back itself.
    WriteGuestU32(reader, device + kDeviceGammaRequestKind, 0);
    ctx.r4.u64 = kind;
    ctx.r5.u64 = ReadGuestU32(reader, device + kDeviceGammaRequestRamp);
    CallWithDevice(ctx, base, kGammaRampRoutine, kGammaChangeReturn);
  }
  const std::uint32_t words = sp + kSetupWordsOffset;
  // The seven words are staged in the frame because HostStep82151050 takes their address in r4.
  // The copy then covers all 28 bytes that the fill has cleared.
  CallMemoryRoutine(ctx, base, kFill, words, 0, 4 * kSetupWordCount, kSetupFillReturn);
  CallMemoryRoutine(ctx, base, kCopy, words, device + kDeviceSetupSourceWords, 4 * kSetupWordCount, kSetupCopyReturn);
  ctx.r3.u64 = device;
  ctx.r4.u64 = words;
  CallVariant(ctx, base, &HostStep82151050, kSetupReturn);
  CallWithDevice(ctx, base, kFrameAllocationsReset, kFrameAllocationsReturn);
  // CallVariant does not set r3, and the calls before it may have changed it, so the device is
  // loaded before each of the two scaler updates.
  ctx.r3.u64 = device;
  CallVariant(ctx, base, &RunGuestBody82150D60, kFirstScalerReturn);
  ctx.r3.u64 = device;
  CallVariant(ctx, base, &RunGuestBody82150D60, kSecondScalerReturn);
  // Of the packets only the kept stack word remains.
  WriteGuestU32(reader, device + kDeviceKeptWord, ReadGuestU32(reader, sp + kKeptWordOffset));
  // The frame's commands are submitted, and the previous present's fence
  // is waited for (one frame in flight; no display calls and no EDRAM
  // retraining follow), then the ring starts over.
  const std::uint32_t previous = ReadGuestU32(reader, device + kDevicePresentFence);
  // Both fences are read before the flush and before the store below replaces the older one. If
  // the last present stored 40 and 43 is now issued, this present stores 43 and waits for 40; the
  // next one will wait for 43. Waiting for the new value instead would leave no frame in flight.
  const std::uint32_t fence = ReadGuestU32(reader, device + kDeviceIssuedSequence);
  CallWithDevice(ctx, base, kSubmissionFlush, kFlushReturn);
  WriteGuestU32(reader, device + kDevicePresentFence, fence);
  ctx.r4.u64 = previous;
  ctx.r5.u64 = 1;
  CallWithDevice(ctx, base, kFenceWait, kFenceWaitReturn);
  CallWithDevice(ctx, base, kRingWrap, kRingWrapReturn);
  ctx.r3.u64 = device;
  CallVariant(ctx, base, &HostStep821377E8, kCommandsReturn);
  CallWithDevice(ctx, base, kPresentDone, kPresentDoneReturn);
}

}  // namespace

// Takes the device in r3 and returns 0 there. The save helper must run before r31 is overwritten,
// or the caller's r31 would be lost, and the frame must be popped before the restore helper reads
// the registers back.
void RunGuestBody82151460(PPCContext& ctx, std::uint8_t* base) {
  const GuestReader reader(base);
  EnterGuestContinuation(ctx, base, LookupGuestFunction(ctx, base, kSaveRegisters), kSaveReturn);
  PushGuestFrame(ctx, base, kPresentFrameSize);
  ctx.r31.u64 = ctx.r3.u32;
  // Counted before the swap steps, so the word kept in the frame later already includes this
  // present.
  AddGuestU32(reader, ctx.r31.u32 + kDevicePresents, 1);
  RunSwapSteps(ctx, base, reader);
  RunPresentSteps(ctx, base, reader);
  PopGuestFrame(ctx, kPresentFrameSize);
  LeaveGuestContinuation(ctx, base, LookupGuestFunction(ctx, base, kRestoreRegisters));
  ctx.r3.u64 = 0;
}

// Expects the registers as they are on entry to RunGuestBody82151460: r3 holds the device and r1
// is still the caller's stack pointer. The resolved pointers are not kept; the calls are made only
// for the ranges. If the present path comes to use another device word or a larger frame, the
// ranges here have to follow.
void CheckHostPresentRecords(const PPCContext& ctx, std::uint8_t* base) {
  const GuestReader reader(base);
  const std::uint32_t device = ctx.r3.u32;
  const std::uint32_t sp = ctx.r1.u32;
  // The frame and the saved registers need 0x1E0 bytes below r1. Without this test the subtraction
  // below would wrap: r1 = 0x100 would give 0xFFFFFF20.
  if (sp < kPresentFrameSize + kSavedRegistersSize) throw std::runtime_error("present stack frame below the guest space");
  // Summed in 64 bits, since a 32-bit sum would wrap and pass. The words end at 0x4E58, so
  // 0xFFFFB1A8 is the highest device address accepted: its end is exactly 4 GiB.
  if (std::uint64_t{device} + kDeviceWordsEnd > kGuestSpaceSize) {
    throw std::runtime_error("present device record past 4 GiB");
  }
  ResolveGuestWriteBytes(reader, sp - kPresentFrameSize - kSavedRegistersSize,
                         kPresentFrameSize + kSavedRegistersSize, 4);
  ResolveGuestWriteBytes(reader, device, kDeviceCommandBlockSize, 4);
  ResolveGuestWriteBytes(reader, device + kDevicePresents, 4, 4);
  // The flag is a single byte at 0x2A3A, so the range is the aligned word around it, the same one
  // HostStep82151050 resolves.
  ResolveGuestWriteBytes(reader, (device + kDeviceSetupFlags) & ~3u, 4, 4);
  ResolveGuestWriteBytes(reader, device + kDeviceSetupRegisters, 4 * kDeviceSetupRegisterCount, 4);
  reader.Bytes(device + kDeviceSetupSourceWords, 4 * kSetupWordCount);
  ReadGuestU32(reader, device + kDeviceFenceBlock);
  ReadGuestU32(reader, device + kDeviceIssuedSequence);
  ReadGuestU32(reader, device + kDeviceRingSwapOff);
  // Eight bytes take in the request's kind and the ramp address right after it.
  ResolveGuestWriteBytes(reader, device + kDeviceGammaRequestKind, 8, 4);
  ResolveGuestWriteBytes(reader, device + kDeviceKeptWord, 4, 4);
  ResolveGuestWriteBytes(reader, device + kDevicePresentFence, 4, 4);
  ResolveGuestWriteBytes(reader, device + kDeviceProducerSequence, 4, 4);
  static_assert(kFenceRecordOffset + kFenceRecordSize <= kPresentFrameSize);
}

// Takes the device in r3, the gamma kind in r4 and the ramp's address, or 0, in r5. They move to
// r31, r30 and r29 because the calls below reuse the argument registers; the save helper has to
// come first.
void RunGuestBody82151168(PPCContext& ctx, std::uint8_t* base) {
  const GuestReader reader(base);
  EnterGuestContinuation(ctx, base, LookupGuestFunction(ctx, base, kGammaSaveRegisters), kGammaSaveReturn);
  PushGuestFrame(ctx, base, kGammaFrameSize);
  ctx.r31.u64 = ctx.r3.u32;
  ctx.r30.u64 = ctx.r4.u32;
  ctx.r29.u64 = ctx.r5.u32;
  const bool piecewise = ctx.r30.u32 == kGammaKindPiecewise;
  // Without a ramp, the current one is read into this frame and then loaded like a given one. The
  // frame must therefore stay open until the load has returned. The same kind test picks the
  // reader and the loader, so the two agree on the format.
  if (ctx.r29.u32 == 0) {
    ctx.r29.u64 = ctx.r1.u32 + kGammaRampOffset;
    ctx.r3.u64 = ctx.r31.u64;
    ctx.r4.u64 = ctx.r29.u64;
    CallGuestAddress(ctx, base, piecewise ? kReadPiecewiseGamma : kReadGammaRamp, kReadRampReturn);
  }
  ctx.r3.u64 = ctx.r31.u64;
  ctx.r4.u64 = ctx.r29.u64;
  CallGuestAddress(ctx, base, piecewise ? kGammaPiecewise : kGammaRamp, kLoadRampReturn);
  PopGuestFrame(ctx, kGammaFrameSize);
  LeaveGuestContinuation(ctx, base, LookupGuestFunction(ctx, base, kGammaRestoreRegisters));
}

// The device in r3 goes straight through to the guest routine: EnterFrame changes only r1 and r12.
void RunGuestBody82150D60(PPCContext& ctx, std::uint8_t* base) {
  const GuestReader reader(base);
  EnterFrame(ctx, reader, kScalerFrameSize);
  CallGuestAddress(ctx, base, kScalerSetup, kScalerSetupReturn);
  LeaveFrame(ctx, reader, kScalerFrameSize);
}

void HostStep82151050(PPCContext& ctx, std::uint8_t* base) {
  const GuestReader reader(base);
  const std::uint32_t device = ctx.r3.u32;
  const std::uint8_t* words = reader.Bytes(ctx.r4.u32, 4 * kSetupWordCount);
  std::uint32_t in[kSetupWordCount];
  // Copied to host order before anything is written, so the stores below cannot change the input.
  for (std::uint32_t i = 0; i < kSetupWordCount; ++i) in[i] = kuv::LoadBE32(words + 4 * i);
  // The first six words, then twice 3 (or 0 when the seventh is 0) and
  // three zeros.
  const std::uint32_t enabled = in[6] != 0 ? 3 : 0;
  // For the input 1, 2, 3, 4, 5, 6, 9 this gives 1 to 6, then 3, three zeros, 3 and three zeros.
  // The seventh word is only tested and never stored itself.
  const std::uint32_t out[kDeviceSetupRegisterCount] = {in[0], in[1], in[2], in[3], in[4], in[5], enabled,
                                                        0,     0,     0,     enabled, 0,   0,     0};
  std::uint8_t* registers =
      ResolveGuestWriteBytes(reader, device + kDeviceSetupRegisters, 4 * kDeviceSetupRegisterCount, 4);
  // The flag byte through its aligned word.
  const std::uint32_t flags_word = (device + kDeviceSetupFlags) & ~3u;
  // For a device address that is a multiple of 4, the word starts at 0x2A38 and the flag byte is 2
  // bytes into it. Both ranges are resolved before the first store, and the other bits of the byte
  // are kept.
  std::uint8_t* flags = ResolveGuestWriteBytes(reader, flags_word, 4, 4) + (device + kDeviceSetupFlags - flags_word);
  for (std::uint32_t i = 0; i < kDeviceSetupRegisterCount; ++i) kuv::StoreBE32(registers + 4 * i, out[i]);
  *flags |= kDeviceSetupDone;
  ctx.r3.u64 = 0;
}

// Sets the ten words at the start of the device record to 0xFFFFFFFF. All bytes are equal, so no
// byte-order conversion is needed; r3 is left as it was.
void HostStep821377E8(PPCContext& ctx, std::uint8_t* base) {
  const GuestReader reader(base);
  std::uint8_t* block = ResolveGuestWriteBytes(reader, ctx.r3.u32, kDeviceCommandBlockSize, 4);
  for (std::uint32_t i = 0; i < kDeviceCommandBlockSize; ++i) block[i] = 0xFF;
}

}  // namespace qel::native
