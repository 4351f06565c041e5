/*
 * Runs each case twice over the same guest memory, first through the translated setters called
 * directly, then through the native geometry handoff of a queued group. The state after the
 * setters is kept as the expected image, and the starting snapshot is restored before the handoff
 * runs. Both runs must leave the same memory, and the counting wrappers installed in the function
 * table must see no call.
 */
#include <gtest/gtest.h>

#include <vector>

#include "demo_scene_queue.h"
#include "guest_records_scene_queue.h"
#include "kuv/runtime/function_table.h"
#include "material_activation_test_world.h"
#include "native_graphics/bridge/guest_reader.h"
#include "native_graphics/hooks/draw/native_queued_group_setup.h"
#include "native_graphics/hooks/draw/native_queued_scene_group.h"
#include "native_graphics/hooks/draw/native_static_geometry_retirement.h"

namespace qel::native::material_test {
namespace {

using QueuedGroupGeometryTest = MaterialActivationWorld;

// Calls of the stream and index setters through the function table.
int g_table_setter_calls = 0;
void CountedStreamSetter(PPCContext& ctx, std::uint8_t* base) {
  ++g_table_setter_calls;
  ::sub_82137410(ctx, base);
}
void CountedIndexSetter(PPCContext& ctx, std::uint8_t* base) {
  ++g_table_setter_calls;
  ::sub_821375C0(ctx, base);
}

// The handoff leaves the group's geometry bound on the device as the demo's
// translated setters would, without calling them: the replaced stream and
// index buffers retired (queued, chained or left alone, the queue grown when
// full), and the new bindings recorded for the native draws.
TEST_F(QueuedGroupGeometryTest, TheHandoffInstallsTheGeometryAsTheGuestSettersWould) {
  constexpr std::uint32_t kVertexBuffer = kScratch + 0x100;
  constexpr std::uint32_t kIndexBuffer = kScratch + 0x200;
  constexpr std::uint32_t kOldVertexBuffer = kScratch + 0x300;
  constexpr std::uint32_t kOldIndexBuffer = kScratch + 0x400;
  constexpr std::uint32_t kDeclaration = kScratch + 0x500;
  constexpr std::uint32_t kBinds = kSceneQueueStateAddress + kQueueStateBinds;
  // Rows two to four each vary the first: a full queue with a zero tag, old buffers that are not
  // busy, and a device link already set.
  const struct {
    std::uint32_t busy;
    std::uint32_t link;
    bool full;
    std::uint8_t tag;
  } rows[] = {{1, 0, false, 0x80}, {1, 0, true, 0x00}, {0, 0, false, 0x80}, {1, 0x1234, false, 0x80}};
  kuv::runtime::InstallOverride(0x82137410, &CountedStreamSetter);
  kuv::runtime::InstallOverride(0x821375C0, &CountedIndexSetter);
  for (const auto& row : rows) {
    g_table_setter_calls = 0;
    SetWord(kVertexBuffer + 24, 0xA0123400);
    SetWord(kVertexBuffer + 28, 0x40);
    SetWord(kOldVertexBuffer, row.busy);
    SetWord(kOldIndexBuffer, row.busy);
    SetWord(kDevice + 0x2F9C, kOldVertexBuffer);
    SetWord(kDevice + 0x2F84, kOldIndexBuffer);
    SetWord(kDevice + 0x2A1C, row.link);
    if (row.full) SetWord(kDevice + 0x335C, Word(kDevice + 0x3360));
    PPCContext ctx = Context();
    // The tag bytes lie below the stack pointer, where called code can place its frame. Writing
    // them before the snapshot gives both runs the same starting bytes.
    Host(ctx.r1.u32 - 64)[0] = row.tag;
    Host(ctx.r1.u32 - 48)[0] = row.tag;
    const std::uint32_t binds = Word(kBinds);

    const std::vector<std::uint8_t> start = Snapshot();
    // The setters work on a copy of the registers, because the handoff below has to start from the
    // unchanged ctx.
    PPCContext guest = ctx;
    guest.r3.u64 = kDevice;
    guest.r4.u64 = 0;
    guest.r5.u64 = kVertexBuffer;
    guest.r6.u64 = 0;
    guest.r7.u64 = 16;
    guest.r8.u64 = 4096;
    ::sub_82137410(guest, base());
    guest.r3.u64 = kDevice;
    guest.r4.u64 = kDeclaration;
    ::sub_82149A90(guest, base());
    guest.r3.u64 = kDevice;
    guest.r4.u64 = kIndexBuffer;
    ::sub_821375C0(guest, base());
    // Undoes whatever the setter run did to the bind count, so the expected image holds the
    // earlier count and a handoff that changes it fails the comparison.
    SetWord(kBinds, binds);
    const std::vector<std::uint8_t> expected = Snapshot();
    Restore(start);

    NativeQueuedSceneGroup group;
    // The 16 repeats what the setter run passed in r7, and the 6 matches index_count below, so
    // both runs describe the same geometry.
    BeginNativeGeometryHandoff(group.geometryHandoff, {kVertexBuffer, kIndexBuffer, kDeclaration, 16, 6, kMaterial, 0});
    const GuestReader reader(base());
    NativeQueuedGroupCall call{group, kSceneQueueAddresses[0], kDevice, reader, ctx, base()};
    call.index_count = 6;
    call.Handoff()();
    EXPECT_EQ(Word(kBinds), binds) << "a guest setter ran";
    EXPECT_EQ(g_table_setter_calls, 0) << "a guest setter ran";
    EXPECT_EQ(FirstDifference(expected), 0u) << std::hex << row.busy << " " << row.link << " " << row.full;
    EXPECT_EQ(group.geometryInstallation.steps, 6u);
    const NativeGeometryBindings& bindings = ProcessGeometryBindings();
    // The key pairs the device with the 0 that the setter run passed in r4. A missing key makes at
    // throw, which fails the test.
    EXPECT_EQ(bindings.streams.at({kDevice, 0}), (NativeStreamBinding{kVertexBuffer, 0, 16}));
    EXPECT_EQ(bindings.declarations.at(kDevice), kDeclaration);
    EXPECT_EQ(bindings.index_buffers.at(kDevice), kIndexBuffer);
  }
}


}  // namespace
}  // namespace qel::native::material_test
