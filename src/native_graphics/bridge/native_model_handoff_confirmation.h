#pragma once

// Whether the model pass confirmed a model's handoff against one
// publication: the model pass records the publication it drew a model
// from, and a later handoff of that model is trusted only while the
// record names the same publication.

#include <cstdint>

namespace qel::native {

struct NativeTrackedObjectRegistry;

// Under the registry's mutex: true only when `model` has a confirmation
// and it equals `publication`.
bool IsNativeModelHandoffConfirmed(NativeTrackedObjectRegistry& registry, std::uint32_t model,
                                   std::uint64_t publication);

// The model pass's side: records (or replaces) the model's confirmation,
// and drops it when the model's publication is withdrawn.
void ConfirmNativeModelHandoff(NativeTrackedObjectRegistry& registry, std::uint32_t model, std::uint64_t publication);
void ForgetNativeModelHandoff(NativeTrackedObjectRegistry& registry, std::uint32_t model);

}  // namespace qel::native
