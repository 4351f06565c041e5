#include "native_graphics/hooks/draw/native_material_activation.h"

#include <atomic>
#include <memory>
#include <stdexcept>

#include <spdlog/spdlog.h>

#include "kuv/logging.h"
#include "kuv/runtime/function_table.h"
#include "kuv/thread/thread_slot.h"
#include "native_graphics/bridge/guest_read_window.h"
#include "native_graphics/bridge/guest_writes.h"
#include "native_graphics/hooks/draw/native_activation_steps.h"
#include "native_graphics/options/native_renderer_options.h"

namespace qel::native {
namespace {

struct ThreadOperations {
  NativeMaterialOperations list;
  NativeGuestUndoLog undo;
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
      local_ = std::make_unique<Local>();
    } else {
      thread_.in_use = true;
    }
  }
  ~OperationsLease() {
    if (!nested_) thread_.in_use = false;
  }
  OperationsLease(const OperationsLease&) = delete;
  OperationsLease& operator=(const OperationsLease&) = delete;

  NativeMaterialOperations& list() { return nested_ ? local_->list : thread_.list; }
  NativeGuestUndoLog& undo() { return nested_ ? local_->undo : thread_.undo; }

 private:
  struct Local {
    NativeMaterialOperations list;
    NativeGuestUndoLog undo;
  };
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

void RunActivationGuestRoutine(const NativeActivationRecord& record, PPCContext& ctx, std::uint32_t address) {
  RunActivationGuestRoutine(ctx, record.base, address);
  record.device.Invalidate();
}

void ApplyNativeShaderDefaults(NativeActivationRecord& record, std::uint32_t shader, std::uint32_t stage) {
  record.ctx.r3.u64 = record.device.device();
  record.ctx.r4.u64 = shader;
  record.ctx.lr = stage == 0 ? 0x821B8E70 : 0x821B8E84;
  record.device.SetU32(record.device.At(kNativeDeviceShaderOffset + 4ull * stage), shader);
}

void ActivateNativeMaterial(const PPCContext& ctx, std::uint8_t* base, std::uint32_t material, std::uint32_t device,
                            bool apply_state) {
  const GuestReader reader(base);
  OperationsLease lease;
  NativeMaterialOperations& list = lease.list();
  NativeGuestUndoLog& undo = lease.undo();
  undo.Clear();
  const NativeActivationDevice device_block(reader, device, &undo);
  const GuestReadWindow<GuestReader> material_window(reader, material, kNativeMaterialRecordSize);
  ReadNativeMaterialOperations(device_block, material_window, material, list);

  PPCContext activation = ctx;
  const std::uint32_t caller_stack = activation.r1.u32;
  if (caller_stack < kNativeActivationFrameSize) throw std::runtime_error("native activation stack");
  const std::uint32_t stack = caller_stack - kNativeActivationFrameSize;
  // Validated before the first store: the frame's back chain.
  device_block.WriteBytes(stack, 4);
  activation.r1.u64 = stack;

  try {
    device_block.SetGuestU32(stack, caller_stack);
    NativeActivationRecord record{activation, base, reader, device_block};
    ApplyNativeShaderDefaults(record, list.vertexShader, 0);
    ApplyNativeShaderDefaults(record, list.pixelShader, 1);
    for (const NativeConstantUpload& upload : list.constantUploads) RunNativeConstantUpload(record, upload);
    for (const NativeTextureOperation& operation : list.textureOperations) {
      RunNativeTextureOperation(record, operation);
    }
    if (apply_state) {
      for (const NativeStateOperation& operation : list.stateOperations) RunNativeStateOperation(record, operation);
    }
  } catch (...) {
    // The caller runs the translated activation next; it must find the
    // words as they were.
    undo.Rollback();
    throw;
  }
  undo.Clear();

  const std::uint64_t count = g_activations.fetch_add(1, std::memory_order_relaxed) + 1;
  if (count < 5 || count % 100000 == 0) {
    kuv::GetLogger("core")->info(
        "Native material activation: count={} (native traversal/shaders/constants/samplers/state; aliased uploads, "
        "texture retirement and scissor callbacks retained)",
        count);
  }
}

std::uint64_t NativeMaterialActivationCount() { return g_activations.load(std::memory_order_relaxed); }

void ResetNativeActivationAuditsForTest() {
  ResetNativeConstantAuditForTest();
  ResetNativeStateOracleForTest();
}

}  // namespace qel::native
