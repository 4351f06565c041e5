/*
 * Takes over the guest's fence production and keeps one completion queue per guest device. With
 * tracking on, a call reads the device's counters, captures the fence in that device's queue and
 * only then stores the new counters in guest memory. With it off the guest routine runs, and a
 * probe may push a marker for the same fence. Both paths reach the queues through one shared
 * state, a map behind a one-entry cache, so code that erases a queue must also clear the cache.
 * The bridge mutex guards all of that state.
 */
#include "native_graphics/hooks/fences/native_fence_producer.h"

#include <exception>
#include <memory>
#include <optional>
#include <stdexcept>

#include <spdlog/spdlog.h>

#include "kuv/logging.h"
#include "native_graphics/bridge/guest_reader.h"
#include "native_graphics/bridge/guest_writes.h"
#include "native_graphics/hooks/fences/native_fence_access.h"
#include "native_graphics/hooks/override_boundary.h"
#include "native_graphics/hooks/override_install.h"
#include "native_graphics/native_bridge.h"
#include "native_graphics/native_scene_backend.h"
#include "native_graphics/options/native_renderer_options.h"
#include "native_graphics/resources/native_completion_queue.h"

namespace qel::native {
namespace {

GuestOverride g_producer{"fence producer", kGuestFenceProducer};

// A device queue as the completion words read it.
class DeviceCompletionSource final : public GuestCompletionSource {
 public:
  explicit DeviceCompletionSource(NativeCompletionQueue queue) : queue_(std::move(queue)) {}
  std::optional<std::uint32_t> Poll(bool flush) override {
    const NativeFenceSequence completed = queue_.Poll(flush);
    // An invalid result becomes an empty optional, so a completed sequence of 0 stays distinct
    // from no completion.
    if (!completed.valid) return std::nullopt;
    return completed.sequence;
  }
  std::optional<std::uint32_t> LastCompletedValue() const override {
    const NativeFenceSequence value = queue_.LastCompletedValue();
    if (!value.valid) return std::nullopt;
    return value.sequence;
  }
  NativeCompletionQueue& queue() { return queue_; }

 private:
  NativeCompletionQueue queue_;
};

std::shared_ptr<spdlog::logger> Core() { return kuv::GetLogger("core"); }

void FenceProducerOverride(PPCContext& ctx, std::uint8_t* base) {
  RunGuestOverride(g_producer, ctx, base, [](OverrideCall& call) {
    // Asked on each call, inside the boundary, so both productions run under the same error
    // handling.
    if (NativeFenceTrackingOn()) {
      ProduceNativeFence(call);
    } else {
      ProduceGuestFenceWithProbe(call);
    }
  });
}

}  // namespace

NativeFenceBridgeState& NativeFenceStateLocked(Bridge&) {
  // The bridge argument only shows that the caller holds its lock: the state is one static for the
  // whole process, built at the first call.
  static NativeFenceBridgeState state;
  return state;
}

NativeCompletionQueue* FindDeviceCompletionQueueLocked(Bridge& bridge, std::uint32_t device) {
  NativeFenceBridgeState& state = NativeFenceStateLocked(bridge);
  // The null test is needed as well as the device match: last_device starts at 0 and keeps its old
  // value after a drop, so it may name a device with no queue.
  if (state.last_queue != nullptr && state.last_device == device) return state.last_queue;
  auto& queues = state.completion_words.queues;
  const auto found = queues.find(device);
  if (found == queues.end() || !found->second) return nullptr;
  state.last_device = device;
  // The downcast holds because EnsureDeviceCompletionQueueLocked puts DeviceCompletionSource
  // objects in this map; storing another kind of source there would break it.
  state.last_queue = &static_cast<DeviceCompletionSource&>(*found->second).queue();
  return state.last_queue;
}

NativeCompletionQueue& EnsureDeviceCompletionQueueLocked(Bridge& bridge, std::uint32_t device) {
  if (NativeCompletionQueue* queue = FindDeviceCompletionQueueLocked(bridge, device)) return *queue;
  // The source is complete before the map is touched, so a throw while making the queue leaves no
  // entry behind.
  auto source = std::make_shared<DeviceCompletionSource>(MakeNativeCompletionQueue(bridge, kDeviceCompletionCapacity));
  // Taken before the move below. Moving the shared pointer leaves the object where it is, so the
  // reference stays valid for as long as the map keeps the entry.
  NativeCompletionQueue& queue = source->queue();
  NativeFenceStateLocked(bridge).completion_words.queues[device] = std::move(source);
  return queue;
}

void ReleaseNativeFenceQueuesLocked(Bridge& bridge) {
  NativeFenceBridgeState& state = NativeFenceStateLocked(bridge);
  // Cleared first because it points into an object that the map is about to release. The disabled
  // probes and the call count are kept.
  state.last_queue = nullptr;
  state.completion_words.queues.clear();
  state.completion_words.written.clear();
}

void DropDeviceCompletionQueueLocked(Bridge& bridge, std::uint32_t device) {
  NativeFenceBridgeState& state = NativeFenceStateLocked(bridge);
  // The cache is cleared only if it names this device; another device's cached queue is still in
  // the map.
  if (state.last_device == device) state.last_queue = nullptr;
  state.completion_words.queues.erase(device);
  state.completion_words.written.erase(device);
}

NativeCompletionQueue MakeNativeCompletionQueue(Bridge& bridge, std::uint64_t capacity) {
  NativeRenderBackend& backend = EnsureSceneBackendLocked(bridge);
  if (backend.Name() == "d3d12") return NativeCompletionQueue::ConstructOnBackend(backend, capacity);
#ifdef _WIN32
  return NativeCompletionQueue::ConstructOnContext(bridge.d3d11_device.get(), bridge.d3d11_context.get(), capacity);
#else
  throw std::runtime_error("invalid native completion queue context/capacity");
#endif
}

std::uint32_t FencePhysicalAddress(std::uint32_t address) {
  // Keeps the low 29 bits and adds one 4 KiB page for addresses from 0xE0000000 up: 0xA0001000
  // gives 0x1000, while 0xE0001000 gives 0x2000.
  const std::uint32_t physical = address & 0x1FFFFFFF;
  return address >= 0xE0000000u ? physical + 0x1000 : physical;
}

bool InstallNativeFenceProducerOverride() { return InstallGuestOverride(g_producer, &FenceProducerOverride); }

void ProduceNativeFence(OverrideCall& call) {
  PPCContext& ctx = call.ctx();
  Bridge& bridge = BridgeInstance();
  BridgeLock lock(bridge);
  const GuestReader reader(call.base());
  const std::uint32_t device = ctx.r3.u32;
  const std::uint32_t command = ctx.r4.u32;
  const std::uint32_t issued_word = FenceGuestAddress(device, kDeviceIssuedSequenceOffset);
  const std::uint32_t issued = FenceGuestWord(reader, issued_word);
  const std::uint32_t cursor = FenceGuestWord(reader, FenceGuestAddress(device, kDeviceRingCursorOffset));
  const std::uint32_t epoch = FenceGuestWord(reader, FenceGuestAddress(device, kDeviceEpochOffset));
  // The address just past the 40-byte command space, handed back in r3 as the place to continue:
  // command 0x1000 gives 0x1028. It is worked out before anything is captured.
  const std::uint32_t command_end = FenceGuestAddress(command, kFenceCommandSize);

  NativeCompletionQueue& queue = EnsureDeviceCompletionQueueLocked(bridge, device);
  NativeFenceBridgeState& state = NativeFenceStateLocked(bridge);
  WriteCompletionWordLocked(reader, state.completion_words, device, false);

  // The low two bits carry the epoch: cursor 0x1000 with epoch 7 gives 0x1003. The two parts stay
  // separable only while the cursor is a multiple of four.
  const std::uint32_t value = cursor | (epoch & 3);
  // Every destination is checked before the capture, so a failing one
  // leaves the queue as it was.
  std::uint8_t* epoch_store =
      FenceGuestWriteBytes(reader, FenceGuestAddress(device, kDeviceProducedEpochOffset), 4, 4);
  std::uint8_t* cursor_store =
      FenceGuestWriteBytes(reader, FenceGuestAddress(device, kDeviceProducedCursorOffset), 4, 4);
  std::uint8_t* issued_store = FenceGuestWriteBytes(reader, issued_word, 4, 4);
  // Captures the sequence as it was before the advance. A throw here comes before the first
  // counter store, so the guest's counters still hold their old values.
  queue.CaptureFence(FencePhysicalAddress(command), kFenceCommandSize, issued, value);

  // From here the guest's counters change, so the boundary must not fall back to the guest
  // routine, which would advance them a second time.
  call.MarkGuestVisible();
  ExchangeGuestU32(epoch_store, epoch);
  ExchangeGuestU32(cursor_store, cursor);
  // With 10 issued, the fence is captured as 10 and the guest word becomes 12. The addition wraps
  // at 2^32.
  ExchangeGuestU32(issued_store, issued + 2);
  ctx.r3.u64 = command_end;

  // Only the first eight productions are logged. The probe advances the same counter.
  if (++state.fence_producer_calls <= 8) {
    Core()->info(
        "Native fence ownership: captured={}, cursor={:#x}, device={:#x}; awaits actual submission, no GPU packet "
        "emitted",
        issued, value, device);
  }
}

void ProduceGuestFenceWithProbe(OverrideCall& call) {
  // Without the bridge gate and the probe flag this is a plain call of the guest routine. Each
  // path through the function calls it exactly once.
  const bool bridge_on = FLAGS_qel_native_shader_bridge_storage_() || NativeGateEnabled(NativeGate::kShaderBridge);
  if (!bridge_on || !FLAGS_qel_native_fence_probe_storage_()) {
    call.CallOriginal();
    return;
  }
  // Saved before the guest routine runs, since that call may replace r3.
  const std::uint32_t device = call.ctx().r3.u32;
  std::uint32_t issued_before = 0;
  try {
    const GuestReader reader(call.base());
    issued_before = FenceGuestWord(reader, FenceGuestAddress(device, kDeviceIssuedSequenceOffset));
  } catch (const std::exception& error) {
    Core()->error("Native fence probe input: {}", error.what());
    call.CallOriginal();
    return;
  }
  // Called before the bridge mutex is taken here, so the guest routine does not run under this
  // lock.
  call.CallOriginal();

  Bridge& bridge = BridgeInstance();
  BridgeLock lock(bridge);
  NativeFenceBridgeState& state = NativeFenceStateLocked(bridge);
  if (state.probe_disabled.contains(device)) return;
  try {
    const GuestReader reader(call.base());
    const std::uint32_t issued = FenceGuestWord(reader, FenceGuestAddress(device, kDeviceIssuedSequenceOffset));
    // Unsigned, so the check also holds across a wrap: 10 must become 12, and 0xFFFFFFFE must
    // become 0.
    if (issued != issued_before + 2) throw std::runtime_error("guest fence producer did not advance by two");
    NativeCompletionQueue& queue = EnsureDeviceCompletionQueueLocked(bridge, device);
    // Polled before the new marker is pushed, so the logged completion concerns earlier fences.
    const NativeFenceSequence completed = queue.Poll(false);
    SubmitSceneFrameLocked(bridge);
    // Pushed after the scene frame's submission, under the sequence the guest had issued before
    // its routine advanced the counter.
    queue.Push(issued_before, 0);
    const std::uint64_t calls = ++state.fence_producer_calls;
    // Logs calls 1 to 4, then 128, 256 and so on.
    if (calls <= 4 || calls % 128 == 0) {
      Core()->info(
          "Native fence probe: device={:#x}, submitted={}, completed_valid={}, completed={}, pending={}; guest "
          "counters unchanged",
          device, issued_before, completed.valid, completed.valid ? completed.sequence : 0, queue.Size());
    }
  } catch (const std::exception& error) {
    // One failure ends the probe for this device alone; its later calls still run the guest
    // routine and return at the check above.
    state.probe_disabled.insert(device);
    Core()->error("Native fence probe disabled for device {:#x}: {}", device, error.what());
  }
}

}  // namespace qel::native
