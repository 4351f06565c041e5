#pragma once

// The material pass one scene group hands to the next during a group
// iteration: the scene queue override stores a group's resolved render
// state, samplers, view block and targets here, and the next group starts
// from them. The group iteration owns one for its walk while
// qel_native_scene_pass_owned is on; otherwise the thread has none.

#include <array>
#include <cstdint>

#include "kuv/thread/thread_slot.h"

namespace qel::native {

struct NativeInheritedMaterialPass {
  std::uint32_t device = 0;
  // The 96-byte native render state and the word after it, then 16 sampler
  // states of 24 bytes.
  std::array<std::uint8_t, 488> material_state{};
  std::array<std::uint8_t, 48> view_state{};
  std::array<std::uint8_t, 128> targets{};
  bool valid = false;
};

// The thread's current pass; null when none is installed.
inline NativeInheritedMaterialPass*& ThisThreadInheritedMaterialPass() {
  static kuv::thread::ThreadSlot<NativeInheritedMaterialPass*> pass;
  return pass.Get();
}

// Installs a fresh pass (not valid) when `owned`, else none, and puts the
// previous pointer back at the end, also when unwinding.
class NativeInheritedMaterialPassScope final {
 public:
  explicit NativeInheritedMaterialPassScope(bool owned) : previous_(ThisThreadInheritedMaterialPass()) {
    ThisThreadInheritedMaterialPass() = owned ? &pass_ : nullptr;
  }
  ~NativeInheritedMaterialPassScope() { ThisThreadInheritedMaterialPass() = previous_; }
  NativeInheritedMaterialPassScope(const NativeInheritedMaterialPassScope&) = delete;
  NativeInheritedMaterialPassScope& operator=(const NativeInheritedMaterialPassScope&) = delete;

 private:
  NativeInheritedMaterialPass pass_;
  NativeInheritedMaterialPass* previous_;
};

}  // namespace qel::native
