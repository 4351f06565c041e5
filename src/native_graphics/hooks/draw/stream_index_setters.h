#pragma once

// The guest's vertex stream and index buffer setters (0x82137410,
// 0x821375C0) done on the host with the native path on: the device words
// the guest's setters leave, the replaced buffer retired through the
// device's queue, and the binding recorded for the native draws. Every
// read, destination and stack test comes before the first store; a failure
// there leaves the call to the guest's setter, and so does a queue refill
// whose cursor the queue cannot take (after the setter's first stores,
// which the guest's setter writes again). After either the binding is the
// guest setter's.

#include <cstdint>

#include "kuv/ppc/ppc_context.h"

namespace qel::native {

// r3 device, r4 stream (0..15), r5 vertex buffer or 0, r6 offset, r7
// stride, r8 the 64-bit dirty mask. Guest thread; takes the bridge gate
// and mutex (timed) for the map, after the guest words are stored.
void sub_82137410(PPCContext& ctx, std::uint8_t* base);
// r3 device, r4 index buffer or 0. As the stream setter.
void sub_821375C0(PPCContext& ctx, std::uint8_t* base);

// Both through the one boundary; logs "Native stream and index setters:
// installed=N of 2". UI thread, start-up.
bool InstallStreamIndexSetters();

}  // namespace qel::native
