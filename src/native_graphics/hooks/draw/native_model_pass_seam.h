#pragma once

// Where the model render override hands a model to the hooked model pass.
// The pass returns true when it drew the model natively and applied the
// guest's side effects, false after a counted decline (nothing native was
// recorded and no guest memory written). A failure after a successful
// recording is a NativeModelPassCommittedFailure: the model was drawn, so
// the guest must not draw it again; any other exception left before
// anything was drawn.

#include <cstdint>
#include <vector>

#include "kuv/ppc/ppc_context.h"
#include "native_graphics/hooks/draw/native_model_pass.h"
#include "native_graphics/world/native_model_layout.h"

namespace qel::native {

// (context, memory base, poses or null, use the supplied poses, render dependent)
using NativeModelPassEntry = bool (*)(PPCContext& ctx, std::uint8_t* base, const std::vector<NativePoseMatrix>* poses,
                                      bool use_supplied_poses, bool render_dependent);

// The pass the override calls: RenderNativeModelPass unless a test put
// another in place (null restores it). Any time before the draws.
void SetNativeModelPassEntryForTest(NativeModelPassEntry entry);
NativeModelPassEntry CurrentNativeModelPassEntry();

}  // namespace qel::native
