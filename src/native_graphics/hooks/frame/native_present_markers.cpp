/*
 * Answers three guest profiling routines from host GPU timers kept in a map by device address. The
 * begin marker opens a span under the device's producer sequence, the end marker closes it, the
 * query collects a result and turns its tick distances into a clamped float in f1, and the drop
 * erases the timer after the guest routine has run. The map and the factory are shared state, used
 * under the bridge gate and mutex, and a timer is made at a device's first marker. With the native
 * gate off, or for query and drop arguments not handled here, the guest path runs instead.
 */
#include "native_graphics/hooks/frame/native_present_markers.h"

#include <algorithm>
#include <atomic>
#include <bit>
#include <map>
#include <mutex>
#include <stdexcept>
#include <utility>

#include <spdlog/spdlog.h>

#include "kuv/byte_order.h"
#include "kuv/logging.h"
#include "native_graphics/bridge/guest_reader.h"
#include "native_graphics/bridge/guest_writes.h"
#include "native_graphics/hooks/override_boundary.h"
#include "native_graphics/hooks/override_count_log.h"
#include "native_graphics/hooks/override_install.h"
#include "native_graphics/native_bridge.h"
#include "native_graphics/native_bridge_gate_and_mutex.h"
#include "native_graphics/native_scene_backend.h"
#include "native_graphics/options/native_renderer_options.h"
#include "native_graphics/resources/native_gpu_timer.h"

namespace qel::native {
namespace {

constexpr std::uint64_t kSpansInFlight = 4;
constexpr std::uint32_t kMarkerSlots = 8;
constexpr std::uint32_t kNoResultBits = 0x7FFFFFFF;

GuestOverride g_marker{"present profiling marker", kProfilingMarkerAddress};
GuestOverride g_query{"present profiling query", kProfilingQueryAddress};
GuestOverride g_drop{"present profiling drop", kProfilingDropAddress};

// Under the bridge gate and mutex. Built after the bridge, so gone before.
struct PresentTimers {
  std::map<std::uint32_t, std::unique_ptr<NativeGpuTimer>> timers;
  NativePresentTimerFactory factory;
};
PresentTimers& Timers() {
  BridgeInstance();
  static PresentTimers timers;
  return timers;
}

// The drops the guest asked for, and those that found a timer to drop.
std::atomic<std::uint64_t> g_drop_calls{0};
std::atomic<std::uint64_t> g_timers_dropped{0};

void LogDrop(std::uint32_t device) {
  // fetch_add returns the old value, so the 1 makes the first drop count as call 1.
  const std::uint64_t calls = g_drop_calls.fetch_add(1, std::memory_order_relaxed) + 1;
  if (!OverrideCountSampled(calls)) return;
  kuv::GetLogger("core")->info("Native present timer drops: calls={} dropped={} device={:#x}", calls,
                               g_timers_dropped.load(), device);
}

bool NativePath() { return NativeGateEnabled(NativeGate::kHost); }

// Callers add in 64 bits, so a sum past the 32-bit guest address space is caught here instead of
// wrapping to a low address.
std::uint32_t Checked(std::uint64_t address) {
  if (address > 0xFFFFFFFFull) throw std::runtime_error("guest shader reference overflow");
  return static_cast<std::uint32_t>(address);
}

std::unique_ptr<NativeGpuTimer> DefaultTimer(Bridge& bridge) {
  NativeRenderBackend& backend = EnsureSceneBackendLocked(bridge);
  if (backend.Name() == "d3d12") {
    // The lambda asks for the recorder each time it is called and holds the bridge by reference,
    // so the bridge must outlive the timer; Timers() arranges that by touching the bridge first.
    const NativeRecorderSource source = [&bridge]() -> NativeBackendRecorder& { return SceneRecorderLocked(bridge); };
    return std::make_unique<NativeGpuTimer>(NativeGpuTimer::ConstructOnBackend(backend, source, kSpansInFlight));
  }
#ifdef _WIN32
  return std::make_unique<NativeGpuTimer>(
      NativeGpuTimer::ConstructOnContext(bridge.d3d11_device.get(), bridge.d3d11_context.get(), kSpansInFlight));
#else
  throw std::runtime_error("native present profiling needs the d3d12 scene backend here");
#endif
}

void MarkerBody(OverrideCall& call) {
  PPCContext& ctx = call.ctx();
  // Begin and end enter the same routine, so only the return address in the link register tells
  // them apart.
  const auto caller = static_cast<std::uint32_t>(ctx.lr);
  if (caller != kBeginMarkerReturn && caller != kEndMarkerReturn) {
    throw std::runtime_error("unknown native profiling marker caller");
  }
  const bool end = caller == kEndMarkerReturn;
  const GuestReader reader(call.base());
  const std::uint32_t device = ctx.r3.u32;
  // 0xFFFFB1AC plus the producer offset 0x4E54 is exactly 2^32, so from this address on the sum
  // below would wrap. The marker area offset is smaller and is covered by the same test.
  if (device >= 0xFFFFB1AC) throw std::runtime_error("guest shader reference overflow");
  const std::uint32_t sequence = ReadGuestU32(reader, device + kProducerSequenceOffset);
  const std::uint32_t area = ReadGuestU32(reader, device + kMarkerAreaOffset);
  // A span uses two neighbouring slots of the ring: sequence 15 begins in slot 7 and ends in slot
  // 16 % 8 = 0.
  const std::uint32_t slot = (sequence + (end ? 1u : 0u)) % kMarkerSlots;
  const std::uint32_t expected = Checked(std::uint64_t{area} + kMarkerSlotsOffset + 4 * slot);
  // r4 is the slot address the guest computed itself. Checking it before the timers are touched
  // proves that the sequence and area read above are the ones the guest works with.
  if (ctx.r4.u32 != expected) throw std::runtime_error("native profiling marker slot mismatch");
  Bridge& bridge = BridgeInstance();
  PresentTimers& timers = Timers();
  const BridgeGateAndMutex locks(bridge);
  // Indexing inserts a null entry for a new device. A factory that returns null has it erased
  // again; if the factory throws, the null stays, which the query treats as no timer and the next
  // marker tries to fill.
  std::unique_ptr<NativeGpuTimer>& timer = timers.timers[device];
  if (!timer) {
    timer = timers.factory ? timers.factory(bridge) : DefaultTimer(bridge);
    if (!timer) {
      timers.timers.erase(device);
      throw std::runtime_error("native present profiling timer unavailable");
    }
  }
  if (end) {
    timer->EndPresentProfiling(sequence);
  } else {
    timer->BeginPresentProfiling(sequence);
  }
}

void MarkerOverride(PPCContext& ctx, std::uint8_t* base) {
  if (!NativePath()) {
    CallGuestPath(g_marker, ctx, base);
    return;
  }
  RunGuestOverride(g_marker, ctx, base, &MarkerBody);
}

// These bits have a full exponent and a nonzero mantissa, so the float is a NaN and stays one when
// widened to the double in f1.
double NoResult() { return static_cast<double>(std::bit_cast<float>(kNoResultBits)); }

void QueryBody(OverrideCall& call) {
  PPCContext& ctx = call.ctx();
  // A failure before the consumer sequence moves leaves the query to the
  // guest routine, which sets f1 itself.
  ctx.f[1].f64 = NoResult();
  const GuestReader reader(call.base());
  const std::uint32_t device = ctx.r3.u32;
  Bridge& bridge = BridgeInstance();
  PresentTimers& timers = Timers();
  const BridgeGateAndMutex locks(bridge);
  const auto found = timers.timers.find(device);
  if (found == timers.timers.end() || !found->second) return;
  const NativeGpuSpanResult result = found->second->Collect(true);
  if (!result.present) return;
  if (device >= 0xFFFFB1B0) throw std::runtime_error("guest shader reference overflow");
  const std::uint32_t consumer_address = device + kConsumerSequenceOffset;
  const std::uint32_t consumer = ReadGuestU32(reader, consumer_address);
  // The span was opened with the 32-bit producer sequence, so the frame is cut to 32 bits before
  // it is compared with the sequence the guest expects next.
  if (static_cast<std::uint32_t>(result.frame) != consumer) {
    throw std::runtime_error("native profiling consumer sequence mismatch");
  }
  // The write target and both bounds are fetched before the consumer word changes. A failure in
  // any of them thus leaves the guest's sequence as it was.
  std::uint8_t* consumer_word = ResolveGuestWriteBytes(reader, consumer_address, 4, 4);
  const float upper = ReadGuestFloat(reader, kProfilingUpperBoundAddress);
  const float lower = ReadGuestFloat(reader, kProfilingLowerBoundAddress);
  call.MarkGuestVisible();
  // Advances by 2 because a span takes two marker slots. This comes before the checks below, so a
  // span with unusable ticks is still consumed and answers with the NaN already in f1.
  ExchangeGuestU32(consumer_word, consumer + 2);
  // Past these checks the span is longer than zero and its middle lies inside it, so the division
  // is defined and the share is between 0 and 1.
  if (!result.ordered || result.ticks_per_second == 0 || !result.has_middle || result.end_ticks <= result.begin_ticks ||
      result.middle_ticks < result.begin_ticks || result.middle_ticks > result.end_ticks) {
    return;
  }
  // The part of the span after its middle: begin 100, middle 400 and end 500 give 100 / 400 =
  // 0.25, which is then scaled by the upper bound.
  const double share = static_cast<double>(result.end_ticks - result.middle_ticks) /
                       static_cast<double>(result.end_ticks - result.begin_ticks);
  const float scaled = static_cast<float>(share) * upper;
  ctx.f[1].f64 = static_cast<double>(std::max(std::min(scaled, upper), lower));
}

void QueryOverride(PPCContext& ctx, std::uint8_t* base) {
  if (!NativePath() || ctx.r4.u32 != kPresentQueryKind) {
    CallGuestPath(g_query, ctx, base);
    return;
  }
  RunGuestOverride(g_query, ctx, base, &QueryBody);
}

void DropBody(OverrideCall& call) {
  const GuestReader reader(call.base());
  // The global holds the address of a word that in turn holds the device, hence two reads. The
  // device and the conditions below are sampled before the guest routine runs, so the decision
  // rests on the state that routine found.
  const std::uint32_t device = ReadGuestU32(reader, ReadGuestU32(reader, kCurrentDisplayDeviceGlobal));
  bool drop = device != 0;
  if (drop) {
    if (device >= 0xFFFFFFCC) throw std::runtime_error("guest shader reference overflow");
    drop = ReadGuestU32(reader, device + 0x34) != 0;
  }
  if (drop) {
    // 0xFFFFD600 + 0x2A00 is 2^32. The bound is a multiple of 256, so clearing the low byte does
    // not change the outcome.
    if ((device & 0xFFFFFF00u) >= 0xFFFFD600) throw std::runtime_error("guest shader reference overflow");
    drop = kuv::LoadBE64(reader.Bytes(device + 0x2A00, 8)) != 0;
  }
  call.CallOriginal();
  if (drop) {
    Bridge& bridge = BridgeInstance();
    const BridgeGateAndMutex locks(bridge);
    if (Timers().timers.erase(device) != 0) g_timers_dropped.fetch_add(1, std::memory_order_relaxed);
  }
  LogDrop(device);
}

void DropOverride(PPCContext& ctx, std::uint8_t* base) {
  const std::uint32_t r3 = ctx.r3.u32;
  const std::uint32_t r4 = ctx.r4.u32;
  if (!NativePath() || !(r3 == 0 || ((r3 == 16 || r3 == 17) && r4 == kPresentQueryKind))) {
    CallGuestPath(g_drop, ctx, base);
    return;
  }
  RunGuestOverride(g_drop, ctx, base, &DropBody);
}

}  // namespace

// Timers already made stay in place; the factory serves only devices that have none yet.
void SetNativePresentTimerFactoryForTest(NativePresentTimerFactory factory) {
  Bridge& bridge = BridgeInstance();
  const BridgeGateAndMutex locks(bridge);
  Timers().factory = std::move(factory);
}

bool NativePresentTimerExistsForTest(std::uint32_t device) {
  Bridge& bridge = BridgeInstance();
  const BridgeGateAndMutex locks(bridge);
  return Timers().timers.contains(device);
}

void ResetNativePresentMarkersForTest() {
  Bridge& bridge = BridgeInstance();
  const BridgeGateAndMutex locks(bridge);
  Timers().timers.clear();
  for (GuestOverride* site : {&g_marker, &g_query, &g_drop}) site->failures = 0;
}

bool InstallNativePresentMarkerOverrides() {
  // Each result is stored first, so a failed install does not short-circuit the ones after it.
  const bool marker = InstallGuestOverride(g_marker, &MarkerOverride);
  const bool query = InstallGuestOverride(g_query, &QueryOverride);
  const bool drop = InstallGuestOverride(g_drop, &DropOverride);
  return marker && query && drop;
}

}  // namespace qel::native
