#pragma once

// What an unlocked guest buffer tells the renderer: the native objects and
// cached meshes built from it are stale, and its data range was written.

#include <cstdint>
#include <mutex>

namespace qel::native {

class NativeWriteSubscriptions;

// Tells the observer a test installed that the meshes built from the guest
// object `word` names are out of date. Called under the bridge mutex.
void PruneNativeBufferMeshes(std::uint32_t word);
using NativeMeshPrune = void (*)(std::uint32_t word);
void SetNativeBufferMeshPruneForTest(NativeMeshPrune prune);

// Owner: the guest address of the buffer record whose contents changed;
// plain_words false reads its address and size words as a vertex fetch
// constant. Nothing with the gate off. Takes the bridge mutex (timed), then
// the hub mutex. Throws "guest shader reference overflow" for an owner at
// or above 0xFFFFFFE4, and the guest reader's error for an unreadable
// record.
void NotifyNativeBufferUpdate(const std::uint8_t* base, std::uint32_t owner, bool plain_words);
// The same on a given mutex and tracked-buffer set (tests).
void NotifyNativeBufferUpdateWith(std::mutex& bridge_mutex, NativeWriteSubscriptions& buffers,
                                  const std::uint8_t* base, std::uint32_t owner, bool plain_words);

// Buffer-update notifications of the process.
std::uint64_t NativeBufferUpdateCountForTest();
void ResetNativeBufferUpdateCountForTest();

}  // namespace qel::native
