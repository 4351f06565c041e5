#include "native_graphics/bridge/native_render_state_publication.h"

#include <exception>
#include <stdexcept>

#include <spdlog/spdlog.h>

#include "kuv/logging.h"
#include "native_graphics/bridge/guest_reader.h"
#include "native_graphics/bridge/hook_timing/timed_bridge_locks.h"
#include "native_graphics/options/native_renderer_options.h"

namespace qel::native {
namespace {

std::uint32_t ReadField(const GuestReader& reader, std::uint32_t device, std::uint32_t field) {
  const std::uint64_t address = std::uint64_t{device} + kOwnedRenderStateOffsets[field];
  if (address > 0xFFFFFFFFull) throw std::runtime_error("guest shader reference overflow");
  return ConvertOwnedRenderStateWord(field, ReadGuestU32(reader, static_cast<std::uint32_t>(address)));
}

}  // namespace

bool NativeRenderStatePublicationWanted() {
  return (FLAGS_qel_native_render_state_audit_storage_() || FLAGS_qel_native_owned_render_state_storage_()) &&
         NativeGateEnabled(NativeGate::kShaderBridge);
}

void PublishNativeRenderStateLocked(NativeOwnedRenderStateTable& table, const GuestReader& reader, std::uint32_t device,
                                    std::uint32_t producer) {
  try {
    const std::uint32_t mask = NativeRenderStateProducerMask(producer);
    if (mask == 0) throw std::runtime_error("unknown native render-state producer");
    std::array<std::uint32_t, kOwnedRenderStateFields> values{};
    for (std::uint32_t field = 0; field < kOwnedRenderStateFields; ++field) {
      if (mask & (1u << field)) values[field] = ReadField(reader, device, field);
    }
    StoreNativeRenderStatePublication(table, device, producer, values);
  } catch (const std::exception& error) {
    // A record that missed a setter's words must not be drawn with.
    table.devices.erase(device);
    kuv::GetLogger("core")->error("Native render-state publication failed: device={:#x}, producer={:#x}, error={}",
                                  device, producer, error.what());
  }
}

void PublishNativeRenderStateValuesLocked(NativeOwnedRenderStateTable& table, std::uint32_t device,
                                          std::span<const std::uint32_t> producers,
                                          const std::array<std::uint32_t, kOwnedRenderStateFields>& values) {
  if (StoreNativeRenderStatePublications(table, device, producers, values)) return;
  for (const std::uint32_t producer : producers) {
    try {
      StoreNativeRenderStatePublication(table, device, producer, values);
    } catch (const std::exception& error) {
      // As after a setter: a record that missed a setter's words must not
      // be drawn with.
      table.devices.erase(device);
      kuv::GetLogger("core")->error("Native render-state publication failed: device={:#x}, producer={:#x}, error={}",
                                    device, producer, error.what());
    }
  }
}

void PublishNativeRenderStateWith(std::mutex& bridge_mutex, NativeOwnedRenderStateTable& table,
                                  const GuestReader& reader, std::uint32_t device, std::uint32_t producer) {
  if (!NativeRenderStatePublicationWanted()) return;
  LockBridgeMutexTimed(bridge_mutex);
  std::lock_guard lock(bridge_mutex, std::adopt_lock);
  PublishNativeRenderStateLocked(table, reader, device, producer);
}

std::array<std::uint32_t, kOwnedRenderStateFields> ReadLiveRenderState(const GuestReader& reader,
                                                                      std::uint32_t device) {
  std::array<std::uint32_t, kOwnedRenderStateFields> live{};
  for (std::uint32_t field = 0; field < kOwnedRenderStateFields; ++field) live[field] = ReadField(reader, device, field);
  return live;
}

}  // namespace qel::native
