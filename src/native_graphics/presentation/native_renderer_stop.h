#pragma once

// The one road by which the renderer stops for good while the game runs:
// the window host after a failed paint and the overrides after a failure
// the guest has already seen both report here, and the application shows
// the user why and closes (its callback).

#include <functional>
#include <string>

namespace qel::native {

// Replaces the process-wide callback a stopping renderer calls with its
// reason. Any thread; takes the callback's own mutex.
void SetNativeBackendHostStopCallback(std::function<void(const std::string&)> callback);

// Calls the callback, if any, with the reason on the calling thread. Any
// thread; takes the callback's mutex only to copy the callback.
void ReportNativeRendererStopped(const std::string& reason);

}  // namespace qel::native
