#pragma once

// The operation list of one material activation, read from the guest's
// 112-byte material record and the device's setter table.

#include <cstdint>
#include <vector>

#include "native_graphics/bridge/guest_read_window.h"
#include "native_graphics/hooks/draw/native_material_sampler_state.h"

namespace qel::native {

class NativeActivationDevice;

inline constexpr std::uint32_t kNativeMaterialRecordSize = 112;
inline constexpr std::uint32_t kNativeMaterialItemLimit = 4096;

struct NativeConstantUpload {
  std::uint8_t pixel = 0;  // 1 for groups C and D
  std::uint32_t first = 0;
  std::uint32_t source = 0;
  std::uint32_t count = 0;
  // The source's host bytes as the decode found them readable: valid while
  // no guest routine ran in the activation (a kept list: and its pages' epochs).
  const std::uint8_t* source_host = nullptr;
};

struct NativeTextureOperation {
  std::uint32_t slot = 0;
  std::uint32_t texture = 0;
  NativeSamplerItem sampler;
};

struct NativeStateOperation {
  std::uint32_t offset = 0;
  std::uint32_t producer = 0;
  std::uint32_t value = 0;
};

struct NativeMaterialOperations {
  std::uint32_t vertexShader = 0;
  std::uint32_t pixelShader = 0;
  std::vector<NativeConstantUpload> constantUploads;
  std::vector<NativeTextureOperation> textureOperations;
  std::vector<NativeStateOperation> stateOperations;

  void Clear() {
    vertexShader = pixelShader = 0;
    constantUploads.clear();
    textureOperations.clear();
    stateOperations.clear();
  }
};

// The shader pair of a material: P = word(+108), Q = word(P), the vertex
// shader word(Q), R = word(Q + 4), the pixel shader word(R + 4).
struct NativeMaterialShaderPair {
  std::uint32_t vertex = 0;
  std::uint32_t pixel = 0;
};
NativeMaterialShaderPair ReadNativeMaterialShaderPair(const GuestReadWindow<GuestReader>& material_window,
                                                      std::uint32_t material);

// Clears `list` and fills it. Throws "native activation constant count",
// "native activation constant range", "native activation texture count",
// "native activation sampler slot", "native activation state count",
// "native material state override is not decoded: N", "native activation
// state setter changed", "guest shader reference overflow" and the guest
// reader's messages; reads only, never writes.
void ReadNativeMaterialOperations(const NativeActivationDevice& device,
                                  const GuestReadWindow<GuestReader>& material_window, std::uint32_t material,
                                  NativeMaterialOperations& list);

}  // namespace qel::native
