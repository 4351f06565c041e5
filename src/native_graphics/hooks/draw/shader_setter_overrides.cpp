#include "native_graphics/hooks/draw/shader_setter_overrides.h"

#include <atomic>
#include <bit>
#include <exception>
#include <memory>

#include <spdlog/spdlog.h>

#include "kuv/logging.h"
#include "kuv/thread/thread_slot.h"
#include "native_graphics/bridge/guest_reader.h"
#include "native_graphics/hooks/draw/guest_word_pair_reader.h"
#include "native_graphics/hooks/draw/native_activation_device.h"
#include "native_graphics/hooks/draw/native_activation_steps.h"
#include "native_graphics/hooks/draw/native_material_activation.h"
#include "native_graphics/hooks/draw/native_queued_scene_group.h"
#include "native_graphics/hooks/override_install.h"
#include "native_graphics/hooks/resources/resource_hook_gates.h"
#include "native_graphics/materials/native_render_state_ownership.h"
#include "native_graphics/materials/native_static_group_tracker.h"
#include "native_graphics/native_bridge.h"
#include "native_graphics/native_bridge_gate_and_mutex.h"

namespace qel::native {
namespace {

// Device words the setters read as 64-bit pairs besides the window.
constexpr std::uint32_t kVertexStateMask = 0x0;
constexpr std::uint32_t kPixelStateMask = 0x8;
constexpr std::uint32_t kDirtyMask = 0x10;
constexpr std::uint32_t kDefaultFlags = 0x18;

GuestOverride g_vertex{"sub_821498C8", kGuestVertexShaderSetter};
GuestOverride g_pixel{"sub_82149608", kGuestPixelShaderSetter};

// What one native set works in, reused by every set on the thread so that
// a set allocates nothing once the lists have grown.
struct SetterScratch {
  NativeGuestUndoLog undo;
  NativePendingStatePublications publications;
  // The caller's context copied here only for a queue refill.
  PPCContext context{};
  NativeActivationPages pages;
  NativeActivationStateBlock state_block;
  bool in_use = false;
};

SetterScratch& ThisThreadScratch() {
  static kuv::thread::ThreadSlot<SetterScratch> slot;
  return slot.Get();
}

// The thread's scratch, or one of its own for a set the queue refill makes
// while another is running.
class ScratchLease final {
 public:
  ScratchLease() : thread_(ThisThreadScratch()) {
    if (thread_.in_use) {
      local_ = std::make_unique<SetterScratch>();
    } else {
      thread_.in_use = true;
    }
  }
  ~ScratchLease() {
    if (local_ == nullptr) thread_.in_use = false;
  }
  ScratchLease(const ScratchLease&) = delete;
  ScratchLease& operator=(const ScratchLease&) = delete;
  SetterScratch& get() { return local_ != nullptr ? *local_ : thread_; }

 private:
  SetterScratch& thread_;
  std::unique_ptr<SetterScratch> local_;
};

bool StaticGroupCaptureActive() {
  const NativeQueuedSceneGroup* group = CurrentQueuedSceneGroup();
  return group != nullptr && group->incompatible;
}

void LogRefillFallback(GuestOverride& site, const char* what) noexcept {
  const std::uint64_t count = site.failures.fetch_add(1, std::memory_order_relaxed) + 1;
  if (count > 10 && !std::has_single_bit(count)) return;
  try {
    kuv::GetLogger("core")->error(
        "override \"{}\" at {:08X} failed after its queue refill: {} (failure {}; the translated setter runs)",
        site.name, site.guest_address, what, count);
  } catch (...) {
  }
}

void RecordAfterSet(OverrideCall& call, std::uint32_t device, std::uint32_t shader, bool pixel) {
  try {
    RecordDeviceShaderBinding(device, shader, pixel);
  } catch (const std::exception& error) {
    NoteOverrideFailureAfterGuestRoutine(call.site(), error.what());
  }
}

void SetShader(OverrideCall& call, bool pixel) {
  const std::uint32_t device = call.ctx().r3.u32;
  const std::uint32_t shader = call.ctx().r4.u32;
  try {
    if (NativeMaterialActivationEnabled() && !StaticGroupCaptureActive()) {
      RunNativeShaderSetter(call, pixel);
    } else {
      MarkCurrentGroupBoundary(kBoundaryShaderBinding);
      call.CallOriginal();
    }
  } catch (const std::exception& error) {
    // Nothing of the native set stands: the guest's setter makes it.
    if (!HandleOverrideFailure(call, error.what())) return;
    call.CallOriginal();
  }
  RecordAfterSet(call, device, shader, pixel);
}

void sub_821498C8(PPCContext& ctx, std::uint8_t* base) {
  RunGuestOverride(g_vertex, ctx, base, [](OverrideCall& call) { SetShader(call, false); });
}

void sub_82149608(PPCContext& ctx, std::uint8_t* base) {
  RunGuestOverride(g_pixel, ctx, base, [](OverrideCall& call) { SetShader(call, true); });
}

}  // namespace

void RunNativeShaderSetter(OverrideCall& call, bool pixel) {
  PPCContext& ctx = call.ctx();
  const std::uint32_t device = ctx.r3.u32;
  const GuestReader reader(call.base());
  ScratchLease lease;
  SetterScratch& scratch = lease.get();
  scratch.undo.Clear();
  scratch.publications.Clear();
  const NativeActivationDevice block(reader, device, &scratch.undo, nullptr, &scratch.pages);
  if (!block.windowed()) {
    // A block that passes 2^32 has no validated window: the 64-bit words
    // the set stores are read here first, as the guest reads them.
    const GuestWordPairReader words(reader, device);
    words.Read(kDirtyMask);
    words.Read(pixel ? kPixelStateMask : kVertexStateMask);
    words.Read(kDefaultFlags);
  }
  NativeActivationContext registers(ctx, ctx.r1.u32, scratch.context);
  NativeActivationSteps record{registers.regs,       registers,          call.base(), reader, block,
                               scratch.publications, scratch.state_block};
  try {
    ApplyNativeShaderDefaults(record, ctx.r4.u32, pixel ? 1 : 0);
  } catch (const std::exception& error) {
    scratch.undo.Rollback();
    if (!block.guest_ran()) throw;
    // The refill's effects stand; the guest's setter finds room in the
    // queue and makes the whole set itself.
    call.MarkGuestVisible();
    LogRefillFallback(call.site(), error.what());
    call.CallOriginal();
    return;
  }
  scratch.undo.Clear();
  call.MarkGuestVisible();
}

void RecordDeviceShaderBinding(std::uint32_t device, std::uint32_t shader, bool pixel) {
  if (!ShaderBridgeGateOpen()) return;
  Bridge& bridge = BridgeInstance();
  const BridgeGateAndMutex locks(bridge);
  PublishNativeShaderBinding(bridge.render_state->shader_pairs, device, pixel ? 1 : 0, shader);
}

bool InstallShaderSetterOverrides() {
  int installed = 0;
  installed += InstallGuestOverride(g_vertex, &sub_821498C8) ? 1 : 0;
  installed += InstallGuestOverride(g_pixel, &sub_82149608) ? 1 : 0;
  kuv::GetLogger("core")->info("Native shader setters: installed={} of 2", installed);
  return installed == 2;
}

}  // namespace qel::native
