#pragma once

// What the steps of one native material activation share.

#include <array>
#include <cstdint>
#include <span>

#include "kuv/ppc/ppc_context.h"
#include "native_graphics/hooks/draw/native_activation_device.h"
#include "native_graphics/hooks/draw/native_material_operations.h"
#include "native_graphics/hooks/draw/native_material_render_state.h"

namespace qel::native {

// The render-state words the state operations leave for the native
// renderer, published once when the whole activation has succeeded: each
// producer in the order of its last operation, and the blend factor.
class NativePendingStatePublications final {
 public:
  void Clear() {
    count_ = 0;
    blend_factor_ = false;
    shaders_ = 0;
  }
  void Add(std::uint32_t offset, std::uint32_t producer);
  // The shader the activation set on `stage` (0 vertex, 1 pixel), recorded
  // in the device's published shader pair with the other publications.
  void AddShader(std::uint32_t stage, std::uint32_t shader) {
    shader_[stage & 1] = shader;
    shaders_ |= 1u << (stage & 1);
  }
  bool shader_set(std::uint32_t stage) const { return (shaders_ >> (stage & 1)) & 1; }
  std::uint32_t shader(std::uint32_t stage) const { return shader_[stage & 1]; }
  bool any() const { return count_ != 0 || blend_factor_ || shaders_ != 0; }
  std::span<const std::uint32_t> producers() const { return {producers_.data(), count_}; }
  bool blend_factor() const { return blend_factor_; }
  std::uint32_t blend_producer() const { return blend_producer_; }

 private:
  // One per state offset of the setter table at most.
  std::array<std::uint32_t, 40> producers_{};
  std::size_t count_ = 0;
  bool blend_factor_ = false;
  std::uint32_t blend_producer_ = 0;
  std::array<std::uint32_t, 2> shader_{};
  std::uint32_t shaders_ = 0;
};

// The registers the activation's steps set up for the guest routines they
// may call. The private copy of the caller's context (2.7 KB) is made only
// when a guest routine runs: most activations call none.
struct NativeActivationRegisters {
  PPCRegister r1;
  PPCRegister r3;
  PPCRegister r4;
  PPCRegister r5;
  PPCRegister r6;
  PPCRegister r7;
  std::uint64_t lr = 0;
  std::uint64_t ctr = 0;
};

class NativeActivationContext final {
 public:
  // `storage` holds the private copy once one is made.
  NativeActivationContext(const PPCContext& caller, std::uint32_t stack, PPCContext& storage)
      : caller_(caller), storage_(storage) {
    regs.r1.u64 = stack;
  }
  NativeActivationRegisters regs;
  // The private context with the registers applied, copied from the
  // caller's on first use.
  PPCContext& Materialize();
  // After a guest routine ran on the private context: its registers.
  void TakeBack();

 private:
  const PPCContext& caller_;
  PPCContext& storage_;
  bool made_ = false;
};

// The device's decoded render state across one activation's state
// operations: read when the first one needs it, kept up to date with their
// own writes, read again after any guest routine.
struct NativeActivationStateBlock {
  NativeMaterialState state;
  // Whether `state` holds the device's words.
  bool loaded = false;
  bool scale_checked = false;
  void Forget() {
    loaded = false;
    scale_checked = false;
  }
};

struct NativeActivationSteps {
  // The registers of the caller's context, the activation's frame pushed.
  NativeActivationRegisters& ctx;
  NativeActivationContext& context;
  std::uint8_t* base;
  const GuestReader& reader;
  const NativeActivationDevice& device;
  NativePendingStatePublications& publications;
  NativeActivationStateBlock& state_block;
};

// Publishes what the activation's state operations left (one bridge lock).
void PublishNativeStateOperations(const NativeActivationSteps& record);

// Runs the guest routine at `address` (through the function table, so an
// override standing there runs) on `ctx`.
void RunActivationGuestRoutine(PPCContext& ctx, std::uint8_t* base, std::uint32_t address);
// The same for the activation's steps on the private context with `regs`
// (the record's registers) applied; they take the routine's registers back.
// The device's page cache starts over.
void RunActivationGuestRoutine(const NativeActivationSteps& record, NativeActivationRegisters& regs,
                               std::uint32_t address);

// The guest shader setter of `stage` (0 vertex, 1 pixel) done natively
// (native_shader_setter.cpp): the call registers, the stage slot, the
// replaced shader's retirement, the pending bits and the shader's constant
// defaults, parsed whole before the first store; the binding goes to the
// activation's publications. Throws the setter's texts.
inline constexpr std::uint32_t kNativeDevicePixelShaderOffset = 0x3080;
inline constexpr std::uint32_t kNativeDeviceVertexShaderSlotOffset = 0x3084;
inline constexpr std::uint32_t kGuestVertexShaderSetter = 0x821498C8;
inline constexpr std::uint32_t kGuestPixelShaderSetter = 0x82149608;
void ApplyNativeShaderDefaults(NativeActivationSteps& record, std::uint32_t shader, std::uint32_t stage);

// The pixel setter's two stores of the pending word read as `pending`: bit
// 52 alone first, then bits 52 and 49. A reader between them sees the
// pixel stage pending before its constants are.
inline constexpr std::array<std::uint64_t, 2> NativePixelPendingStores(std::uint64_t pending) {
  return {pending | 0x0010000000000000ull, pending | 0x0012000000000000ull};
}

// The device's retirement of a resource `old` that left a slot: stamped
// with the device's retirement stamp, left alone when the device's filter
// does not name its class, else queued (the queue refilled through the
// guest on the activation's context lowered by the row's frame, the
// static-group boundary counted first). Every store is logged.
struct NativeRetirementRow;
void RetireNativeActivationResource(NativeActivationSteps& record, std::uint32_t old, const NativeRetirementRow& row);

void RunNativeConstantUpload(NativeActivationSteps& record, const NativeActivationConstantRange& upload);
void RunNativeTextureOperation(NativeActivationSteps& record, const NativeActivationTexture& operation);
void RunNativeStateOperation(NativeActivationSteps& record, const NativeActivationStateSetter& operation);

// The u64 dirty mask of a constant upload: bits 63 - g for the register
// groups g = register / 4 it touches.
std::uint64_t NativeConstantDirtyMask(std::uint32_t first, std::uint32_t count);

void ResetNativeConstantAuditForTest();
void ResetNativeStateOracleForTest();

}  // namespace qel::native
