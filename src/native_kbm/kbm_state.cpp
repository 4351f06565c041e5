/*
 * Keeps one mutex-guarded record of held keys, held buttons, pending motion and focus. Motion adds
 * up until a reader takes it and zeroes it under the same lock, so no count is taken twice. Keys
 * and buttons are levels instead: draining leaves them as they are, and they change on a new
 * event, a clear or a loss of focus.
 */
#include "native_kbm/kbm_state.h"

#include "native_kbm/kbm_latency_marks.h"

namespace qel::kbm {
namespace {

struct KbmState {
  std::mutex mutex;
  KbmSnapshot state;
};

// Made on first use, so it outlives whatever touched it first.
KbmState& State() {
  static KbmState state;
  return state;
}

// The caller must hold the mutex. Focus is left as it was.
void LetGoLocked(KbmSnapshot& state) {
  state.keys.fill(0);
  state.buttons.fill(0);
  state.mouse_dx = 0.0f;
  state.mouse_dy = 0.0f;
}

}  // namespace

void SetKey(int code, std::uint8_t down) {
  if (code < 0 || code >= static_cast<int>(kKeyCount)) return;
  bool pressed = false;
  {
    KbmState& s = State();
    std::lock_guard lock(s.mutex);
    std::uint8_t& key = s.state.keys[static_cast<std::size_t>(code)];
    // Repeated downs for a key already held are no new press, so only the change from up to down
    // is marked.
    pressed = down != 0 && key == 0;
    key = down;
  }
  // Outside the lock: the tracker takes its own.
  if (pressed) MarkInput(InputMarkKind::kKey);
}

void SetMouseButton(std::uint32_t index, std::uint8_t down) {
  if (index >= kMouseButtonCount) return;
  KbmState& s = State();
  std::lock_guard lock(s.mutex);
  s.state.buttons[index] = down;
}

void AddMouseDelta(float dx, float dy) {
  {
    KbmState& s = State();
    std::lock_guard lock(s.mutex);
    s.state.mouse_dx += dx;
    s.state.mouse_dy += dy;
  }
  if (dx != 0.0f || dy != 0.0f) MarkInput(InputMarkKind::kMouse);
}

void ClearInput() {
  KbmState& s = State();
  std::lock_guard lock(s.mutex);
  LetGoLocked(s.state);
}

void SetFocus(bool focused) {
  KbmState& s = State();
  std::lock_guard lock(s.mutex);
  if (s.state.focused && !focused) LetGoLocked(s.state);
  s.state.focused = focused;
}

KbmSnapshot Drain() {
  KbmState& s = State();
  std::lock_guard lock(s.mutex);
  KbmSnapshot copy = s.state;
  s.state.mouse_dx = 0.0f;
  s.state.mouse_dy = 0.0f;
  return copy;
}

bool TakeMouseDeltaIfFocused(float& dx, float& dy) {
  KbmState& s = State();
  std::lock_guard lock(s.mutex);
  // On false, neither dx nor dy is written and the stored motion stays, so callers must check the
  // result first.
  if (!s.state.focused) return false;
  dx = s.state.mouse_dx;
  dy = s.state.mouse_dy;
  s.state.mouse_dx = 0.0f;
  s.state.mouse_dy = 0.0f;
  return true;
}

KbmSnapshot Peek() {
  KbmState& s = State();
  std::lock_guard lock(s.mutex);
  return s.state;
}

void ResetKbmStateForTest() {
  KbmState& s = State();
  std::lock_guard lock(s.mutex);
  LetGoLocked(s.state);
  s.state.focused = false;
}

}  // namespace qel::kbm
