#include "native_graphics/backend/native_reuse_switch.h"

#include <atomic>

namespace qel::native {
namespace {

// Read on every cache lookup; ordering against other data is not needed.
std::atomic<bool> global_reuse_off{false};
thread_local bool thread_reuse_off = false;

}  // namespace

void SetNativeGlobalReuseOff(bool off) { global_reuse_off.store(off, std::memory_order_relaxed); }
bool NativeGlobalReuseOff() { return global_reuse_off.load(std::memory_order_relaxed); }

void SetNativeThreadReuseOff(bool off) { thread_reuse_off = off; }
bool NativeThreadReuseOff() { return thread_reuse_off; }

}  // namespace qel::native
