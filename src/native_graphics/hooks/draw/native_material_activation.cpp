/*
 * Applies a material's shaders, constants, textures and, on request, render state to the guest
 * device block from host code. ActivateNativeMaterial leases the thread's buffers, takes a kept
 * operation list or reads a new one, then runs the steps in a fixed order with an undo log behind
 * the device writes. A step that throws causes a rollback and the exception passes on;
 * PublishNativeStateOperations runs only once all steps have succeeded. Steps that call guest code
 * go through RunActivationGuestRoutine, which works on a private register context and drops cached
 * device state afterwards.
 */
#include "native_graphics/hooks/draw/native_material_activation.h"

#include <atomic>
#include <memory>
#include <mutex>
#include <stdexcept>

#include <spdlog/spdlog.h>

#include "kuv/logging.h"
#include "kuv/runtime/function_table.h"
#include "kuv/thread/thread_slot.h"
#include "native_graphics/bridge/guest_range_cache.h"
#include "native_graphics/bridge/guest_read_window.h"
#include "native_graphics/bridge/guest_writes.h"
#include "native_graphics/hooks/draw/native_activation_plan.h"
#include "native_graphics/bridge/hook_timing/timed_bridge_locks.h"
#include "native_graphics/hooks/draw/native_activation_steps.h"
#include "native_graphics/materials/native_render_state_ownership.h"
#include "native_graphics/native_bridge.h"
#include "native_graphics/options/native_renderer_options.h"

namespace qel::native {
namespace {

// Buffers reused by successive activations on one thread. What an earlier activation left in them
// is still there, so ActivateNativeMaterial clears the undo log, publications and state block
// before use.
struct ThreadOperations {
  // The outer activation's list, kept for the next activation.
  NativeActivationPlan plan;
  NativeGuestUndoLog undo;
  NativePendingStatePublications publications;
  PPCContext context{};
  // The device windows of this thread's activations.
  GuestRangeCache ranges;
  NativeActivationPages pages;
  NativeActivationStateBlock state_block;
  // True while an outer activation owns these buffers; a lease taken meanwhile is a nested one.
  bool in_use = false;
};

ThreadOperations& ThisThreadOperations() {
  static kuv::thread::ThreadSlot<ThreadOperations> slot;
  return slot.Get();
}

std::atomic<std::uint64_t> g_activations{0};

// Restores the thread list's flag on every exit.
class OperationsLease final {
 public:
  OperationsLease() : thread_(ThisThreadOperations()), nested_(thread_.in_use) {
    if (nested_) {
      // The outer activation is still using its list, undo log and context, so a nested one gets
      // its own set on the heap.
      local_ = std::make_unique<Local>();
    } else {
      thread_.in_use = true;
    }
  }
  ~OperationsLease() {
    // Only the outer lease clears the flag; if a nested one did, the next activation would take
    // buffers still in use.
    if (!nested_) thread_.in_use = false;
  }
  OperationsLease(const OperationsLease&) = delete;
  OperationsLease& operator=(const OperationsLease&) = delete;

  // Null for a nested activation: it must not replace the outer one's list.
  NativeActivationPlan* plan() { return nested_ ? nullptr : &thread_.plan; }
  NativeActivationRecord& list() { return nested_ ? local_->list : thread_.plan.list(); }
  NativeGuestUndoLog& undo() { return nested_ ? local_->undo : thread_.undo; }
  NativePendingStatePublications& publications() { return nested_ ? local_->publications : thread_.publications; }
  PPCContext& context() { return nested_ ? local_->context : thread_.context; }
  NativeActivationStateBlock& state_block() { return nested_ ? local_->state_block : thread_.state_block; }
  // Shared with a nested activation: each use is complete before the next.
  GuestRangeCache& ranges() { return thread_.ranges; }
  NativeActivationPages& pages() { return thread_.pages; }

 private:
  struct Local {
    NativeActivationRecord list;
    NativeGuestUndoLog undo;
    NativePendingStatePublications publications;
    PPCContext context{};
    NativeActivationStateBlock state_block;
  };
  // Declared before nested_ because members are initialised in this order: nested_ reads in_use
  // through thread_, before the constructor body sets it.
  ThreadOperations& thread_;
  bool nested_;
  std::unique_ptr<Local> local_;
};

}  // namespace

bool NativeMaterialActivationEnabled() {
  return (FLAGS_qel_native_shader_bridge_storage_() || NativeGateEnabled(NativeGate::kShaderBridge)) &&
         (FLAGS_qel_native_material_activation_storage_() || NativeGateEnabled(NativeGate::kMaterialActivation));
}

void RunActivationGuestRoutine(PPCContext& ctx, std::uint8_t* base, std::uint32_t address) {
  ctx.indirect_call_target = address;
  kuv::runtime::ResolveIndirectFunction(address)(ctx, base);
}

// The first call copies the caller's whole context, replacing whatever the storage held. Later
// calls refresh only the registers the native steps track, so all others carry over from the
// previous guest routine.
PPCContext& NativeActivationContext::Materialize() {
  if (!made_) {
    storage_ = caller_;
    made_ = true;
  }
  storage_.r1 = regs.r1;
  storage_.r3 = regs.r3;
  storage_.r4 = regs.r4;
  storage_.r5 = regs.r5;
  storage_.r6 = regs.r6;
  storage_.r7 = regs.r7;
  storage_.lr = regs.lr;
  storage_.ctr = regs.ctr;
  return storage_;
}

// Must mirror the register list in Materialize: a register missing here would lose the guest
// routine's result at the next Materialize.
void NativeActivationContext::TakeBack() {
  regs.r1 = storage_.r1;
  regs.r3 = storage_.r3;
  regs.r4 = storage_.r4;
  regs.r5 = storage_.r5;
  regs.r6 = storage_.r6;
  regs.r7 = storage_.r7;
  regs.lr = storage_.lr;
  regs.ctr = storage_.ctr;
}

void RunActivationGuestRoutine(const NativeActivationSteps& record, NativeActivationRegisters& regs,
                               std::uint32_t address) {
  // Only the record's own registers are ever passed here.
  (void)regs;
  RunActivationGuestRoutine(record.context.Materialize(), record.base, address);
  record.context.TakeBack();
  // The guest routine may have written the device block directly, so neither the cached windows
  // nor the remembered state words can be relied on after it.
  record.device.Invalidate();
  record.state_block.Forget();
}

void ActivateNativeMaterial(const PPCContext& ctx, std::uint8_t* base, std::uint32_t material, std::uint32_t device,
                            bool apply_state) {
  const GuestReader reader(base);
  OperationsLease lease;
  NativeGuestUndoLog& undo = lease.undo();
  // Both are cleared up front because an activation that threw earlier can have left publications
  // behind.
  undo.Clear();
  NativePendingStatePublications& publications = lease.publications();
  publications.Clear();
  const NativeActivationDevice device_block(reader, device, &undo, &lease.ranges(), &lease.pages());
  NativeActivationPlan* plan = lease.plan();
  // A nested activation has no plan, so it reads its list afresh each time.
  const NativeActivationRecord* kept = plan != nullptr ? plan->Find(reader, material, device_block) : nullptr;
  if (kept == nullptr) {
    const GuestReadWindow<GuestReader> material_window(reader, material, kNativeMaterialRecordSize);
    NativeActivationInputs* inputs = plan != nullptr ? &plan->Start() : nullptr;
    // Noting starts before the list is read and stops before the steps run, so the plan's inputs
    // are the reads that shaped the list and not those of the steps.
    device_block.NoteReads(inputs);
    ReadNativeActivationRecord(material_window, material, device_block, lease.list());
    if (plan != nullptr) {
      try {
        device_block.ReadNoted(material, kNativeMaterialRecordSize, true);
      } catch (const std::exception&) {
        // The window allowed the record; its page as a whole need not.
        inputs->Refuse();
      }
      device_block.NoteReads(nullptr);
      plan->Keep(material, device_block);
    }
  }
  const NativeActivationRecord& list = kept != nullptr ? *kept : lease.list();

  const std::uint32_t caller_stack = ctx.r1.u32;
  // Without this test the unsigned subtraction would wrap: a stack pointer of 100 would give a
  // frame at 0xFFFFFFD4.
  if (caller_stack < kNativeActivationFrameSize) throw std::runtime_error("native activation stack");
  const std::uint32_t stack = caller_stack - kNativeActivationFrameSize;
  // Validated before the first store: the frame's back chain.
  device_block.OpenStack(stack);
  NativeActivationContext activation(ctx, stack, lease.context());
  NativeActivationStateBlock& state_block = lease.state_block();
  state_block.Forget();

  try {
    // The first guest store, placed inside the try so that a later failure reaches the rollback
    // with it.
    device_block.SetStackU32(stack, 0, caller_stack);
    NativeActivationSteps record{activation.regs, activation, base, reader, device_block, publications, state_block};
    // The last argument tells the stages apart: 0 for the vertex shader, 1 for the pixel shader.
    ApplyNativeShaderDefaults(record, list.vertex_shader, 0);
    ApplyNativeShaderDefaults(record, list.pixel_shader, 1);
    for (const NativeActivationConstantRange& upload : list.constants) RunNativeConstantUpload(record, upload);
    for (const NativeActivationTexture& operation : list.textures) {
      RunNativeTextureOperation(record, operation);
    }
    if (apply_state) {
      for (const NativeActivationStateSetter& operation : list.state_setters) RunNativeStateOperation(record, operation);
    }
  } catch (...) {
    // The caller runs the translated activation next; it must find the
    // words as they were.
    undo.Rollback();
    throw;
  }
  // From here the device writes stand: the log is emptied, and publishing happens outside the try.
  undo.Clear();
  PublishNativeStateOperations(
      NativeActivationSteps{activation.regs, activation, base, reader, device_block, publications, state_block});

  const std::uint64_t count = g_activations.fetch_add(1, std::memory_order_relaxed) + 1;
  // Logs activations 1 to 4, then one in each 100000.
  if (count < 5 || count % 100000 == 0) {
    kuv::GetLogger("core")->info(
        "Native material activation: count={} (native traversal/shaders/constants/samplers/state; aliased uploads, "
        "texture retirement and scissor callbacks retained)",
        count);
  }
}

void ForgetPublishedNativeShaderPair(std::uint32_t device) {
  Bridge& bridge = BridgeInstance();
  // The helper has already locked the mutex, so the guard adopts it and only does the unlocking;
  // locking again here would deadlock or be undefined.
  LockBridgeMutexTimed(bridge.mutex);
  std::lock_guard lock(bridge.mutex, std::adopt_lock);
  bridge.render_state->shader_pairs.erase(device);
}

std::uint64_t NativeMaterialActivationCountForTest() { return g_activations.load(std::memory_order_relaxed); }

void ResetNativeActivationAuditsForTest() {
  ResetNativeConstantAuditForTest();
  ResetNativeStateOracleForTest();
}

}  // namespace qel::native
