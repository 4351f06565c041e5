#include "native_graphics/hooks/draw/native_published_activation.h"

#include <atomic>

namespace qel::native {
namespace {

std::atomic<std::uint64_t> g_published{0};

}  // namespace

bool ObservePublishedActivation(std::uint32_t) { return false; }

std::uint64_t NativePublishedActivations() { return g_published.load(); }
void ResetNativePublishedActivationsForTest() { g_published = 0; }

}  // namespace qel::native
