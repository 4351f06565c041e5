#include "native_graphics/hooks/frame/native_camera_views.h"

#include <bit>
#include <cstring>
#include <exception>
#include <stdexcept>

#include "kuv/byte_order.h"
#include "native_graphics/bridge/guest_reader.h"
#include "native_graphics/bridge/hook_timing/timed_bridge_locks.h"

namespace qel::native {
namespace {

std::uint32_t At(std::uint32_t base, std::uint32_t offset) {
  if (std::uint64_t{base} + offset > 0xFFFFFFFFu) throw std::runtime_error("guest shader reference overflow");
  return base + offset;
}

// Guest pages validated once each within one comparison: a handful of
// slots, as a camera list spans few pages. Kept over GuestPageEpochCache,
// whose heap lookup on every read made the unchanged step about three
// times slower.
class PageMemo {
 public:
  explicit PageMemo(const GuestReader& reader) : reader_(reader) {}

  // Throws as GuestReader::Bytes does.
  const std::uint8_t* Bytes(std::uint32_t address, std::uint32_t length) {
    const std::uint32_t page = address & ~(kPage - 1);
    const std::uint32_t offset = address & (kPage - 1);
    if (page == 0 || offset + length > kPage) return reader_.Bytes(address, length);
    for (std::size_t i = 0; i < count_; ++i) {
      if (pages_[i] == page) return hosts_[i] + offset;
    }
    const std::uint8_t* host = reader_.Bytes(page, kPage);
    const std::size_t slot = count_ < kSlots ? count_++ : next_++ % kSlots;
    pages_[slot] = page;
    hosts_[slot] = host;
    return host + offset;
  }

 private:
  static constexpr std::uint32_t kPage = 4096;
  static constexpr std::size_t kSlots = 4;
  const GuestReader& reader_;
  std::array<std::uint32_t, kSlots> pages_{};
  std::array<const std::uint8_t*, kSlots> hosts_{};
  std::size_t count_ = 0;
  std::size_t next_ = 0;
};

// Word by word in registers: the C library's memcmp under Wine goes a byte
// at a time.
bool SameMatrixBytes(const std::uint8_t* guest, const std::array<std::uint8_t, 192>& walked) {
  std::uint64_t differ = 0;
  for (std::size_t i = 0; i < walked.size(); i += 8) {
    std::uint64_t a;
    std::uint64_t b;
    std::memcpy(&a, guest + i, 8);
    std::memcpy(&b, walked.data() + i, 8);
    differ |= a ^ b;
  }
  return differ == 0;
}

// Whether the guest's list is exactly the one the last full read walked:
// the same nodes in order, each naming the same view with the same bytes
// in its three matrices, and the same end. Bytes are compared as the guest
// holds them, so the comparison is bitwise. Anything unusual (a failed
// read, another node) answers false, and the full read decides.
bool SameAsWalked(const GuestReader& reader, std::uint32_t scene,
                  const std::vector<NativeCameraViewPublisher::WalkedView>& walk, std::uint32_t end) {
  try {
    PageMemo memo(reader);
    const std::uint8_t* head = memo.Bytes(scene, 16);
    if (kuv::LoadBE32(head + 12) != end) return false;
    std::uint32_t node = kuv::LoadBE32(head);
    for (const auto& walked : walk) {
      if (node != walked.node || node == end) return false;
      const std::uint8_t* fields = memo.Bytes(node, 12);
      if (kuv::LoadBE32(fields + 8) != walked.view) return false;
      if (!SameMatrixBytes(memo.Bytes(At(walked.view, 32), 192), walked.matrices)) return false;
      node = kuv::LoadBE32(fields);
    }
    return node == end;
  } catch (const std::exception&) {
    return false;
  }
}

}  // namespace

NativeCameraViewMap ReadNativeCameraViews(const GuestReader& reader, std::uint32_t scene,
                                          std::vector<NativeCameraViewPublisher::WalkedView>* walk,
                                          std::uint32_t* walk_end) {
  NativeCameraViewMap views;
  std::uint32_t node = ReadGuestU32(reader, scene);
  const std::uint32_t end = ReadGuestU32(reader, At(scene, 12));
  std::uint32_t count = 0;
  while (node != end) {
    if (++count > kNativeMaxCameraViews) {
      throw std::runtime_error("native camera publication view list is cyclic or excessive");
    }
    const std::uint32_t view = ReadGuestU32(reader, At(node, 8));
    NativeScenePassCamera camera;
    camera.projection = ReadGuestMatrix(reader, At(view, 32));
    camera.view = ReadGuestMatrix(reader, At(view, 96));
    camera.view_projection = ReadGuestMatrix(reader, At(view, 160));
    if (walk != nullptr) {
      // Entries of an earlier walk are overwritten, not made anew: no
      // clearing of 200 bytes per view on every publishing step.
      if (walk->size() < count) walk->emplace_back();
      auto& walked = (*walk)[count - 1];
      walked.node = node;
      walked.view = view;
      std::size_t at = 0;
      for (const auto* matrix : {&camera.projection, &camera.view, &camera.view_projection}) {
        for (const float value : *matrix) {
          kuv::StoreBE32(walked.matrices.data() + at, std::bit_cast<std::uint32_t>(value));
          at += 4;
        }
      }
    }
    views.insert_or_assign(view, camera);
    node = ReadGuestU32(reader, node);
  }
  if (walk != nullptr) walk->resize(count);
  if (walk_end != nullptr) *walk_end = end;
  return views;
}

bool NativeCameraViewPublisher::Step(const GuestReader& reader, std::uint32_t scene, NativeCameraViewStore& store,
                                     std::mutex& bridge_mutex) {
  if (last_ && SameAsWalked(reader, scene, walk_, walk_end_)) return false;
  std::uint32_t walk_end = 0;
  NativeCameraViewMap views = ReadNativeCameraViews(reader, scene, &reading_, &walk_end);
  if (last_ && last_->size() == views.size() && SameNativeCameraViews(*last_, views)) {
    walk_.swap(reading_);
    walk_end_ = walk_end;
    return false;
  }
  LockBridgeMutexTimed(bridge_mutex);
  const std::lock_guard<std::mutex> lock(bridge_mutex, std::adopt_lock);
  PublishNativeCameraViews(store, std::move(views));
  last_ = store.current;
  walk_.swap(reading_);
  walk_end_ = walk_end;
  return true;
}

}  // namespace qel::native
