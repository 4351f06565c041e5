#include "native_graphics/hooks/draw/native_model_pass_seam.h"

#include <atomic>

namespace qel::native {
namespace {

bool DeclineEveryModel(PPCContext&, std::uint8_t*, const std::vector<NativePoseMatrix>*, bool, bool) { return false; }

std::atomic<NativeModelPassEntry> g_entry{&DeclineEveryModel};

}  // namespace

void SetNativeModelPassEntry(NativeModelPassEntry entry) {
  g_entry.store(entry ? entry : &DeclineEveryModel, std::memory_order_release);
}

NativeModelPassEntry CurrentNativeModelPassEntry() { return g_entry.load(std::memory_order_acquire); }

}  // namespace qel::native
