#include "native_graphics/bridge/native_render_state_publication.h"

#include <exception>
#include <stdexcept>

#include <spdlog/spdlog.h>

#include "kuv/byte_order.h"
#include "kuv/logging.h"
#include "native_graphics/bridge/guest_reader.h"
#include "native_graphics/bridge/hook_timing/timed_bridge_locks.h"
#include "native_graphics/options/native_renderer_options.h"

namespace qel::native {
namespace {

// Guest device block: depth-stencil, blend, colour, two words, mode control.
constexpr std::uint32_t kControlWords = 0x28B4;
constexpr std::uint32_t kTarget0MaskByte = 0x285F;
constexpr std::uint32_t kScissor = 0x2D40;
constexpr std::uint32_t kLastControlDevice = 0xFFFFD74C;
constexpr std::uint32_t kLastScissorDevice = 0xFFFFD2C0;

void LogFailure(std::uint32_t device, std::uint32_t producer, const char* error) {
  kuv::GetLogger("core")->error("Native render-state publication failed: device={:#x}, producer={:#x}, error={}",
                                device, producer, error);
}

}  // namespace

NativeRenderWords ReadGuestDeviceRenderWords(const GuestReader& reader, std::uint32_t device) {
  if (device >= kLastControlDevice) throw std::runtime_error("guest shader reference overflow");
  const std::uint8_t* controls = reader.Bytes(device + kControlWords, 24);
  NativeRenderWords words{};
  words[0] = kuv::LoadBE32(controls + 4);
  words[1] = kuv::LoadBE32(controls);
  words[2] = kuv::LoadBE32(controls + 20);
  words[3] = kuv::LoadBE32(controls + 8);
  words[4] = *reader.Bytes(device + kTarget0MaskByte, 1) & 0xFu;
  if (device >= kLastScissorDevice) throw std::runtime_error("guest shader reference overflow");
  words[5] = ReadGuestU32(reader, device + kScissor) != 0 ? 1u : 0u;
  return words;
}

bool NativeRenderStatePublicationWanted() {
  return (FLAGS_qel_native_render_state_audit_storage_() || FLAGS_qel_native_owned_render_state_storage_()) &&
         NativeGateEnabled(NativeGate::kShaderBridge);
}

void PublishNativeRenderStateLocked(NativeRenderStatePublications& table, const GuestReader& reader,
                                    std::uint32_t device, std::uint32_t producer) {
  try {
    const std::uint32_t flags = NativeRenderStateProducerMask(producer);
    if (flags == 0) throw std::runtime_error("unknown native render-state producer");
    table.PublishNativeRenderState(device, ReadGuestDeviceRenderWords(reader, device), producer, flags);
  } catch (const std::exception& error) {
    // An entry that missed a setter's words must not be drawn with.
    table.entries.erase(device);
    LogFailure(device, producer, error.what());
  }
}

void PublishNativeRenderStateValuesLocked(NativeRenderStatePublications& table, std::uint32_t device,
                                          std::span<const std::uint32_t> producers, const NativeRenderWords& words) {
  for (const std::uint32_t producer : producers) {
    try {
      const std::uint32_t flags = NativeRenderStateProducerMask(producer);
      if (flags == 0) throw std::runtime_error("unknown native render-state producer");
      table.PublishNativeRenderState(device, words, producer, flags);
    } catch (const std::exception& error) {
      // As after a setter: an entry that missed a setter's words must not
      // be drawn with.
      table.entries.erase(device);
      LogFailure(device, producer, error.what());
    }
  }
}

void PublishNativeRenderStateWith(std::mutex& bridge_mutex, NativeRenderStatePublications& table,
                                  const GuestReader& reader, std::uint32_t device, std::uint32_t producer) {
  if (!NativeRenderStatePublicationWanted()) return;
  LockBridgeMutexTimed(bridge_mutex);
  std::lock_guard lock(bridge_mutex, std::adopt_lock);
  PublishNativeRenderStateLocked(table, reader, device, producer);
}

}  // namespace qel::native
