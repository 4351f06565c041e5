// The demo's quad list on the guest side: the draw routine counts its
// draws; the host records the rectangles.

#include "demo_guest_calls.h"
#include "guest_records_quad_list.h"
#include "qelvane_pch.h"

using namespace qel::demo;

// Quad list draw: r3 = scene manager, r4 = the quad list record.
PPC_FUNC_IMPL(sub_821A9900) {
  static_cast<void>(ctx.r3.u32);
  AddToU32(base, ctx.r4.u32 + kQuadListDrawsOffset, 1);
}
