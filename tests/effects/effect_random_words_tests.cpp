// Random guest words under the effect builders, the collection and the
// wires: only the readers' and builders' own errors come out.

#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <stdexcept>

#include "effects/effect_guest_fixture.h"
#include "native_graphics/bridge/guest_read_window.h"
#include "native_graphics/effects/native_effect_class_draws.h"
#include "native_graphics/effects/native_effect_collection.h"
#include "native_graphics/effects/native_electric_wires.h"

namespace qel::native::test {
namespace {

// Fills the arena with pseudo-random words and runs the class draws, the collection and the
// electric wires over it for 40 rounds. The expected outcome is a normal return or a
// std::runtime_error; another exception type, such as std::out_of_range, passes the handlers and
// fails the test.
class EffectRandomWords : public EffectGuestTest {
 protected:
  // Words that are mostly small counts, arena addresses or random bits.
  void Scramble(std::mt19937& random, std::uint32_t from, std::uint32_t bytes) {
    for (std::uint32_t a = from; a < from + bytes; a += 4) {
      const std::uint32_t pick = random() % 4;
      // A quarter of the words are below 300, a quarter are word-aligned arena addresses with at
      // least 0x400 bytes above them, and half are raw bits. Plausible counts and pointers let the
      // builders get past their first checks.
      const std::uint32_t word = pick == 0   ? random() % 300
                                 : pick == 1 ? kEffectArena + (random() % (kEffectArenaSize - 0x400) & ~3u)
                                             : static_cast<std::uint32_t>(random());
      poker.U32(a, word);
    }
  }
};

TEST_F(EffectRandomWords, NeverCrashTheBuilders) {
  // The fixed seed repeats the same words on every run, so a failing round can be reproduced.
  std::mt19937 random(69);
  for (int round = 0; round < 40; ++round) {
    Scramble(random, kEffectArena, kEffectArenaSize);
    for (std::uint32_t kind = 0; kind <= 20; ++kind) {
      const std::uint32_t object = kEffectArena + (random() % (kEffectArenaSize - 0x400) & ~3u);
      try {
        BuildNativeEffectClassDraws(reader, object, kind, context);
      } catch (const std::runtime_error&) {
      }
    }
    std::uint32_t sequence = 0;
    try {
      NativeMatrix view{};
      CollectNativeEffects(reader, kEffectArena + 0x100, kEffectArena + 0x200, view, sequence, round % 2 == 0);
    } catch (const std::runtime_error&) {
    }
    try {
      const NativeSceneCpuWindow<GuestReader> window(reader, kEffectArena, kEffectArenaSize);
      NativeElectricWireCounters counters;
      BuildNativeElectricWireDraws(window, kEffectArena + 0x300, kEffectArena + 0x400, context, &counters);
    } catch (const std::runtime_error&) {
    }
  }
}

}  // namespace
}  // namespace qel::native::test
