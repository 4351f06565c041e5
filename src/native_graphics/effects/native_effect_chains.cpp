/*
 * Turns one guest effect object into eight or twelve particles spaced evenly along a line. Each
 * builder takes size, direction and first particle from ReadStart, has Step turn direction and
 * size into one fixed offset, then repeatedly copies the last particle, moves it with Advance and
 * appends it. Colour and the final field therefore carry over unchanged from the first particle,
 * while position and, outside the uniform chain, size vary. Nothing is kept between calls.
 */
#include "native_graphics/effects/native_effect_chains.h"

#include <cmath>

#include "native_graphics/bridge/guest_reader.h"
#include "native_graphics/effects/native_effect_fused.h"
#include "native_graphics/effects/native_effect_readers.h"
#include "native_graphics/bridge/guest_address_math.h"

namespace qel::native {
namespace {

// Size and colour sit at the same offsets for both sets, so they are not listed here. A new set's
// last must still cover them, because ReadStart checks that one offset on behalf of the others.
struct ChainFields {
  std::uint32_t direction;
  std::uint32_t position;
  // The largest offset read: the object address is refused up front when
  // it would pass 2^32.
  std::uint32_t last;
};

constexpr ChainFields kForward{0x1E0, 0x220, 0x2A4};
constexpr ChainFields kDecay{0x380, 0x390, 0x390};
constexpr std::uint32_t kSize = 0x2A4;
constexpr std::uint32_t kColour = 0x290;

struct ChainStart {
  float size;
  NativeEffectVector3 direction;
  NativeEffectParticle first;
};

ChainStart ReadStart(const GuestReader& reader, std::uint32_t object, const ChainFields& fields,
                     const NativeEffectBuildContext& context) {
  // Called for its check alone, the result is dropped. An object too near the top of the address
  // space fails here, before any read.
  GuestOffset(object, fields.last);
  ChainStart start;
  start.size = ReadGuestFloat(reader, GuestOffset(object, kSize));
  start.direction = ReadGuestEffectVector3(reader, GuestOffset(object, fields.direction));
  const NativeEffectVector3 p = ReadGuestEffectVector3(reader, GuestOffset(object, fields.position));
  const NativeEffectColour c = ReadGuestEffectWord(reader, GuestOffset(object, kColour));
  start.first = {p[0], p[1], p[2], c[0], c[1], c[2], c[3], start.size, context.K(0)};
  return start;
}

// The direction scaled to length K3 x s; (K0, K0, K0) when its squared
// length equals K0.
NativeEffectVector3 Step(const NativeEffectVector3& d, float s, const NativeEffectBuildContext& context) {
  const float length = EffectFma(d[2], d[2], EffectFma(d[0], d[0], d[1] * d[1]));
  const float k0 = context.K(0);
  // Leaves before the division by root below.
  if (length == k0) return {k0, k0, k0};
  const float scaled = s * context.K(3);
  const float root = std::sqrt(length);
  // With d = (3, 0, 4), length is 25 and root is 5; if scaled is 10, k is 2 and the step (6, 0, 8)
  // has length 10.
  const float k = scaled / root;
  return {k * d[0], k * d[1], k * d[2]};
}

// Only whether sign is above zero counts, not its magnitude: zero or less subtracts the whole
// step.
void Advance(NativeEffectParticle& p, const NativeEffectVector3& step, float sign) {
  if (sign > 0) {
    p.x = p.x + step[0];
    p.y = p.y + step[1];
    p.z = p.z + step[2];
  } else {
    p.x = p.x - step[0];
    p.y = p.y - step[1];
    p.z = p.z - step[2];
  }
}

}  // namespace

std::vector<NativeEffectParticle> BuildNativeEffectUniformChain(const GuestReader& reader, std::uint32_t object,
                                                                const NativeEffectBuildContext& context) {
  const ChainStart start = ReadStart(reader, object, kForward, context);
  const NativeEffectVector3 step = Step(start.direction, start.size, context);
  std::vector<NativeEffectParticle> out;
  out.reserve(8);
  out.push_back(start.first);
  for (int i = 1; i < 8; ++i) {
    // Continues from the last particle instead of multiplying the step by i, so rounding
    // accumulates along the chain.
    NativeEffectParticle p = out.back();
    Advance(p, step, 1);
    out.push_back(p);
  }
  return out;
}

std::vector<NativeEffectParticle> BuildNativeEffectForwardTaperChain(const GuestReader& reader, std::uint32_t object,
                                                                     const NativeEffectBuildContext& context) {
  ChainStart start = ReadStart(reader, object, kForward, context);
  const float s = start.size;
  const NativeEffectVector3 step = Step(start.direction, s, context);
  const float s0 = s * context.K(2);
  // The step was made from the unscaled s, so K2 changes sizes but not the gaps.
  start.first.size = s0;
  const float k6 = context.K(6);
  std::vector<NativeEffectParticle> out;
  out.reserve(12);
  out.push_back(start.first);
  // m runs down, so the share of s0 - s shrinks along the chain: with s = 2 and s0 = 6, m = 11
  // gives 2 + 44 x K6 and m = 1 gives 2 + 4 x K6.
  for (int m = 11; m >= 1; --m) {
    NativeEffectParticle p = out.back();
    Advance(p, step, 1);
    const float fraction = static_cast<float>(m) * k6;
    p.size = EffectFma(s0 - s, fraction, s);
    out.push_back(p);
  }
  return out;
}

std::vector<NativeEffectParticle> BuildNativeEffectDecayChain(const GuestReader& reader, std::uint32_t object,
                                                              const NativeEffectBuildContext& context) {
  const ChainStart start = ReadStart(reader, object, kDecay, context);
  const NativeEffectVector3 step = Step(start.direction, start.size, context);
  const float k4 = context.K(4);
  std::vector<NativeEffectParticle> out;
  out.reserve(8);
  out.push_back(start.first);
  for (int i = 1; i < 8; ++i) {
    NativeEffectParticle p = out.back();
    Advance(p, step, -1);
    // The factor compounds while the step stays fixed, so the eighth particle has the first size
    // times K4 seven times over, at an unchanged gap.
    p.size = k4 * p.size;
    out.push_back(p);
  }
  return out;
}

std::vector<NativeEffectParticle> BuildNativeEffectTaperChain(const GuestReader& reader, std::uint32_t object,
                                                              const NativeEffectBuildContext& context) {
  const ChainStart start = ReadStart(reader, object, kForward, context);
  const float s = start.size;
  const NativeEffectVector3 step = Step(start.direction, s, context);
  // The size change that the fractions below are taken of: s = 2 and K5 = 3 give e = 4, so
  // particle i has size 2 + 4 x i x K6.
  const float e = s * context.K(5) - s;
  const float k6 = context.K(6);
  std::vector<NativeEffectParticle> out;
  out.reserve(12);
  out.push_back(start.first);
  for (int i = 1; i <= 11; ++i) {
    NativeEffectParticle p = out.back();
    Advance(p, step, -1);
    const float fraction = static_cast<float>(i) * k6;
    p.size = EffectFma(e, fraction, s);
    out.push_back(p);
  }
  return out;
}

}  // namespace qel::native
