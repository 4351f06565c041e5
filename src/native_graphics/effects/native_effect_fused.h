#pragma once

// The guest's fused single-precision steps: the product of two floats is
// exact in double, the sum with the third is formed there and rounded once
// to float. Written out so that no contraction or reordering changes them.

namespace qel::native {

// r(a x b + c)
inline float EffectFma(float a, float b, float c) {
  return static_cast<float>(static_cast<double>(a) * static_cast<double>(b) + static_cast<double>(c));
}

// r(a x b - c)
inline float EffectFms(float a, float b, float c) {
  return static_cast<float>(static_cast<double>(a) * static_cast<double>(b) - static_cast<double>(c));
}

}  // namespace qel::native
