/*
 * Checks the record range that a wire object holds in guest memory, adds its length in records to
 * the optional counters and returns an empty draw list.
 */
#include "native_graphics/hooks/frame/native_electric_wires.h"

#include <stdexcept>

#include "kuv/byte_order.h"
#include "native_graphics/bridge/guest_read_window.h"
#include "native_graphics/bridge/guest_reader.h"
#include "native_graphics/hooks/resources/guest_address_math.h"

namespace qel::native {
namespace {

constexpr std::uint32_t kRecordBytes = 96;
// 4,097 records of 96 bytes. The test below refuses this value itself, so 4,096 records (393,216
// bytes) still pass.
constexpr std::uint32_t kRangeLimit = 393312;

}  // namespace

std::vector<NativeEffectDraw> BuildNativeElectricWireDraws(const NativeSceneCpuWindow<GuestReader>& window,
                                                           std::uint32_t wire, std::uint32_t,
                                                           const NativeElectricWireConstants&,
                                                           NativeElectricWireCounters* counters) {
  const std::uint32_t first = kuv::LoadBE32(window.Bytes(GuestOffset(wire, 0x184), 4));
  const std::uint32_t end = kuv::LoadBE32(window.Bytes(GuestOffset(wire, 0x188), 4));
  // The order is tested first, as the unsigned difference of a reversed pair would wrap. Equal
  // ends pass as zero records.
  if (end < first || (end - first) % kRecordBytes != 0 || end - first >= kRangeLimit) {
    throw std::runtime_error("invalid native electric wire records");
  }
  if (counters != nullptr) counters->wire_records += (end - first) / kRecordBytes;
  return {};
}

}  // namespace qel::native
