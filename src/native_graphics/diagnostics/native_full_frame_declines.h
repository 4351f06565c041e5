#pragma once

// What the full-frame passes refuse to draw, and what they only note: each
// decline is counted for the swap statistics ("declines") and, with
// qel_native_coverage_census on, observed in the census as "pass:<name>";
// each distinct (pass, reason) pair is logged once, at most 64 pairs per
// function. Any thread; no bridge lock is taken.

#include <cstdint>
#include <string>

namespace qel::native {

void NativeFullFrameDeclined(const char* pass, const std::string& reason);
void NativeFullFrameNoted(const char* pass, const std::string& reason);

// Every decline of the run; never reset.
std::uint64_t NativeFullFrameDeclineCount();

// Frames whose native post failed, so the guest finish stage drew it (the
// host counts them); never reset. Any thread.
std::uint64_t NativeFullFramePostFallbackCount();
void CountNativeFullFramePostFallback();

}  // namespace qel::native
