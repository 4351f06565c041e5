#include "kuv/runtime/mmio_handler.h"

namespace kuv::runtime {

MMIOHandler* MMIOHandler::global_handler() {
  static MMIOHandler handler;
  return &handler;
}

bool MMIOHandler::CheckLoad(std::uint32_t address, std::uint32_t* value) {
  *value = 0;
  if (address < kWindowBase || address >= kWindowEnd) return false;
  ReadCallback read;
  {
    std::lock_guard lock(mutex_);
    for (auto it = ranges_.rbegin(); it != ranges_.rend(); ++it) {
      if (address - it->base < it->size) {
        read = it->read;
        break;
      }
    }
  }
  // Outside the lock: a device may take locks of its own that a thread
  // registering a range holds.
  if (read) *value = read(address);
  return true;
}

bool MMIOHandler::RegisterRange(std::uint32_t base, std::uint32_t size, ReadCallback read) {
  if (size == 0 || !read || base < kWindowBase || std::uint64_t{base} + size > kWindowEnd) return false;
  std::lock_guard lock(mutex_);
  ranges_.push_back({base, size, std::move(read)});
  return true;
}

void MMIOHandler::ClearRanges() {
  std::lock_guard lock(mutex_);
  ranges_.clear();
}

}  // namespace kuv::runtime
