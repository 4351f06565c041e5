/*
 * Stands in for the guest's list walk, optionally counting the objects first, then walking in host
 * code or calling the original. The override boundary runs MapEffectListBody, which picks the loop
 * from an option and the thread's frame flag. The host walk reads the first object and finds its
 * stack word and dispatch entry before it marks the call guest visible, since guest memory changes
 * from there on. Guest registers live in a copy during the walk and reach the caller's context
 * only at the end.
 */
#include "native_graphics/hooks/effects/map_effect_list_override.h"

#include <atomic>
#include <bit>
#include <cstddef>
#include <cstring>
#include <exception>
#include <stdexcept>
#include <unordered_set>

#include <spdlog/spdlog.h>

#include "kuv/byte_order.h"
#include "kuv/logging.h"
#include "kuv/runtime/function_table.h"
#include "kuv/thread/thread_slot.h"
#include "native_graphics/bridge/guest_address_math.h"
#include "native_graphics/bridge/guest_reader.h"
#include "native_graphics/bridge/guest_writes.h"
#include "native_graphics/bridge/hook_timing/hook_timing.h"
#include "native_graphics/hooks/effects/map_effect_census.h"
#include "native_graphics/hooks/frame/native_frame_flags.h"
#include "native_graphics/hooks/override_boundary.h"
#include "native_graphics/hooks/override_count_log.h"
#include "native_graphics/hooks/override_install.h"
#include "native_graphics/hooks/scene/bucket_dispatch.h"
#include "native_graphics/options/native_renderer_options.h"

namespace qel::native {
namespace {

constexpr const char* kName = "sub_820B35A0";
constexpr int kPhaseRenderList = 77;
// The register record the walk hands back: all but its reserved tail.
constexpr std::size_t kCopiedContextBytes = offsetof(PPCContext, reserved_tail);

GuestOverride g_map_effect_list{kName, kGuestMapEffectListWalkAddress};

spdlog::logger* CoreLogger() {
  static const kuv::LogCategoryId category = kuv::RegisterLogCategory("core");
  return kuv::GetLoggerRaw(category);
}

// The nodes of the running walk; kept per thread so that a walk allocates
// only when its list is longer than any before it on the thread.
std::unordered_set<std::uint32_t>& SeenNodes() {
  static kuv::thread::ThreadSlot<std::unordered_set<std::uint32_t>> seen;
  return seen.Get();
}

void NoteEndedWalk(std::uint32_t list, std::uint64_t dispatched, const char* why) {
  // fetch_add returns the old value, so adding one gives this walk its own number for the sampling
  // test.
  const std::uint64_t n = MapEffectWalkCounters().ended.fetch_add(1, std::memory_order_relaxed) + 1;
  if (!OverrideCountSampled(n)) return;
  if (spdlog::logger* logger = CoreLogger()) {
    logger->log(spdlog::source_loc{"src/native_graphics/hooks/effects/map_effect_list_override.cpp", __LINE__, kName},
                spdlog::level::warn, "Native map-effect walk ended list={:#x} after {} objects: {} (ended={})", list,
                dispatched, why, n);
  }
}

// Which loop walked: the first walks and every power of two, so that a run
// shows whether the host loop or the guest's walked its lists.
void NoteWalk(std::atomic<std::uint64_t>& walks) {
  walks.fetch_add(1, std::memory_order_relaxed);
  const NativeMapEffectWalkCounters& counters = MapEffectWalkCounters();
  const std::uint64_t native = counters.native_walks.load(std::memory_order_relaxed);
  const std::uint64_t guest = counters.guest_walks.load(std::memory_order_relaxed);
  // Tests the sum of both loops, not either one: three native walks and one guest walk make 4,
  // which logs, while a total of 5, 6 or 7 stays quiet.
  if (!std::has_single_bit(native + guest)) return;
  if (spdlog::logger* logger = CoreLogger()) {
    logger->info("Native map-effect walks: native_walks={} guest_walks={} dispatched={} ended={}", native, guest,
                 counters.dispatched.load(std::memory_order_relaxed),
                 counters.ended.load(std::memory_order_relaxed));
  }
}

// The registers the guest loop leaves: its stack frame popped, r11 0,
// condition field 6 "equal".
void LeaveAsTheGuestLoop(PPCContext& ctx, PPCContext& copy) {
  // These registers come from the untouched `ctx`, because the copy holds the walk's own frame and
  // the dispatch return address. The others stay as the last dispatch left them. The copy must be
  // patched before it is copied over `ctx`, or the caller's values would be lost.
  copy.r1 = ctx.r1;
  copy.r29 = ctx.r29;
  copy.r30 = ctx.r30;
  copy.r31 = ctx.r31;
  copy.lr = ctx.lr;
  copy.r11.u64 = 0;
  copy.cr6 = {0, 0, 1, copy.xer.so};
  std::memcpy(static_cast<void*>(&ctx), &copy, kCopiedContextBytes);
}

void MapEffectListBody(OverrideCall& call) {
  HookTiming timing(kPhaseRenderList);
  PPCContext& ctx = call.ctx();
  // Runs ahead of either loop, so the tally sees the list before a dispatch can change it.
  if (FLAGS_qel_native_map_effect_census_storage_()) {
    try {
      const GuestReader reader(call.base());
      RecordNativeMapEffectCensus(ProcessMapEffectCensus(), reader, ctx.r4.u32,
                                  NativeRenderHelperFrameNumber().load(std::memory_order_relaxed));
    } catch (const std::exception& error) {
      // A base that is not the runtime's: no census, the walk goes on.
      const std::lock_guard lock(ProcessMapEffectCensus().mutex);
      // Shares the counter that RecordNativeMapEffectCensus uses, so eight failures from both
      // places together are logged. Any lock that function held was released as the exception left
      // it, so taking the mutex again here cannot deadlock.
      if (ProcessMapEffectCensus().failures++ < 8) {
        if (spdlog::logger* logger = CoreLogger()) {
          logger->error("Native map-effect census: walk failed list={:#x}: {}", ctx.r4.u32, error.what());
        }
      }
    }
  }
  if (FLAGS_qel_native_map_effect_list_storage_() && ThisThreadFrameFlags().native_frame) {
    WalkMapEffectListNatively(ctx, call.base(), &call);
    // Counted after the walk, so one that throws is not counted as native; one that ended early
    // is. `dispatched` covers this loop alone, as the guest's loop does not add to it.
    NoteWalk(MapEffectWalkCounters().native_walks);
    return;
  }
  NoteWalk(MapEffectWalkCounters().guest_walks);
  call.CallOriginal();
}

}  // namespace

std::uint64_t WalkMapEffectListNatively(PPCContext& ctx, std::uint8_t* base, OverrideCall* call) {
  const GuestReader reader(base);
  const std::uint32_t list = ctx.r4.u32;
  std::uint32_t node = ReadGuestU32(reader, list);
  const std::uint32_t end = ReadGuestU32(reader, GuestOffset(list, 0xC));
  // The stack frame is checked before anything is written.
  const std::uint32_t frame = ctx.r1.u32 - kMapEffectWalkFrame;
  // Finds the host pointer for the new frame's first word without storing to it: r1 0x70001000
  // gives 0x70000F90.
  std::uint8_t* back_chain = ResolveGuestWriteBytes(reader, frame, 4, 4);

  std::unordered_set<std::uint32_t>& seen = SeenNodes();
  // Cleared at the start as well as the end, because a walk left by an exception keeps its nodes
  // in the set.
  seen.clear();
  PPCFunc* dispatch = nullptr;
  // The dispatches work on this copy, so an exception from one leaves `ctx` with the caller's
  // registers.
  alignas(64) PPCContext copy = ctx;
  std::uint64_t dispatched = 0;
  // Admits a node and reads its object. Exactly 0x100000 distinct nodes pass and the next throws.
  // In a loop A, B, A, both nodes are dispatched once and the second A throws.
  const auto next_object = [&](std::uint32_t at) {
    if (seen.size() == kNativeMapEffectWalkLimit) throw std::runtime_error("native map-effect list does not terminate");
    if (!seen.insert(at).second) throw std::runtime_error("native map-effect list revisits a node");
    return ReadGuestU32(reader, GuestOffset(at, 0x8));
  };
  // The first object is read ahead so that a bad first node throws while nothing has been stored.
  // An empty list skips this and the dispatch lookup, yet still stores the back chain and leaves
  // the registers as a finished loop would.
  std::uint32_t object = node != end ? next_object(node) : 0;
  if (node != end) {
    // Looked up once, so all objects of a walk go through the same function.
    dispatch = kuv::runtime::ResolveIndirectFunction(kGuestBucketInsertAddress);
    if (dispatch == nullptr) throw std::runtime_error("native map-effect walk has no dispatch");
  }
  if (call != nullptr) call->MarkGuestVisible();
  // Links the new frame to the caller's by storing the old r1 at its base, before the copy's r1
  // moves down to it.
  ExchangeGuestU32(back_chain, ctx.r1.u32);
  copy.r1.u64 = frame;
  while (node != end) {
    // Set anew for each object because the dispatch may overwrite its argument registers and lr.
    // The second argument comes from `ctx`, whose r5 no dispatch touches.
    copy.r3.u64 = object;
    copy.r4.u64 = ctx.r5.u32;
    copy.lr = kMapEffectDispatchReturn;
    dispatch(copy, base);
    ++dispatched;
    MapEffectWalkCounters().dispatched.fetch_add(1, std::memory_order_relaxed);
    try {
      // The link is read after the dispatch, so a change the object made to its own node is seen.
      // Objects already dispatched cannot be taken back, so a bad link ends the walk with a normal
      // register exit. The dispatch itself stands outside the try, and its exceptions go to the
      // caller.
      node = ReadGuestU32(reader, node);
      if (node != end) object = next_object(node);
    } catch (const std::exception& error) {
      NoteEndedWalk(list, dispatched, error.what());
      break;
    }
  }
  seen.clear();
  LeaveAsTheGuestLoop(ctx, copy);
  return dispatched;
}

void sub_820B35A0(PPCContext& ctx, std::uint8_t* base) { RunGuestOverride(g_map_effect_list, ctx, base, &MapEffectListBody); }

bool InstallMapEffectListOverride() { return InstallGuestOverride(g_map_effect_list, &sub_820B35A0); }

NativeMapEffectWalkCounters& MapEffectWalkCounters() {
  static NativeMapEffectWalkCounters counters;
  return counters;
}

void ResetMapEffectListOverrideForTest() {
  NativeMapEffectWalkCounters& counters = MapEffectWalkCounters();
  // The per-thread node sets need no reset, since each walk clears its own first.
  counters.native_walks = 0;
  counters.guest_walks = 0;
  counters.dispatched = 0;
  counters.ended = 0;
  g_map_effect_list.failures = 0;
}

}  // namespace qel::native
