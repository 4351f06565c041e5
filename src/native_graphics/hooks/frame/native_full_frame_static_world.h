#pragma once

// The full frame's static world pass over the running program: its view
// block read from the guest view (+96 matrix, +288 plane block and
// distances, +400 distance scale), its routes read live, its targets the
// renderer's open full scene, its draws built with the static world
// material bind and recorded on the scene back end. Engine thread.

#include <cstdint>
#include <memory>

#include "native_graphics/scene/native_visibility_view.h"

namespace qel::native {

class GuestReader;
class NativeFramePass;

// Throws "guest shader reference overflow" for a view at or above
// 0xFFFFFFA0 (and the reader's errors).
NativeVisibilityView ReadNativeStaticPassView(const GuestReader& reader, std::uint32_t view);

std::unique_ptr<NativeFramePass> CreateNativeFullFrameStaticWorldPass(std::uint8_t* base);

// Puts the pass in the full frame's static world slot. At start-up.
void InstallNativeFullFrameStaticWorldPass();

}  // namespace qel::native
