#pragma once

// The guest's model buffer constructors and destructors done by the host
// with the native renderer on, keeping the tracked model buffers: each
// construction allocates and fills the buffer as the guest would, registers
// it and publishes a snapshot of its bytes; each destruction first forgets
// the buffer (and every tracked buffer sharing its memory) and then releases
// it as the guest would.

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>

#include "kuv/ppc/ppc_context.h"
#include "native_graphics/bridge/native_physical_writer_registry.h"
#include "native_graphics/bridge/native_tracked_model_buffers.h"

namespace kuv::memory {
class Memory;
}

namespace qel::native {

inline constexpr std::uint32_t kGuestVertexBufferConstructor = 0x821D7530;
inline constexpr std::uint32_t kGuestIndexBufferConstructor = 0x821D76A8;
inline constexpr std::uint32_t kGuestVertexBufferDestructor = 0x821D7468;
inline constexpr std::uint32_t kGuestIndexBufferDestructor = 0x821D75F8;
inline constexpr std::uint32_t kGuestModelBufferAllocator = 0x821D4700;
inline constexpr std::uint32_t kGuestModelBufferRelease = 0x821D3EA0;
inline constexpr std::uint32_t kGuestModelBufferCopy = 0x821E8320;
inline constexpr std::uint32_t kGuestIndexBufferSetter = 0x821375C0;
inline constexpr std::uint32_t kGuestStreamSetter = 0x82137410;

// What the model buffer work reaches; the process's by default, tests make
// their own.
struct NativeModelBufferServices {
  std::mutex* bridge_mutex = nullptr;
  NativeWriteSubscriptions* buffers = nullptr;
  PhysicalWriterRegistry* writes = nullptr;
  // Null: the runtime's.
  const kuv::memory::Memory* memory = nullptr;
  // The native index buffer over a snapshot's bytes; null when none can be
  // made (the draw paths then read guest memory). Bridge mutex held.
  std::function<std::shared_ptr<const NativeIndexBuffer>(const NativeSnapshotBytes&, std::uint32_t index_size)>
      make_index_buffer;
  // Under the bridge mutex.
  PhysicalWriteAuditState audit;
  std::uint64_t batches = 0;
  std::uint64_t all_batches = 0;
  // Batches applied with keys skipped, pages past the set or everything
  // invalidated.
  std::uint64_t repaired_batches = 0;
  std::uint64_t index_publications = 0;
};
NativeModelBufferServices& ProcessModelBufferServices();

// The host form of the guest constructor on a private copy of the caller's
// registers; the caller's r3 becomes 1 at the end. Refusals throw the
// messages of the tracked buffers and "invalid native model construction
// extent", "native model allocation failed", "invalid native model
// allocation extent", "invalid native model header extent". `guest_visible`
// is called before the first guest call.
void ConstructNativeModelBuffer(NativeModelBufferServices& services, PPCContext& ctx, std::uint8_t* base,
                                bool index, const std::function<void()>& guest_visible);
// The host form of the guest destructor.
void CleanupNativeModelBuffer(NativeModelBufferServices& services, PPCContext& ctx, std::uint8_t* base, bool index);
// Forgets `owner` and every tracked buffer overlapping its physical range,
// and their meshes. Nothing with the native renderer off.
void DropTrackedModelBuffer(NativeModelBufferServices& services, std::uint32_t owner);
// Registers the constructed buffer and publishes its snapshot.
void PublishNativeModelBuffer(NativeModelBufferServices& services, std::uint8_t* base, std::uint32_t owner,
                              NativeModelBufferKind kind, std::uint32_t stride, std::uint32_t count);

// Accounts for the guest's physical writes since the last drain, as a
// model buffer's publication does: the batch is drained and audited, and
// every tracked buffer it touched is invalidated, so that the pending-write
// flag stands only for writes not yet accounted for. False when nothing
// was pending. Bridge mutex held.
bool AccountNativeWriteBatchLocked(NativeModelBufferServices& services);

// The four overrides; false (logged) when one has no table slot.
bool InstallModelBufferOverrides();

}  // namespace qel::native
