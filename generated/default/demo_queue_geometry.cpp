// The demo title's scene queue groups get buffers of their own: the
// routine lays out each group's quad and buffer objects and hands the
// groups to the static-group producer, as the engine does for its static
// groups, so that the groups' geometry is known before the first preload
// that sees them.

#include "demo_guest_calls.h"
#include "demo_queue_geometry.h"
#include "guest_records_queue_geometry.h"
#include "guest_records_queue_worlds.h"

using namespace qel::demo;

// Called once, after the scene queues are laid out.
PPC_FUNC_IMPL(sub_821A9C00) {
  EnterFrame(ctx, base, 0x60);
  WriteDemoQueueGeometry(GuestPoker(base));
  WriteDemoQueueShaderChains(GuestPoker(base));
  ctx.r3.u64 = kQueueGeometryBlocksAddress;
  ctx.r4.u64 = kQueueGeometryGroups;
  PPC_CALL_GUEST(kGuestStaticGroupsPublish, 0x821A9C10);
  LeaveFrame(ctx, base, 0x60);
}
