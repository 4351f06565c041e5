#pragma once

// FSR on the full scene: the full frame's host arms the frame for the
// renderer of its first drawn view, and the full scene end's resolve goes
// through the FSR scene resolve into the guest texture the owner names at
// +104.

namespace qel::native {

// Hands the full scene its resolver.
void InstallFullSceneFsrResolver();

}  // namespace qel::native
