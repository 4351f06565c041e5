#pragma once

#include <atomic>

namespace qel {

// Set by the menus and the console (UI thread): the engine pacing override
// holds the guest engine at its pacing point while this is set.
extern std::atomic<bool> GuestPauseRequested;
// Set by the engine pacing override (guest main thread) while it holds the
// engine there.
extern std::atomic<bool> GuestPauseActive;

}  // namespace qel
