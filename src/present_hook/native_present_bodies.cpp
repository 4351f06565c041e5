#include "present_hook/native_present_bodies.h"

#include <cmath>
#include <cstring>
#include <stdexcept>

#include "guest_records.h"
#include "guest_records_fences.h"
#include "guest_records_gpu_submission.h"
#include "guest_records_gpu_work.h"
#include "guest_records_present_steps.h"
#include "kuv/byte_order.h"
#include "native_graphics/bridge/guest_context.h"
#include "native_graphics/bridge/guest_reader.h"
#include "native_graphics/bridge/guest_writes.h"
#include "qelvane_image.h"

namespace qel::native {
namespace {

namespace demo = qel::demo;

// Return addresses the translated routines store before their calls.
constexpr std::uint32_t kFenceBeginReturn = 0x821514F8;
constexpr std::uint32_t kSwapReturn = 0x82151500;
constexpr std::uint32_t kFenceEndReturn = 0x8215150C;
constexpr std::uint32_t kBeginMarkerReturn = 0x82151544;
constexpr std::uint32_t kEndMarkerReturn = 0x8215162C;
constexpr std::uint32_t kMarkerQueryReturn = 0x82151640;
constexpr std::uint32_t kStatisticsFlipReturn = 0x82151514;
constexpr std::uint32_t kGammaChangeReturn = 0x82151668;
constexpr std::uint32_t kFirstScalerReturn = 0x82151744;
constexpr std::uint32_t kSecondScalerReturn = 0x82151824;
constexpr std::uint32_t kScalerSetupReturn = 0x82150E70;
constexpr std::uint32_t kReadRampReturn = 0x821511D0;
constexpr std::uint32_t kLoadRampReturn = 0x82151200;
constexpr std::uint32_t kScalerFrameSize = 0x70;
constexpr std::uint64_t kGuestSpaceSize = 0x1'0000'0000;

// The translated routines' prologue and epilogue: the link register at
// r1 - 8 and a back chain.
void EnterFrame(PPCContext& ctx, const GuestReader& reader, std::uint32_t size) {
  ctx.r12.u64 = ctx.lr;
  WriteGuestU32(reader, ctx.r1.u32 - 8, ctx.r12.u32);
  WriteGuestU32(reader, ctx.r1.u32 - size, ctx.r1.u32);
  ctx.r1.u64 = ctx.r1.u32 - size;
}

void LeaveFrame(PPCContext& ctx, const GuestReader& reader, std::uint32_t size) {
  ctx.r1.u64 = ctx.r1.u32 + size;
  ctx.r12.u64 = ReadGuestU32(reader, ctx.r1.u32 - 8);
  ctx.lr = ctx.r12.u64;
}

void AddGuestU32(const GuestReader& reader, std::uint32_t address, std::uint32_t amount) {
  WriteGuestU32(reader, address, ReadGuestU32(reader, address) + amount);
}

// A call of a host variant as the guest makes it.
void CallVariant(PPCContext& ctx, std::uint8_t* base, void (*variant)(PPCContext&, std::uint8_t*),
                 std::uint32_t return_address) {
  ctx.lr = return_address;
  variant(ctx, base);
}

// The present's profiling marker around its swap (the renderer's marker
// override owns it); after the end marker, the pair's result is asked for
// and counted when there is one.
void PresentMarker(PPCContext& ctx, std::uint8_t* base, const GuestReader& reader, std::uint32_t device, bool end) {
  const std::uint32_t sequence = ReadGuestU32(reader, device + demo::kDeviceProducerSequenceOffset);
  const std::uint32_t slot = (sequence + (end ? 1u : 0u)) % demo::kMarkerSlots;
  ctx.r3.u64 = device;
  ctx.r4.u64 = ReadGuestU32(reader, device + demo::kDeviceFenceBlockOffset) + demo::kMarkerSlotsOffset + 4 * slot;
  CallGuestAddress(ctx, base, demo::kGuestProfilingMarker, end ? kEndMarkerReturn : kBeginMarkerReturn);
  if (!end) return;
  WriteGuestU32(reader, device + demo::kDeviceProducerSequenceOffset, sequence + 2);
  ctx.r3.u64 = device;
  ctx.r4.u64 = demo::kProfilingQueryKind;
  CallGuestAddress(ctx, base, demo::kGuestProfilingQuery, kMarkerQueryReturn);
  if (!std::isnan(ctx.f[1].f64)) AddGuestU32(reader, demo::kDemoPresentResultsAddress, 1);
}

void RunHostPresentSteps(PPCContext& ctx, std::uint8_t* base, const GuestReader& reader, std::uint32_t device) {
  const std::uint32_t sp = ctx.r1.u32;
  WriteGuestU32(reader, sp + demo::kPresentKeptWordOffset, ReadGuestU32(reader, device + demo::kDevicePresentsOffset));
  // The ring swap's branch: its stack stores stay, its calls and the ring
  // write pointer's advance do not.
  if (ReadGuestU32(reader, device + demo::kDeviceRingSwapOffOffset) == 0) {
    std::uint8_t* block =
        ResolveGuestWriteBytes(reader, sp + demo::kPresentSwapBlockOffset, demo::kPresentSwapBlockSize, 4);
    std::memset(block, 0, demo::kPresentSwapBlockSize);
    WriteGuestU32(reader, sp + demo::kPresentSwapWordOffset, 0);
  }
  if (const std::uint32_t kind = ReadGuestU32(reader, device + demo::kDeviceGammaRequestKindOffset); kind != 0) {
    WriteGuestU32(reader, device + demo::kDeviceGammaRequestKindOffset, 0);
    ctx.r3.u64 = device;
    ctx.r4.u64 = kind;
    ctx.r5.u64 = ReadGuestU32(reader, device + demo::kDeviceGammaRequestRampOffset);
    CallGuestAddress(ctx, base, demo::kGuestGammaRampRoutine, kGammaChangeReturn);
  }
  ctx.r3.u64 = device;
  ctx.r4.u64 = demo::kDemoPresentSetupWordsAddress;
  HostStep82151050(ctx, base);
  ctx.r3.u64 = device;
  CallVariant(ctx, base, &RunGuestBody82150D60, kFirstScalerReturn);
  ctx.r3.u64 = device;
  CallVariant(ctx, base, &RunGuestBody82150D60, kSecondScalerReturn);
  // Of the packets only the kept stack word remains.
  WriteGuestU32(reader, device + demo::kDevicePresentStackWordOffset,
                ReadGuestU32(reader, sp + demo::kPresentKeptWordOffset));
  ctx.r3.u64 = demo::kDemoPresentPacketBlockAddress;
  HostStep821377E8(ctx, base);
}

}  // namespace

void RunGuestBody82151460(PPCContext& ctx, std::uint8_t* base) {
  const GuestReader reader(base);
  EnterFrame(ctx, reader, demo::kPresentFrameSize);
  const std::uint32_t device = ctx.r3.u32;
  AddGuestU32(reader, device + demo::kDevicePresentsOffset, 1);
  std::uint8_t* command = ResolveGuestWriteBytes(reader, demo::kDemoCommandBufferAddress, demo::kSignalCommandSize, 4);
  demo::BigEndianWriter writer(std::span<std::uint8_t>(command, demo::kSignalCommandSize));
  demo::WriteSignalCommand(writer, {demo::kGuestSignalCallback, demo::kDemoFrameRecordAddress, demo::kDemoSignalCpuMask});
  const std::uint32_t fence = ctx.r1.u32 + demo::kPresentFenceOffset;
  ctx.r3.u64 = fence;
  ctx.r4.u64 = device;
  ctx.r5.u64 = demo::kSwapFenceKind;
  CallGuestAddress(ctx, base, demo::kGuestFenceRecordBegin, kFenceBeginReturn);
  PresentMarker(ctx, base, reader, device, false);
  ctx.r3.u64 = device;
  CallGuestAddress(ctx, base, demo::kGuestSwap, kSwapReturn);
  PresentMarker(ctx, base, reader, device, true);
  ctx.r3.u64 = fence;
  CallGuestAddress(ctx, base, demo::kGuestFenceRecordEnd, kFenceEndReturn);
  ctx.r3.u64 = device;
  CallGuestAddress(ctx, base, demo::kGuestStatisticsFlip, kStatisticsFlipReturn);
  std::uint8_t* busy = ResolveGuestWriteBytes(reader, demo::kDemoBusyTicksTotalAddress, 8, 8);
  kuv::StoreBE64(busy, kuv::LoadBE64(busy) +
                           ReadGuestU32(reader, device + demo::kDevicePublishedBusyKind3Offset));
  RunHostPresentSteps(ctx, base, reader, device);
  LeaveFrame(ctx, reader, demo::kPresentFrameSize);
  ctx.r3.u64 = 0;
}

void CheckHostPresentRecords(const PPCContext& ctx, std::uint8_t* base) {
  const GuestReader reader(base);
  const std::uint32_t device = ctx.r3.u32;
  const std::uint32_t sp = ctx.r1.u32;
  if (sp < demo::kPresentFrameSize) throw std::runtime_error("present stack frame below the guest space");
  // Every device word the variant touches lies below this end.
  if (std::uint64_t{device} + demo::kDeviceProducerSequenceOffset + 4 > kGuestSpaceSize) {
    throw std::runtime_error("present device record past 4 GiB");
  }
  ResolveGuestWriteBytes(reader, sp - demo::kPresentFrameSize, demo::kPresentFrameSize, 4);
  ResolveGuestWriteBytes(reader, device, demo::kDevicePresentsOffset + 4, 4);
  ResolveGuestWriteBytes(reader, (device + demo::kDeviceSetupFlagsOffset) & ~3u, 4, 4);
  ResolveGuestWriteBytes(reader, device + demo::kDeviceSetupRegistersOffset, 4 * 14, 4);
  ResolveGuestWriteBytes(reader, device + demo::kDevicePresentWordsOffset, demo::kDevicePresentWordsSize, 4);
  ReadGuestU32(reader, device + demo::kDeviceRingSwapOffOffset);
  ResolveGuestWriteBytes(reader, demo::kDemoCommandBufferAddress, demo::kSignalCommandSize, 4);
  ResolveGuestWriteBytes(reader, demo::kDemoBusyTicksTotalAddress, 8, 8);
  ResolveGuestWriteBytes(reader, device + demo::kDeviceProducerSequenceOffset, 4, 4);
  ResolveGuestWriteBytes(reader, demo::kDemoPresentResultsAddress, 4, 4);
}

void RunGuestBody82151168(PPCContext& ctx, std::uint8_t* base) {
  const GuestReader reader(base);
  EnterFrame(ctx, reader, demo::kGammaRoutineFrameSize);
  const std::uint32_t device = ctx.r3.u32;
  const bool piecewise = ctx.r4.u32 == demo::kGammaKindPiecewise;
  std::uint32_t ramp = ctx.r5.u32;
  if (ramp == 0) {
    ramp = ctx.r1.u32 + demo::kGammaRoutineRampOffset;
    ctx.r3.u64 = device;
    ctx.r4.u64 = ramp;
    CallGuestAddress(ctx, base, piecewise ? demo::kGuestReadPiecewiseGamma : demo::kGuestReadGammaRamp,
                     kReadRampReturn);
  }
  ctx.r3.u64 = device;
  ctx.r4.u64 = ramp;
  CallGuestAddress(ctx, base, piecewise ? demo::kGuestGammaPiecewise : demo::kGuestGammaRamp, kLoadRampReturn);
  LeaveFrame(ctx, reader, demo::kGammaRoutineFrameSize);
}

void RunGuestBody82150D60(PPCContext& ctx, std::uint8_t* base) {
  const GuestReader reader(base);
  EnterFrame(ctx, reader, kScalerFrameSize);
  CallGuestAddress(ctx, base, demo::kGuestScalerSetup, kScalerSetupReturn);
  LeaveFrame(ctx, reader, kScalerFrameSize);
}

void HostStep82151050(PPCContext& ctx, std::uint8_t* base) {
  const GuestReader reader(base);
  const std::uint32_t device = ctx.r3.u32;
  const std::uint8_t* words = reader.Bytes(ctx.r4.u32, 4 * demo::kDemoPresentSetupWordCount);
  std::uint32_t in[demo::kDemoPresentSetupWordCount];
  for (std::uint32_t i = 0; i < demo::kDemoPresentSetupWordCount; ++i) in[i] = kuv::LoadBE32(words + 4 * i);
  std::uint32_t out[14];
  demo::WritePresentSetupRegisters(in, out);
  std::uint8_t* registers = ResolveGuestWriteBytes(reader, device + demo::kDeviceSetupRegistersOffset, 4 * 14, 4);
  // The flag byte through its aligned word.
  const std::uint32_t flags_word = (device + demo::kDeviceSetupFlagsOffset) & ~3u;
  std::uint8_t* flags = ResolveGuestWriteBytes(reader, flags_word, 4, 4) +
                        (device + demo::kDeviceSetupFlagsOffset - flags_word);
  for (std::uint32_t i = 0; i < 14; ++i) kuv::StoreBE32(registers + 4 * i, out[i]);
  *flags |= demo::kDeviceSetupDoneFlag;
  ctx.r3.u64 = 0;
}

void HostStep821377E8(PPCContext& ctx, std::uint8_t* base) {
  const GuestReader reader(base);
  std::uint8_t* block = ResolveGuestWriteBytes(reader, ctx.r3.u32, demo::kDemoPresentPacketBlockSize, 4);
  std::memset(block, 0xFF, demo::kDemoPresentPacketBlockSize);
}

}  // namespace qel::native
