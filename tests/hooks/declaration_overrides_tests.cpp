// The vertex declarations over the demo's declaration routines: every
// declaration the guest creates or fills is published (64 elements at most),
// a failed publication leaves no entry for the address, and the device's
// embedded declaration is its current one in the same call.

#include "native_graphics/hooks/draw/declaration_overrides.h"

#include <gtest/gtest.h>

#include <cstring>
#include <stdexcept>
#include <vector>

#include "demo_declarations.h"
#include "guest_records.h"
#include "guest_records_declarations.h"
#include "native_graphics/hooks/draw/native_static_geometry_retirement.h"
#include "native_graphics/hooks/override_boundary.h"
#include "native_graphics/native_bridge.h"
#include "native_graphics/options/native_renderer_options.h"
#include "native_graphics/resources/native_bridge_resources.h"
#include "qelvane_image.h"
#include "test_support/guest_test_world.h"
#include "test_support/log_capture.h"

namespace qel::native {
namespace {

using namespace qel::demo;

// The device, the element list and the declaration sit at separate guest addresses, so that
// writing one does not overwrite another.
constexpr std::uint32_t kDevice = 0x82100000;
constexpr std::uint32_t kList = 0x82108000;
constexpr std::uint32_t kDeclaration = 0x8210A000;

class Declarations : public ::testing::Test, public qel::test::GuestTestWorld {
 protected:
  // The guest world must be running before the overrides are installed, and the log capture must
  // exist before the install writes its count. The path is switched on last; tests that need it
  // off clear the flag themselves, with the overrides still installed.
  void SetUp() override {
    Start(qel::test::GuestTestImage(PPCFuncMappings));
    ResetNativeOverridesStoppedForTest();
    qel::test::LogCapture log;
    ASSERT_TRUE(InstallDeclarationOverrides());
    EXPECT_TRUE(log.Contains("Native declaration overrides: installed=4 of 4")) << log.Text();
    FLAGS_qel_native_shader_bridge_storage_() = true;
    Forget();
  }
  void TearDown() override {
    Forget();
    FLAGS_qel_native_shader_bridge_storage_() = false;
    Stop();
  }
  // The bridge and the geometry bindings outlive a single test, so both records are emptied before
  // and after each one. Otherwise a declaration left at the same address could satisfy a later
  // lookup. Both are changed under the bridge lock.
  static void Forget() {
    Bridge& bridge = BridgeInstance();
    const BridgeLock lock(bridge);
    ResourcesLocked(bridge).declarations.clear();
    ProcessGeometryBindings().declarations.erase(kDevice);
  }
  // A list of `count` distinct elements and its end element.
  void WriteList(std::uint32_t count) {
    // Room for the elements plus the end element: a count of 64 writes 65 records, and a count of
    // 0 writes the end element alone.
    BigEndianWriter out = GuestRecordWriter(base(), kList, (count + 1) * kDeclarationElementBytes);
    for (std::uint32_t i = 0; i < count; ++i) {
      // The offset and the last argument both follow i, so no two elements have the same bytes and
      // a swapped or repeated one shows in the comparison.
      WriteGuestDeclarationElement(out, static_cast<std::uint16_t>(4 * i), kGuestTypeFloat3, kGuestUsagePosition,
                                   static_cast<std::uint8_t>(i));
    }
    WriteGuestDeclarationElement(out, 0, 0, 0, 0, kDeclarationEndStream);
  }
  // Copies the raw guest bytes from the declaration record itself, not from kList, so the
  // published bytes are checked against what the guest routine stored.
  std::vector<std::uint8_t> Elements(std::uint32_t declaration, std::uint32_t count) {
    const std::uint8_t* at = Host(declaration + kDeclarationElementsOffset);
    return {at, at + count * kDeclarationElementBytes};
  }
  // Returns a shared pointer, so the declaration stays valid after the lock is released, or null
  // when the address has no entry. It takes the bridge lock itself; the tests call it before
  // taking their own.
  static std::shared_ptr<const NativeDeclaration> Published(std::uint32_t declaration) {
    Bridge& bridge = BridgeInstance();
    const BridgeLock lock(bridge);
    const auto& registry = ResourcesLocked(bridge).declarations;
    const auto found = registry.find(declaration);
    return found == registry.end() ? nullptr : found->second;
  }
  // This routine fills a declaration at an address the caller picks, in r4, with the list in r5.
  // The create routine instead takes the device in r3 and the list in r4 and returns the address
  // it made.
  PPCContext Initialize(std::uint32_t declaration) {
    PPCContext ctx{};
    ctx.r4.u64 = declaration;
    ctx.r5.u64 = kList;
    return Call(kGuestDeclarationInitialize, ctx);
  }
};

TEST_F(Declarations, CreatedAndFilledDeclarationsArePublishedWithTheirElements) {
  // 0 and 64 are the two ends of the accepted range. A declaration without elements still gets an
  // entry, with empty bytes, so a null result would be a failure there as well.
  for (const std::uint32_t count : {0u, 2u, 64u}) {
    SCOPED_TRACE(count);
    WriteList(count);
    PPCContext ctx{};
    ctx.r3.u64 = kDevice;
    ctx.r4.u64 = kList;
    const std::uint32_t made = Call(kGuestDeclarationCreate, ctx).r3.u32;
    ASSERT_NE(made, 0u) << "the guest's result stands";
    const auto published = Published(made);
    ASSERT_NE(published, nullptr);
    // The end element is not part of the published bytes: two elements give 2 *
    // kDeclarationElementBytes, not three times.
    EXPECT_EQ(published->bytes.size(), count * kDeclarationElementBytes);
    EXPECT_EQ(published->bytes, Elements(made, count));
  }
}

TEST_F(Declarations, AFailedPublicationErasesTheEarlierEntryOfItsAddress) {
  // The first publication has to succeed, or the later check for a missing entry would pass
  // without anything having been erased.
  WriteList(3);
  Initialize(kDeclaration);
  ASSERT_NE(Published(kDeclaration), nullptr);
  // Rebuilt at the same address with 65 elements: the guest keeps it, the
  // draws must not find the 3 elements of its predecessor.
  SetWord(kDeclaration + kDeclarationCountOffset, 65);
  try {
    PublishNativeVertexDeclaration(base(), kDeclaration);
    ADD_FAILURE() << "65 elements were published";
  } catch (const std::runtime_error& error) {
    EXPECT_STREQ(error.what(), "invalid published declaration count");
  }
  // The throw alone is not enough; the old entry must be gone as well, since lookups go by address
  // and would return it.
  EXPECT_EQ(Published(kDeclaration), nullptr);
  // A declaration past the address space: the sum's error, no entry.
  EXPECT_THROW(PublishNativeVertexDeclaration(base(), 0xFFFFFFF0u), std::runtime_error);
}

TEST_F(Declarations, ThePathOffPublishesNothingAndKeepsTheGuestsResult) {
  // The flag is read when the override runs, so clearing it after the install is enough to stop
  // publication while the guest routine still makes its declaration.
  FLAGS_qel_native_shader_bridge_storage_() = false;
  WriteList(2);
  PPCContext ctx{};
  ctx.r3.u64 = kDevice;
  ctx.r4.u64 = kList;
  const std::uint32_t made = Call(kGuestDeclarationCreate, ctx).r3.u32;
  EXPECT_NE(made, 0u);
  EXPECT_EQ(Published(made), nullptr);
}

TEST_F(Declarations, TheEmbeddedDeclarationIsPublishedAndMadeTheDevicesCurrentInTheSameCall) {
  WriteList(2);
  PPCContext ctx{};
  ctx.r3.u64 = kDevice;
  ctx.r4.u64 = kList;
  Call(kGuestEmbeddedDeclarationBuild, ctx);
  // The embedded declaration lies inside the device record, so its registry key is the device
  // address plus a fixed offset rather than an address the guest returns.
  const std::uint32_t embedded = kDevice + kDeviceEmbeddedDeclarationOffset;
  EXPECT_EQ(Word(kDevice + kDeviceCurrentDeclarationOffset), embedded);
  // Masked, because this test does not fix the other dirty bits.
  EXPECT_EQ(U64(kDevice + kDeviceDirtyMaskOffset) & kDeviceDeclarationDirty, kDeviceDeclarationDirty);
  ASSERT_NE(Published(embedded), nullptr);
  EXPECT_EQ(Published(embedded)->bytes, Elements(embedded, 2));
  Bridge& bridge = BridgeInstance();
  const BridgeLock lock(bridge);
  EXPECT_EQ(ProcessGeometryBindings().declarations.at(kDevice), embedded);
}

// The setter against the demo's translated setter: the same device words
// and the same r11 and r12, and the declaration recorded for the device.
TEST_F(Declarations, TheSetterLeavesTheGuestSettersWordsAndRegistersAndRecordsTheDeclaration) {
  constexpr std::uint32_t kDeviceBytes = 0x3100;
  // The masks cover none set, all set, the declaration's own already set and unrelated ones that
  // must survive. Declaration 0 is included because clearing the device's declaration is recorded
  // like any other value.
  const struct {
    std::uint32_t declaration;
    std::uint64_t dirty;
  } cases[] = {{kDeclaration, 0}, {kDeclaration, 0xFFFFFFFFFFFFFFFFull}, {0, 0x0000000100000001ull},
               {kDeclaration, kDeviceDeclarationDirty}, {0x8210A0C0, 0x8000000000000000ull}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.declaration);
    SetU64(kDevice + kDeviceDirtyMaskOffset, c.dirty);
    // A value that no case uses, so a setter that skipped the store would be noticed even for
    // declaration 0.
    SetWord(kDevice + kDeviceCurrentDeclarationOffset, 0x12345678);
    const std::vector<std::uint8_t> start(Host(kDevice), Host(kDevice) + kDeviceBytes);
    PPCContext guest{};
    guest.r3.u64 = kDevice;
    guest.r4.u64 = c.declaration;
    // 7 and 9 differ from what the setter leaves behind, so a register it failed to write would
    // show up.
    guest.r11.u64 = 7;
    guest.r12.u64 = 9;
    // Copied before the translated setter changes guest, so both runs begin with the same
    // registers.
    PPCContext ctx = guest;
    ::sub_82149A90(guest, base());
    const std::vector<std::uint8_t> expected(Host(kDevice), Host(kDevice) + kDeviceBytes);
    // Puts the device back as it was before the first run. Without this the current declaration
    // and dirty bits would already be in place, and a second setter that wrote nothing would still
    // match.
    std::memcpy(Host(kDevice), start.data(), kDeviceBytes);
    ctx = Call(kDeclarationSetter, ctx);
    // Compares the whole block rather than the two known words, so a stray write elsewhere in it
    // fails too.
    EXPECT_EQ(std::vector<std::uint8_t>(Host(kDevice), Host(kDevice) + kDeviceBytes), expected);
    EXPECT_EQ(Word(kDevice + kDeviceCurrentDeclarationOffset), c.declaration);
    EXPECT_EQ(U64(kDevice + kDeviceDirtyMaskOffset), c.dirty | kDeviceDeclarationDirty);
    EXPECT_EQ(ctx.r11.u64, guest.r11.u64);
    EXPECT_EQ(ctx.r12.u64, guest.r12.u64);
    EXPECT_EQ(ctx.r12.u64, kDeviceDeclarationDirty);
    EXPECT_EQ(ctx.r3.u64, kDevice);
    Bridge& bridge = BridgeInstance();
    const BridgeLock lock(bridge);
    // A binding of 0 is an entry with the value 0, not a missing one; at() would throw if none had
    // been recorded.
    EXPECT_EQ(ProcessGeometryBindings().declarations.at(kDevice), c.declaration);
  }
}

TEST_F(Declarations, WithThePathOffTheSetterIsTheGuestsAndNothingIsRecorded) {
  FLAGS_qel_native_shader_bridge_storage_() = false;
  SetU64(kDevice + kDeviceDirtyMaskOffset, 1);
  PPCContext ctx{};
  ctx.r3.u64 = kDevice;
  ctx.r4.u64 = kDeclaration;
  ctx = Call(kDeclarationSetter, ctx);
  EXPECT_EQ(Word(kDevice + kDeviceCurrentDeclarationOffset), kDeclaration);
  EXPECT_EQ(U64(kDevice + kDeviceDirtyMaskOffset), kDeviceDeclarationDirty | 1);
  // r11 ends up holding the merged mask: starting from 1, it is the declaration bits together with
  // 1.
  EXPECT_EQ(ctx.r11.u64, kDeviceDeclarationDirty | 1);
  EXPECT_EQ(ctx.r3.u64, kDevice);
  Bridge& bridge = BridgeInstance();
  const BridgeLock lock(bridge);
  // The entry must be absent, not zero. SetUp has already removed any binding left for this
  // device, so one found here would come from this call.
  EXPECT_FALSE(ProcessGeometryBindings().declarations.contains(kDevice));
}

}  // namespace
}  // namespace qel::native
