#include "native_graphics/hooks/draw/native_activation_device.h"

#include <stdexcept>

#include "native_graphics/bridge/guest_writes.h"

namespace qel::native {

std::uint8_t* NativeActivationDevice::PagesSlow(std::uint32_t address, std::uint64_t length, bool for_write) const {
  const std::uint32_t page = address & ~0xFFFu;
  const bool inside = length != 0 && page != 0 && length - 1 < 0x1000u - (address & 0xFFFu);
  if (!inside) {
    if (for_write) return ResolveGuestWriteBytes(*reader_, address, length, 4);
    return const_cast<std::uint8_t*>(reader_->Bytes(address, length));
  }
  std::uint8_t* host = for_write ? ResolveGuestWriteBytes(*reader_, page, 0x1000, 4)
                                 : const_cast<std::uint8_t*>(reader_->Bytes(page, 0x1000));
  pages_[next_page_] = {page, for_write, host};
  next_page_ = (next_page_ + 1) % pages_.size();
  return host + (address & 0xFFFu);
}

void ThrowNativeGuestOffsetOverflow() { throw std::runtime_error("guest shader reference overflow"); }

NativeActivationDevice::NativeActivationDevice(const GuestReader& reader, std::uint32_t device,
                                               NativeGuestUndoLog* undo)
    : reader_(&reader), device_(device), undo_(undo) {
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
    host = Pages(address, length, true);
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
