#pragma once

// Test builds only: an SDL virtual gamepad that plays a fixed timeline of
// buttons, axes, a detach and an attach, and logs the rumble it is given,
// so that a program test sees the controller path end to end.

namespace qel::diag {

// Starts the timeline when --qel_test_virtual_pad is set. UI thread, after
// the input system exists.
void StartVirtualPadTimeline();

}  // namespace qel::diag
