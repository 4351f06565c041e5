/*
 * Supplies the host functions and the setup with which runtime tests run a tiny guest image.
 * SetUpTestRuntime hands the runtime an image description whose table pairs guest addresses with
 * these functions. They take arguments and leave results in the context's registers, and some also
 * count in shared atomics. Nothing here resets those counters, so a test has to start from a known
 * value.
 */
#include "runtime_test_image.h"

#include "kuv/byte_order.h"
#include "kuv/kernel/kernel.h"
#include "kuv/kernel/xboxkrnl_module.h"
#include "kuv/runtime/export_resolver.h"
#include "kuv/system/kernel_state.h"

namespace qel::test {

std::atomic<int> g_reached_before{0};
std::atomic<int> g_reached_after{0};
std::atomic<int> g_thread_bodies{0};

namespace {

void AddOne(PPCContext& ctx, std::uint8_t*) { ctx.r3.u64 += 1; }

void AddArgs(PPCContext& ctx, std::uint8_t*) { ctx.r3.u64 += ctx.r4.u64 + ctx.r5.u64; }

void CallsUntranslated(PPCContext& ctx, std::uint8_t* base) {
  // If only this counter has moved, the indirect call did not come back.
  ++g_reached_before;
  CallIndirect(ctx, base, kGuestNoFunction);
  ++g_reached_after;
}

void SleepsLong(PPCContext& ctx, std::uint8_t* base) {
  // The interval lives in the caller's new frame, as guest code keeps it.
  ctx.r1.u64 -= 0x20;
  // A negative interval is relative and counts units of 100 nanoseconds, so 100,000,000 of them
  // make ten seconds. Guest memory is big-endian, hence the swapping store.
  kuv::StoreBE64(base + ctx.r1.u32 + 0x10, static_cast<std::uint64_t>(std::int64_t{-100'000'000}));
  ctx.r3.u64 = 1;
  ctx.r4.u64 = 0;
  ctx.r5.u64 = ctx.r1.u32 + 0x10;
  CallKernelExport(ctx, base, kuv::kernel::xboxkrnl::kOrdinalKeDelayExecutionThread);
  ctx.r1.u64 += 0x20;
  ++g_reached_after;
}

void ThreadBody(PPCContext& ctx, std::uint8_t*) {
  ++g_thread_bodies;
  ctx.r3.u64 *= 2;
}

void Entry(PPCContext& ctx, std::uint8_t*) { ctx.r3.u64 = kEntryResult; }

void LastSlot(PPCContext& ctx, std::uint8_t*) { ctx.r3.u64 = kLastSlotResult; }

// The null row ends the table, as the image description gets a pointer and no count.
const PPCFuncMapping kMappings[] = {
    {kGuestAddOne, &AddOne},
    {kGuestAddArgs, &AddArgs},
    {kGuestCallsUntranslated, &CallsUntranslated},
    {kGuestSleepsLong, &SleepsLong},
    {kGuestThreadBody, &ThreadBody},
    {kGuestEntry, &Entry},
    {kGuestLastSlot, &LastSlot},
    {0, nullptr},
};

}  // namespace

kuv::PPCImageInfo TestImageInfo() {
  kuv::PPCImageInfo info;
  info.code_base = kTestCodeBase;
  info.code_size = kTestCodeSize;
  info.image_base = kTestImageBase;
  info.image_size = kTestImageSize;
  info.func_mappings = kMappings;
  return info;
}

std::uint32_t SetUpTestRuntime(kuv::Runtime& runtime) {
  kuv::RuntimeConfig config;
  config.kernel_initializer = &kuv::kernel::InitializeKernel;
  return runtime.Setup(TestImageInfo(), std::move(config));
}

// Needs a kernel that is already set up and an ordinal the module exports, since both lookups are
// used directly.
void CallKernelExport(PPCContext& ctx, std::uint8_t* base, std::uint32_t ordinal) {
  const auto* entry =
      kuv::system::kernel_state()->export_resolver().GetExportByOrdinal(kuv::kernel::xboxkrnl::kModuleName, ordinal);
  entry->function(ctx, base);
}

}  // namespace qel::test
