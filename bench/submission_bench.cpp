// The submission side's two paths measured against the guest's own: one
// flush of a 64-byte run through the overrides (cache ranges, the fence
// captured, the run dispatched on the host ring cursor, the realign)
// against the demo title's flush that writes the fence packet; and a fence
// wait on an already-completed fence against one checked read of the fence
// word.

#include <benchmark/benchmark.h>

#include <cstdint>
#include <memory>

#include "bench_guest_world.h"
#include "kuv/byte_order.h"
#include "kuv/memory/memory.h"
#include "kuv/ppc/ppc_context.h"
#include "kuv/runtime/export_resolver.h"
#include "kuv/runtime/function_table.h"
#include "kuv/system/kernel_state.h"
#include "native_graphics/backend/native_completion_pool.h"
#include "native_graphics/bridge/guest_reader.h"
#include "native_graphics/hooks/fences/native_fence_access.h"
#include "native_graphics/hooks/fences/native_fence_overrides.h"
#include "native_graphics/hooks/fences/native_fence_producer.h"
#include "native_graphics/hooks/fences/native_fence_records.h"
#include "native_graphics/hooks/fences/native_fence_wait.h"
#include "native_graphics/hooks/fences/native_submission_cursor.h"
#include "native_graphics/hooks/fences/native_submission_flush.h"
#include "native_graphics/hooks/fences/native_submission_overrides.h"
#include "native_graphics/native_bridge.h"
#include "native_graphics/options/native_renderer_options.h"
#include "test_support/fake_render_backend.h"
#include "test_support/guest_test_image.h"

namespace qel::native {
namespace {

// Measures a command flush and a fence wait on a small guest world with a ring, a device record
// and a fence word. GuestFlush calls the guest routines defined here; NativeFlush makes the same
// call after InstallNative has put the overrides in the function table. The table and the guest
// are shared by all benchmarks in the process, so the registration order matters: GuestFlush must
// come before the first InstallNative. The two read benchmarks give the cost of one fence word
// read, against which the completed wait can be judged.
constexpr std::uint32_t kDevice = 0x82004000;
constexpr std::uint32_t kFenceBlock = 0x82013000;
constexpr std::uint32_t kRing = 0x82020000;
constexpr std::uint32_t kPcr = 0x70000000;
constexpr std::uint32_t kStackTop = 0x7000F000;

std::uint32_t Load(std::uint8_t* base, std::uint32_t address) { return kuv::LoadBE32(PPCHostAddress(base, address)); }
void Store(std::uint8_t* base, std::uint32_t address, std::uint32_t value) {
  kuv::StoreBE32(PPCHostAddress(base, address), value);
}

// The demo title's guest routines: the producer writes the 40-byte fence
// packet, the flush fences the run and realigns.
void GuestProducer(PPCContext& ctx, std::uint8_t* base) {
  // Called with the device in r3 and the packet's address in r4; returns the address just past the
  // packet in r3.
  const std::uint32_t device = ctx.r3.u32;
  const std::uint32_t command = ctx.r4.u32;
  const std::uint32_t issued = Load(base, device + kDeviceIssuedSequenceOffset);
  const std::uint32_t cursor = Load(base, device + kDeviceRingCursorOffset);
  const std::uint32_t epoch = Load(base, device + kDeviceEpochOffset);
  Store(base, command, 0xC0044600);
  Store(base, command + 4, Load(base, device + kDeviceFenceBlockOffset));
  Store(base, command + 8, issued);
  // The cursor is word aligned, so its two low bits are free to carry the epoch's low bits: cursor
  // 0x8202003C with epoch 5 is written as 0x8202003D.
  Store(base, command + 12, cursor | (epoch & 3));
  for (std::uint32_t at = 16; at < kFenceCommandSize; at += 4) Store(base, command + at, 0);
  Store(base, device + kDeviceProducedEpochOffset, epoch);
  Store(base, device + kDeviceProducedCursorOffset, cursor);
  // The packet holds the sequence as it was before this step; the device moves on by 2 for the
  // next fence.
  Store(base, device + kDeviceIssuedSequenceOffset, issued + 2);
  ctx.r3.u64 = command + kFenceCommandSize;
}
void GuestFlushRoutine(PPCContext& ctx, std::uint8_t* base) {
  const std::uint32_t device = ctx.r3.u32;
  const std::uint64_t lr = ctx.lr;
  // The cursor names the last word written, so the packet starts one word later: 0x8202003C gives
  // 0x82020040.
  ctx.r4.u64 = Load(base, device + kDeviceRingCursorOffset) + 4;
  ctx.lr = 0x8213CEC8;
  // Looked up through the table at each call, so an override installed for the producer would be
  // reached from here as well.
  kuv::runtime::ResolveIndirectFunction(kGuestFenceProducer)(ctx, base);
  // Rounds up to the next 32-byte boundary. A packet at 0x82020040 ends at 0x82020068, the new run
  // starts at 0x82020080, and the cursor is left one word before it at 0x8202007C.
  const std::uint32_t aligned = (ctx.r3.u32 + 31) & ~31u;
  Store(base, device + kDeviceRunStartOffset, aligned);
  Store(base, device + kDeviceRingCursorOffset, aligned - 4);
  ctx.r3.u64 = aligned - 4;
  ctx.lr = lr;
}
// Save keeps the low word of r12 eight bytes below the stack pointer, and Restore loads lr from
// the same place, so r1 must be equal at both calls.
void Save(PPCContext& ctx, std::uint8_t* base) { Store(base, ctx.r1.u32 - 8, ctx.r12.u32); }
void Restore(PPCContext& ctx, std::uint8_t* base) { ctx.lr = Load(base, ctx.r1.u32 - 8); }

kuv::PPCImageInfo Image() {
  // Static, so the table outlives this call; the entry with address 0 marks its end.
  static const PPCFuncMapping kFunctions[] = {{kGuestFenceProducer, &GuestProducer},
                                              {kGuestSubmissionFlush, &GuestFlushRoutine},
                                              {0x821E7F54, &Save},
                                              {0x821E7FA4, &Restore},
                                              {0, nullptr}};
  const kuv::PPCImageInfo info = qel::test::GuestTestImage(kFunctions);
  return info;
}

// Completion markers that are complete at once, pooled as the Direct3D 12
// back end pools its own.
class DoneBackend final : public testing::FakeRenderBackend {
 public:
  class Done final : public NativeBackendCompletion {
   public:
    bool IsComplete() override { return true; }
  };
  DoneBackend() : FakeRenderBackend("d3d12") {}
  std::shared_ptr<NativeBackendCompletion> CreateCompletion() override {
    // The first callable makes a new marker. The second has nothing to do, because Done holds no
    // state that would need a reset.
    return pool_.Take([] { return std::make_shared<Done>(); }, [](Done&) {});
  }

 private:
  NativeCompletionPool<Done> pool_;
};

// The pages are committed before the table is built and before the first store, since the device
// record, the fence block and the ring all lie in the first range.
struct Guest : qel::bench::GuestBenchWorld {
  Guest() {
    Commit(0x82000000, 0x30000);
    Commit(0x82578000, 0x1000);
    Commit(kPcr, 0x10000);
    BuildTable(Image());
    Store(kDevice + kDeviceFenceBlockOffset, kFenceBlock);
    Store(kDevice + kDeviceIssuedSequenceOffset, 2);
    Store(kDevice + kDeviceRingEndOffset, kRing + 0x8000);
    kuv::StoreBE64(PPCHostAddress(base(), kDevice + 0x2D18), 0xFFFFFFFF);
  }
  std::uint8_t* base() { return memory.virtual_membase(); }
  void Store(std::uint32_t address, std::uint32_t value) { qel::native::Store(base(), address, value); }
  // A 64-byte run at the ring's start.
  void OpenRun() {
    // A flush moves both the run start and the cursor, so they are set back before each one. The
    // cursor goes to 0x8202003C, the last word of the 64 bytes; without this the run would creep
    // along the ring and change in length.
    Store(kDevice + kDeviceRunStartOffset, kRing);
    Store(kDevice + kDeviceRingCursorOffset, kRing + 64 - 4);
  }
};

Guest& TheGuest() {
  static Guest guest;
  return guest;
}

PPCContext DeviceCall() {
  PPCContext ctx{};
  ctx.r1.u64 = kStackTop;
  ctx.r13.u64 = kPcr;
  ctx.r3.u64 = kDevice;
  return ctx;
}

void GuestFlush(benchmark::State& state) {
  Guest& guest = TheGuest();
  PPCFunc* flush = kuv::runtime::ResolveIndirectFunction(kGuestSubmissionFlush);
  alignas(64) PPCContext ctx = DeviceCall();
  for (auto _ : state) {
    guest.OpenRun();
    // The flush returns its new cursor in r3, so the device has to be loaded again for the next
    // call.
    ctx.r3.u64 = kDevice;
    flush(ctx, guest.base());
  }
}
BENCHMARK(GuestFlush);

// Puts the overrides in place for the calling benchmark. On false the state already carries the
// error, and the caller must return without entering its loop.
bool InstallNative(benchmark::State& state) {
  // Builds the guest first, because the overrides need an existing function table to go into.
  TheGuest();
  FLAGS_qel_native_host_storage_() = true;
  FLAGS_qel_native_shader_bridge_storage_() = false;
  FLAGS_qel_native_fence_probe_storage_() = false;
  if (!InstallNativeFenceOverrides() || !InstallNativeSubmissionOverrides()) {
    state.SkipWithError("an override has no table slot");
    return false;
  }
  Bridge& bridge = BridgeInstance();
  const BridgeLock lock(bridge);
  // A later benchmark calls this again and keeps the back end, with its pool, from the first call.
  if (!bridge.scene_backend) bridge.scene_backend = std::make_shared<DoneBackend>();
  ResetSubmissionCursor(kDevice, 0x3FF);
  return true;
}

void NativeFlush(benchmark::State& state) {
  if (!InstallNative(state)) return;
  Guest& guest = TheGuest();
  // The lookup is the same as in GuestFlush but comes after the install, so it yields the
  // override.
  PPCFunc* flush = kuv::runtime::ResolveIndirectFunction(kGuestSubmissionFlush);
  alignas(64) PPCContext ctx = DeviceCall();
  for (auto _ : state) {
    guest.OpenRun();
    ctx.r3.u64 = kDevice;
    flush(ctx, guest.base());
  }
}
BENCHMARK(NativeFlush);

// The reader's full check, as every fence word read made before the hooks
// kept their pages.
void CheckedFenceRead(benchmark::State& state) {
  const GuestReader reader(TheGuest().base());
  for (auto _ : state) benchmark::DoNotOptimize(kuv::LoadBE32(reader.Bytes(kFenceBlock, 4)));
}
BENCHMARK(CheckedFenceRead);

// The same read through the thread's page cache, as the fence hooks make it.
void CachedFenceRead(benchmark::State& state) {
  const GuestReader reader(TheGuest().base());
  for (auto _ : state) benchmark::DoNotOptimize(FenceGuestWord(reader, kFenceBlock));
}
BENCHMARK(CachedFenceRead);

void CompletedFenceWait(benchmark::State& state) {
  if (!InstallNative(state)) return;
  Guest& guest = TheGuest();
  // The fence word stands at 8 and the wait asks for 6, with 10 as the next sequence to issue. The
  // sequence asked for has been passed, so the loop times the early way out and no real waiting.
  guest.Store(kDevice + kDeviceIssuedSequenceOffset, 10);
  guest.Store(kFenceBlock, 8);
  PPCFunc* wait = kuv::runtime::ResolveIndirectFunction(kGuestFenceWait);
  alignas(64) PPCContext ctx = DeviceCall();
  for (auto _ : state) {
    ctx.r3.u64 = kDevice;
    ctx.r4.u64 = 6;
    wait(ctx, guest.base());
  }
}
BENCHMARK(CompletedFenceWait);

}  // namespace
}  // namespace qel::native
