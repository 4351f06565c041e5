#pragma once

namespace qel {

// The runtime's log console and the program's console both default to the
// backtick: a `bind_console` of "Backtick" moves to "F9" (logged). Any other
// value is the user's choice and stays. Answers whether it moved.
bool MoveRuntimeConsoleBinding();

}  // namespace qel
