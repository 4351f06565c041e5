#pragma once

// Where keyboard and mouse input and the merge's polls are reported for the
// input-latency measurement. The tracker connects itself at start; until
// then (and in tests that set none) the marks go nowhere.

namespace qel::kbm {

enum class InputMarkKind { kKey, kMouse };

struct LatencyMarks {
  void (*input)(InputMarkKind kind) = nullptr;
  // A merge that found nothing to pass on (unfocused, or the menu gate).
  void (*tick_idle)() = nullptr;
  // A merge (or aim claim) that passed input on.
  void (*tick_active)() = nullptr;
};

// `marks` must outlive its use; null disconnects. Any thread.
void SetLatencyMarks(const LatencyMarks* marks);

void MarkInput(InputMarkKind kind);
void MarkTickIdle();
void MarkTickActive();

}  // namespace qel::kbm
