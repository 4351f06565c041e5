#pragma once

// The material activation of a queued scene group whose material was
// published as a program: the program's shaders, constants, textures and
// sampler settings applied to the shader bridge with the group's captured
// pixel samplers, reading no guest memory. A model-pass group material
// binds its constant values and its texture entries' textures, one sampler
// per entry; the preload's own binds its constant records and resources.

#include <cstdint>

namespace qel::native {

// `material` is the activation's r3. False, changing nothing, when the path
// does not apply (the live observation runs instead). Takes the bridge
// gate and mutex; failures after the checks throw with the locks released.
bool ObservePublishedActivation(std::uint32_t material);

// Activations answered from a published program so far.
std::uint64_t NativePublishedActivationsForTest();
void ResetNativePublishedActivationsForTest();

}  // namespace qel::native
