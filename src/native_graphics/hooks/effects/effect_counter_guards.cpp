/*
 * Lets three guest effect routines run in full but takes back their counter steps on frames that
 * do not advance. Each body checks the object's range and captures the counters as GuardedWord
 * objects before the call, then restores a counter afterwards only if it moved by exactly the
 * expected step. On an advancing frame the bodies go straight to the guest routine. The frame
 * flags and hold counters are those of the calling thread.
 */
#include "native_graphics/hooks/effects/effect_counter_guards.h"

#include <atomic>
#include <stdexcept>

#include "kuv/byte_order.h"
#include "native_graphics/bridge/guest_reader.h"
#include "native_graphics/bridge/guest_writes.h"
#include "native_graphics/hooks/frame/native_frame_flags.h"
#include "native_graphics/hooks/frame/native_hold_counters.h"
#include "native_graphics/hooks/override_boundary.h"
#include "native_graphics/hooks/override_install.h"

namespace qel::native {
namespace {

constexpr std::uint64_t kGuestSpaceEnd = std::uint64_t{1} << 32;

GuestOverride g_countdown{"sub_82176708", kGuestEffectCountdownAddress};
GuestOverride g_count_up{"sub_8218ED68", kGuestEffectCountUpAddress};
GuestOverride g_quad_list{"sub_8217C4A0", kGuestQuadListDrawAddress};

// A guarded word, validated as writable before the routine runs.
class GuardedWord final {
 public:
  GuardedWord(const GuestReader& reader, std::uint32_t object, std::uint32_t offset)
      : word_(*reinterpret_cast<std::uint32_t*>(ResolveGuestWriteBytes(reader, object + offset, 4, 4))),
        before_(Load()) {}

  std::uint32_t before() const { return before_; }
  std::uint32_t Load() const { return kuv::ByteSwap(word_.load(std::memory_order_acquire)); }
  // `from` back to the value before the routine; false when the word holds
  // anything else.
  bool Restore(std::uint32_t from) {
    std::uint32_t expected = kuv::ByteSwap(from);
    // Compare and exchange in one step, so a value another thread stores in the meantime is kept.
    // Both sides are swapped because the guest word is big-endian.
    return word_.compare_exchange_strong(expected, kuv::ByteSwap(before_), std::memory_order_acq_rel);
  }

 private:
  // Must stay declared before before_, whose initialiser loads through it.
  std::atomic_ref<std::uint32_t> word_;
  std::uint32_t before_;
};

// The object's guarded words up to `end` within the guest space.
void CheckObjectRange(std::uint32_t object, std::uint32_t end) {
  // Added in 64 bits so the sum cannot wrap: object 0xFFFFFF00 with end 0x130 gives 0x100000030
  // and is refused. An end exactly at 4 GiB passes.
  if (std::uint64_t{object} + end > kGuestSpaceEnd) throw std::runtime_error("guest shader reference overflow");
}

void CountdownBody(OverrideCall& call) {
  if (ThisThreadFrameFlags().frame_advances) return call.CallOriginal();
  const GuestReader reader(call.base());
  const std::uint32_t object = call.ctx().r3.u32;
  CheckObjectRange(object, 0x130);
  GuardedWord count(reader, object, 0x128);
  GuardedWord next(reader, object, 0x12C);
  call.CallOriginal();
  // A count of 5 that the routine left at 4 goes back to 5, and then the word at 0x12C is put back
  // too. If the routine left anything but 4, say a new start value, both words keep what it wrote.
  if (!count.Restore(count.before() - 1)) return;
  const std::uint32_t now = next.Load();
  if (now != next.before()) next.Restore(now);
}

void CountUpBody(OverrideCall& call) {
  if (ThisThreadFrameFlags().frame_advances) return call.CallOriginal();
  const GuestReader reader(call.base());
  const std::uint32_t object = call.ctx().r3.u32;
  CheckObjectRange(object, 0x48);
  GuardedWord count(reader, object, 0x44);
  call.CallOriginal();
  // A count of 7 that became 8 returns to 7; any other result stays.
  count.Restore(count.before() + 1);
}

void QuadListBody(OverrideCall& call) {
  if (ThisThreadFrameFlags().frame_advances) return call.CallOriginal();
  const GuestReader reader(call.base());
  const std::uint32_t object = call.ctx().r3.u32;
  CheckObjectRange(object, 0x268);
  GuardedWord count(reader, object, 0x264);
  call.CallOriginal();
  // A hold is recorded only when the step was really undone and the thread has hold counters.
  if (count.Restore(count.before() - 1)) {
    if (NativeHoldCounters* holds = ThisThreadHoldCounters()) ++holds->lifetime;
  }
}

}  // namespace

void sub_82176708(PPCContext& ctx, std::uint8_t* base) { RunGuestOverride(g_countdown, ctx, base, &CountdownBody); }
void sub_8218ED68(PPCContext& ctx, std::uint8_t* base) { RunGuestOverride(g_count_up, ctx, base, &CountUpBody); }
void sub_8217C4A0(PPCContext& ctx, std::uint8_t* base) { RunGuestOverride(g_quad_list, ctx, base, &QuadListBody); }

bool InstallEffectCounterGuards() {
  bool installed = InstallGuestOverride(g_countdown, &sub_82176708);
  // The install call stands before the &&, so it runs even when an earlier one failed.
  installed = InstallGuestOverride(g_count_up, &sub_8218ED68) && installed;
  installed = InstallGuestOverride(g_quad_list, &sub_8217C4A0) && installed;
  return installed;
}

}  // namespace qel::native
