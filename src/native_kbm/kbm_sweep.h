#pragma once

// The diagnostic mouse sweep (qel_kbm_test_sweep): a 1 kHz thread that
// pretends the mouse sweeps right, stops, sweeps left and stops, 500 ms
// each, while a soldier was aimed within the last 100 ms. Started once by
// the merge; stopped and joined at shutdown, before the options and the
// keyboard-and-mouse state it reads are destroyed.

#include <cstdint>

namespace qel::kbm {

// The sweep's position in ms-units at `t_ms`: 0 to 500 over the first
// 500 ms of each 2 s, held to 1000, back to 0 by 1500, held to 2000.
double SweepPosition(double t_ms);
// The counts from `previous_ms` to `now_ms` at `rate` counts per ms.
float SweepCounts(double previous_ms, double now_ms, std::int32_t rate);

// Starts the thread on the first call (logged); later calls, and calls
// after StopSweepThread, do nothing. Any thread.
void EnsureSweepThread();
// Stops the thread and waits for it to end; idempotent. The application
// calls it at shutdown; a static holder does it too, before the statics it
// reads go.
void StopSweepThread();
bool SweepThreadRunningForTest();

// For tests: allows a new start after a stop.
void ResetSweepForTest();

}  // namespace qel::kbm
