#pragma once

// Guest memory for the effect readers and builders: an arena of effect
// objects and point arrays, the guest constant pages and a build context
// with small exact constants.

#include <bit>
#include <cstdint>

#include "bridge/guest_memory_fixture.h"
#include "guest_records_render_registry.h"
#include "native_graphics/effects/native_effect_build_context.h"

namespace qel::native::test {

constexpr std::uint32_t kEffectArena = 0x00400000;
constexpr std::uint32_t kEffectArenaSize = 0x40000;
constexpr std::uint32_t kEffectObject = kEffectArena;
constexpr std::uint32_t kEffectPoints = kEffectArena + 0x10000;
constexpr std::uint32_t kQuadListBlendByte = 0x82554BF0;

// K0 0, K1 1, K2 0.5, K3 0.5, K4 0.5, K5 3, K6 1/11, K7 2, K8 4, K9 0.25,
// K10 0.5, K11 0.75.
inline NativeEffectBuildContext EffectTestContext() {
  NativeEffectBuildContext context;
  context.techniqueOwner = 0x8257D000;
  context.eye = {0.0f, 0.0f, -10.0f};
  const float k[12] = {0.0f, 1.0f, 0.5f, 0.5f, 0.5f, 3.0f, 1.0f / 11.0f, 2.0f, 4.0f, 0.25f, 0.5f, 0.75f};
  for (int i = 0; i < 12; ++i) context.constants[i] = std::bit_cast<std::uint32_t>(k[i]);
  return context;
}

class EffectGuestTest : public GuestMemoryTest {
 protected:
  void SetUp() override {
    GuestMemoryTest::SetUp();
    Commit(kEffectArena, kEffectArenaSize, kReadWrite);
    // 0x82001000 is the fixture's.
    Commit(0x82000000, 0x1000, kReadWrite);
    Commit(0x82002000, 0x1E000, kReadWrite);
    Commit(0x82554000, 0x1000, kReadWrite);
  }

  // A 48-byte point record: position, colour, size or width, phase, v.
  void PointRecord(std::uint32_t address, float x, float y, float z, float size, float phase, float v) {
    poker.F32(address, x);
    poker.F32(address + 4, y);
    poker.F32(address + 8, z);
    poker.F32(address + 0x0C, 99.0f);
    for (std::uint32_t c = 0; c < 4; ++c) poker.F32(address + 0x10 + 4 * c, 0.25f * (c + 1));
    poker.F32(address + 0x20, size);
    poker.F32(address + 0x24, phase);
    poker.F32(address + 0x28, v);
  }
  // A 32-byte line point: position at 0, v at 0x14.
  void LinePoint(std::uint32_t address, float x, float y, float z, float v) {
    poker.F32(address, x);
    poker.F32(address + 4, y);
    poker.F32(address + 8, z);
    poker.F32(address + 0x14, v);
  }
  void Vector(std::uint32_t address, float x, float y, float z) {
    poker.F32(address, x);
    poker.F32(address + 4, y);
    poker.F32(address + 8, z);
  }

  demo::GuestPoker poker{memory.virtual_membase()};
  NativeEffectBuildContext context = EffectTestContext();
};

}  // namespace qel::native::test
