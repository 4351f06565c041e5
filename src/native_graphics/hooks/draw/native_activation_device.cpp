#include "native_graphics/hooks/draw/native_activation_device.h"

#include <stdexcept>

#include "native_graphics/bridge/guest_writes.h"

namespace qel::native {

std::uint32_t NativeGuestOffset(std::uint32_t base, std::uint64_t offset) {
  const std::uint64_t address = std::uint64_t{base} + offset;
  if (offset > 0xFFFFFFFFull || address > 0xFFFFFFFFull) throw std::runtime_error("guest shader reference overflow");
  return static_cast<std::uint32_t>(address);
}

NativeActivationDevice::NativeActivationDevice(const GuestReader& reader, std::uint32_t device,
                                               NativeGuestUndoLog* undo)
    : reader_(&reader), device_(device), undo_(undo), pages_(reader, &epoch_) {
  if (device != 0 && std::uint64_t{device} + kNativeDeviceBlockSize <= 0x100000000ull) {
    host_ = ResolveGuestWriteBytes(reader, device, kNativeDeviceBlockSize, 4);
  }
}

std::uint8_t* NativeActivationDevice::WriteBytes(std::uint32_t address, std::uint64_t length) const {
  std::uint8_t* host = nullptr;
  if (host_ != nullptr && address >= device_ && address % 4 == 0 && length <= kNativeDeviceBlockSize &&
      address - device_ <= kNativeDeviceBlockSize - length) {
    host = host_ + (address - device_);
  } else {
    if (address % 4 != 0) throw std::runtime_error("native guest write destination is not aligned");
    host = pages_.Resolve(address, length, true);
  }
  if (undo_ != nullptr) undo_->Save(host, length);
  return host;
}

void NativeActivationDevice::SetGuestU32(std::uint32_t address, std::uint32_t value) const {
  StoreGuestU32Release(WriteBytes(address, 4), value);
}

void NativeActivationDevice::SetU32(std::uint32_t address, std::uint32_t value) const {
  StoreGuestU32Release(WriteBytes(address, 4), value);
}

void NativeActivationDevice::SetU64(std::uint32_t address, std::uint64_t value) const {
  std::uint8_t* host = WriteBytes(address, 8);
  if (reinterpret_cast<std::uintptr_t>(host) % 8 == 0) {
    std::atomic_ref<std::uint64_t>(*reinterpret_cast<std::uint64_t*>(host))
        .store(kuv::ByteSwap(value), std::memory_order_release);
    return;
  }
  StoreGuestU32Release(host, static_cast<std::uint32_t>(value >> 32));
  StoreGuestU32Release(host + 4, static_cast<std::uint32_t>(value));
}

void NativeActivationDevice::SetU64Halves(std::uint32_t address, std::uint64_t value) const {
  std::uint8_t* host = WriteBytes(address, 8);
  StoreGuestU32Release(host, static_cast<std::uint32_t>(value >> 32));
  StoreGuestU32Release(host + 4, static_cast<std::uint32_t>(value));
}

}  // namespace qel::native
