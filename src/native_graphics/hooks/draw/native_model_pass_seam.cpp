/*
 * Holds one process-wide function pointer that selects the model pass, stored with release and
 * loaded with acquire so threads can exchange it without a lock.
 */
#include "native_graphics/hooks/draw/native_model_pass_seam.h"

#include <atomic>

namespace qel::native {
namespace {

std::atomic<NativeModelPassEntry> g_entry{&RenderNativeModelPass};

}  // namespace

void SetNativeModelPassEntryForTest(NativeModelPassEntry entry) {
  g_entry.store(entry ? entry : &RenderNativeModelPass, std::memory_order_release);
}

NativeModelPassEntry CurrentNativeModelPassEntry() { return g_entry.load(std::memory_order_acquire); }

}  // namespace qel::native
