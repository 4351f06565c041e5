/*
 * Stores the two budgets exactly as passed, with no clamping or other check.
 */
#include "native_graphics/native_render_registry.h"

namespace qel::native {

NativeRenderRegistry::NativeRenderRegistry(std::uint64_t refresh_budget, std::uint64_t probe_budget)
    : refresh_budget(refresh_budget), probe_budget(probe_budget) {}

}  // namespace qel::native
