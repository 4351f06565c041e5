#include "native_graphics/hooks/frame/native_swap.h"

#include <atomic>
#include <bit>
#include <map>
#include <memory>
#include <stdexcept>

#include <spdlog/spdlog.h>

#include "kuv/byte_order.h"
#include "kuv/logging.h"
#include "native_graphics/bridge/guest_context.h"
#include "native_graphics/bridge/guest_reader.h"
#include "native_graphics/bridge/guest_writes.h"
#include "native_graphics/hooks/fences/native_fence_access.h"
#include "native_graphics/hooks/fences/native_fence_producer.h"
#include "native_graphics/hooks/frame/native_swap_pacing.h"
#include "native_graphics/hooks/override_boundary.h"
#include "native_graphics/hooks/override_install.h"
#include "native_graphics/native_bridge.h"
#include "native_graphics/native_scene_backend.h"
#include "native_graphics/options/native_renderer_options.h"

namespace qel::native {
namespace {

GuestOverride g_swap{"native swap", kGuestSwapRoutine};

constexpr std::uint32_t kSwapFrame = 128;
constexpr std::uint32_t kReturnFromSave = 0x821512E0;
constexpr std::uint32_t kReturnFromBracketOpen = 0x8215130C;
constexpr std::uint32_t kReturnFromBracketClose = 0x8215144C;

struct NativeSwapDeviceState {
  NativeSwapPacer pacer;
  std::unique_ptr<FrameFlightLimit> flight;
};

// Under the bridge mutex.
std::map<std::uint32_t, NativeSwapDeviceState> g_devices;
std::optional<NativeWaitClock> g_test_clock;
std::atomic<std::uint64_t> g_barriers{0};

NativeWaitClock BaseClock() { return g_test_clock ? *g_test_clock : SteadyWaitClock(); }

// The bridge mutex held by the swap, released around each sleep.
class SwapMutex final {
 public:
  explicit SwapMutex(std::mutex& mutex) : mutex_(mutex) { LockBridgeMutexTimed(mutex_); }
  ~SwapMutex() {
    if (held_) mutex_.unlock();
  }
  SwapMutex(const SwapMutex&) = delete;
  SwapMutex& operator=(const SwapMutex&) = delete;
  // A wait clock whose sleeps let other bridge users in.
  NativeWaitClock Releasing(const NativeWaitClock& base) {
    return {base.now, [this, base](std::int64_t until) {
              mutex_.unlock();
              held_ = false;
              base.sleep_until(until);
              LockBridgeMutexTimed(mutex_);
              held_ = true;
            }};
  }

 private:
  std::mutex& mutex_;
  bool held_ = true;
};

// Frame credits on the scene back end; a swap before any native frame has
// begun has no back end and takes none.
void WaitForCredits(Bridge& bridge, NativeSwapDeviceState& state, const NativeWaitClock& clock) {
  if (!bridge.scene_backend) return;
  NativeRenderBackend& backend = *bridge.scene_backend;
  const std::uint64_t limit = NativeSwapCreditLimit(FLAGS_qel_native_frame_latency_storage_(), false, false);
  if (backend.Name() == "d3d12") {
    if (!state.flight) state.flight = std::make_unique<FrameFlightLimit>(limit);
    // A lower limit than the frames already in flight waits them out first.
    state.flight->SetLimit(limit);
    WaitForFrameCredit(*state.flight, clock);
    state.flight->Submit(backend.CreateCompletion());
    return;
  }
  NativeCompletionQueue queue = MakeNativeCompletionQueue(bridge, 1);
  queue.Push(2, 0);
  const std::int64_t start = clock.now();
  for (;;) {
    const NativeFenceSequence completed = queue.Poll(false);
    if (completed.valid && completed.sequence == 2) return;
    const std::int64_t now = clock.now();
    if (now >= start + kNativeSwapGpuWaitNs) throw std::runtime_error("native swap GPU completion timed out");
    clock.sleep_until(now + kNativeSwapPollNs);
  }
}

NativeSwapPacingWords ReadPacingWords(const GuestReader& reader, std::uint32_t device) {
  const std::uint8_t* words = reader.Bytes(FenceGuestAddress(device, kDevicePacingWords), 16);
  return {kuv::LoadBE32(words), kuv::LoadBE32(words + 4), static_cast<std::int32_t>(kuv::LoadBE32(words + 8)),
          kuv::LoadBE32(words + 12)};
}

void WritePacingWords(const GuestReader& reader, std::uint32_t device, const NativeSwapPacingWords& words) {
  std::uint8_t* host = ResolveGuestWriteBytes(reader, FenceGuestAddress(device, kDevicePacingWords), 16, 4);
  ExchangeGuestU32(host, words.ticks);
  ExchangeGuestU32(host + 4, words.acknowledged);
  ExchangeGuestU32(host + 8, static_cast<std::uint32_t>(words.pending));
  ExchangeGuestU32(host + 12, words.count);
}

// The native swap needs the host, the shader bridge and a native device;
// without them the guest's own swap runs.
bool NativeSwapOn() {
  return NativeGateEnabled(NativeGate::kHost) && NativeGateEnabled(NativeGate::kShaderBridge) &&
         BridgeInstance().device_ready.load(std::memory_order_acquire);
}

void SwapOverride(PPCContext& ctx, std::uint8_t* base) {
  if (!NativeSwapOn()) {
    CallGuestPath(g_swap, ctx, base);
    return;
  }
  RunGuestOverride(g_swap, ctx, base, [](OverrideCall& call) {
    call.MarkGuestVisible();
    RunGuestBody821512D8(call.ctx(), call.base());
  });
}

}  // namespace

bool InstallNativeSwapOverride() { return InstallGuestOverride(g_swap, &SwapOverride); }

void SetNativeSwapClockForTest(std::optional<NativeWaitClock> clock) { g_test_clock = std::move(clock); }

void ResetNativeSwapStateForTest() {
  BridgeLock lock(BridgeInstance());
  g_devices.clear();
}

void RunGuestBody821512D8(PPCContext& ctx, std::uint8_t* base) {
  const GuestReader reader(base);
  const std::uint32_t device = ctx.r3.u32;
  const std::uint32_t flags_byte = FenceGuestAddress(device, kDeviceSwapFlagsByte);
  EnterGuestContinuation(ctx, base, LookupGuestFunction(ctx, base, kGuestSwapSaveRegisters), kReturnFromSave);
  PushGuestFrame(ctx, base, kSwapFrame);
  ctx.r31.u64 = device;
  const std::uint32_t interval = FenceGuestWord(reader, FenceGuestAddress(device, kDevicePresentIntervalWord));
  const std::uint32_t frame_buffer = FenceGuestWord(reader, FenceGuestAddress(device, kDeviceFrameBufferWord));
  if (interval != kPresentImmediate && (frame_buffer & 0xFFFFF000u) != 0) {
    ctx.r3.u64 = device;
    ctx.r4.u64 = 1;
    CallGuestAddress(ctx, base, kGuestSwapBracket, kReturnFromBracketOpen);
    ctx.r3.u64 = device;
    NativeSwap(ctx, base);
    ctx.r3.u64 = device;
    ctx.r4.u64 = 0;
    CallGuestAddress(ctx, base, kGuestSwapBracket, kReturnFromBracketClose);
  }
  std::uint8_t* flags = const_cast<std::uint8_t*>(reader.Bytes(flags_byte, 1));
  std::atomic_ref<std::uint8_t>(*flags).fetch_or(0x20);
  PopGuestFrame(ctx, kSwapFrame);
  LeaveGuestContinuation(ctx, base, LookupGuestFunction(ctx, base, kGuestSwapRestoreRegisters));
}

void NativeSwap(PPCContext& ctx, std::uint8_t* base) {
  const GuestReader reader(base);
  const std::uint32_t device = ctx.r3.u32;
  const std::uint32_t interval =
      NativeSwapInterval(FenceGuestWord(reader, FenceGuestAddress(device, kDevicePresentIntervalWord)));
  Bridge& bridge = BridgeInstance();
  LockBridgeGateTimed(bridge.gate);
  const std::unique_lock gate(bridge.gate, std::adopt_lock);
  SwapMutex mutex(bridge.mutex);
  if (!bridge.device_ready.load(std::memory_order_acquire)) {
    throw std::runtime_error("native swap requires an initialized native device");
  }
  if (FenceGuestWord(reader, FenceGuestAddress(device, kDeviceVblankCallbackWord)) != 0) {
    throw std::runtime_error("native swap has an unaudited vblank callback");
  }
  if (bridge.scene_backend) SubmitSceneFrameLocked(bridge);
  const NativeWaitClock clock = mutex.Releasing(BaseClock());
  auto [found, created] = g_devices.try_emplace(device);
  NativeSwapDeviceState& state = found->second;
  if (created) state.pacer.Start(clock.now());
  WaitForCredits(bridge, state, clock);

  NativeSwapPacingWords words = ReadPacingWords(reader, device);
  // The movie frame keeps vblank pacing even with the frame rate unlocked.
  const bool unlocked = FLAGS_qel_native_unlock_framerate_storage_() && !bridge.movie_frame.load();
  state.pacer.Pace(words, interval, unlocked, clock);
  WritePacingWords(reader, device, words);

  const std::uint64_t count = g_barriers.fetch_add(1) + 1;
  if (count < 5 || std::has_single_bit(count)) {
    kuv::GetLogger("core")->info("Native swap barrier: count={}, interval={}, ticks={}, acknowledged={}", count,
                                 interval, words.ticks, words.acknowledged);
  }
}

}  // namespace qel::native
