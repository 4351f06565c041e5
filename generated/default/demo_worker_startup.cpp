// The demo title's worker start-up routines at the real title's addresses:
// the worker initialisation answers success without starting a worker and
// the device defaults write nothing; the host renderer's overrides carry the
// CPU-side work.

#include "qelvane_pch.h"

// Worker initialisation: r3 = device; answers 1.
PPC_FUNC_IMPL(sub_8214EE50) {
  (void)base;
  ctx.r3.u64 = 1;
}

// Device defaults: r3 = device, kept.
PPC_FUNC_IMPL(sub_8214EFF8) { (void)ctx, (void)base; }
