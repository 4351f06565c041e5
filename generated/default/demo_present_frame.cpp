#include "demo_present_frame.h"

#include "demo_guest_calls.h"
#include "demo_present_binds.h"
#include "guest_records.h"
#include "guest_records_fences.h"
#include "guest_records_frame_loop.h"
#include "qelvane_image.h"

namespace qel::demo {

// The dispatcher names the scene manager the helper drew on; its device
// binds the next pass's declaration and shaders and presents; the busy
// ticks its swap's statistics flip published are added to the title's
// total.
void DemoPresentFrame(PPCContext& ctx, std::uint8_t* base) {
  EnterFrame(ctx, base, 0x60);
  const std::uint32_t scene = PPC_LOAD_U32(kDemoDispatcherAddress + kDispatcherSceneOffset);
  const std::uint32_t device = PPC_LOAD_U32(scene + kSceneDeviceOffset);
  DemoBindPresentDeclarationAndShaders(ctx, base, device);
  ctx.r3.u64 = device;
  PPC_CALL_GUEST(kGuestPresent, 0x821A71F8);
  PPC_STORE_U64(kDemoBusyTicksTotalAddress, PPC_LOAD_U64(kDemoBusyTicksTotalAddress) +
                                                PPC_LOAD_U32(device + kDevicePublishedBusyKind3Offset));
  LeaveFrame(ctx, base, 0x60);
}

}  // namespace qel::demo
