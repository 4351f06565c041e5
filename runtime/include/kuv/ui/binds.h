#pragma once

// Key bindings: a named action bound to the key held in a string option of
// the same name, so that users rebind it like any other option. A value is
// a comma-separated list of alternatives, each a key name optionally led by
// "Shift+", "Ctrl+" (or "Control+") and "Alt+"; the modifiers must match
// exactly ("F3" does not fire on Shift+F3).

#include <functional>
#include <string>
#include <string_view>

#include "kuv/ui/key_event.h"

namespace kuv::ui {

// Registers (or replaces) the bind `name`. When no option `name` exists,
// registers a string option `name` in category "Keys" with `default_key`
// and `description`; an existing option (defined statically, so that the
// configuration file can set it) keeps its value.
void RegisterBind(std::string_view name, std::string_view default_key, std::string_view description,
                  std::function<void()> action);
// Removes the bind, and the option when RegisterBind created it.
void UnregisterBind(std::string_view name);

// Runs the action of the first bind (in registration order) whose option
// holds the event's key and marks the event handled. Key repeats are
// consumed without running the action. False when no bind matched or the
// event was already handled. Any thread; the action runs on the caller's
// thread without the registry's lock held.
bool ProcessKeyEvent(KeyEvent& e);

// The key's name ("F3", "Backtick", "A"); empty for a code without a name.
std::string VirtualKeyToString(int virtual_key);
// The code of a key name, case-insensitive: every name VirtualKeyToString
// gives, plus a few aliases ("Enter", "Esc", "Ctrl", "`"). 0 when unknown.
int ParseVirtualKey(std::string_view name);

}  // namespace kuv::ui
