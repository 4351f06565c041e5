/*
 * Keeps one process-wide size callback behind a mutex, asks it for the display size on each
 * request, and falls back to the window size flags when it gives no usable answer.
 */
#include "native_graphics/options/native_display_size.h"

#include <exception>
#include <mutex>

#include <spdlog/spdlog.h>

#include "kuv/logging.h"
#include "kuv/runtime_options.h"

namespace qel::native {
namespace {

struct ProviderState {
  std::mutex mutex;
  NativeDisplaySizeProvider provider;
};

ProviderState& State() {
  // Built on first use, so it is ready even for a caller running during static initialisation.
  static ProviderState state;
  return state;
}

}  // namespace

void SetNativeDisplaySizeProvider(NativeDisplaySizeProvider provider) {
  ProviderState& state = State();
  std::lock_guard lock(state.mutex);
  state.provider = std::move(provider);
}

std::pair<std::int32_t, std::int32_t> NativeDisplaySize() {
  NativeDisplaySizeProvider provider;
  {
    ProviderState& state = State();
    std::lock_guard lock(state.mutex);
    // The copy stays callable even if another thread replaces the provider meanwhile.
    provider = state.provider;
  }
  // Called outside the lock: a provider may ask the window on its own terms.
  if (provider) {
    try {
      const auto size = provider();
      if (size.first > 0 && size.second > 0) return size;
    } catch (const std::exception& error) {
      kuv::GetLogger("core")->warn("Native display size provider: {}", error.what());
    }
  }
  return {FLAGS_window_width_storage_(), FLAGS_window_height_storage_()};
}

}  // namespace qel::native
