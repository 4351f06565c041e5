/*
 * Checks the table that records which render-state words of a guest device were published and by
 * which producer. A publication reads the device's fields, converts them and stores those that the
 * producer's mask names, raising ownership bits and a revision. The audit compares owned words
 * with live ones and counts missing and differing fields. Blend factors and shader pairs are
 * published separately, with their own ownership marks.
 */
#include <gtest/gtest.h>

#include <array>
#include <mutex>
#include <optional>
#include <string>

#include "bridge/guest_memory_fixture.h"
#include "native_graphics/bridge/guest_read_window.h"
#include "native_graphics/bridge/native_render_state_publication.h"
#include "native_graphics/options/native_renderer_options.h"
#include "test_support/log_capture.h"

KUV_DECLARE_bool(qel_native_render_state_audit);

namespace qel::native::test {
namespace {

constexpr std::uint32_t kDevice = kWritable;
// One setter per field, in field order.
constexpr std::array<std::uint32_t, 6> kSetters = {0x82134F58, 0x82135530, 0x82134EB8,
                                                   0x82134F18, 0x82135B08, 0x82137978};

class RenderStateOwnershipTest : public GuestMemoryTest {
 protected:
  void SetUp() override {
    GuestMemoryTest::SetUp();
    FLAGS_qel_native_shader_bridge_storage_() = true;
    FLAGS_qel_native_render_state_audit_storage_() = true;
  }
  void TearDown() override {
    FLAGS_qel_native_shader_bridge_storage_() = false;
    FLAGS_qel_native_render_state_audit_storage_() = false;
    GuestMemoryTest::TearDown();
  }

  // Changes guest memory only. The table learns of it when Publish runs, so a SetField without a
  // Publish leaves the owned word behind the live one.
  void SetField(std::uint32_t field, std::uint32_t word) { SetWord(kDevice + kOwnedRenderStateOffsets[field], word); }
  void Publish(std::uint32_t producer, std::uint32_t device = kDevice) {
    PublishNativeRenderStateWith(mutex_, table_, reader, device, producer);
  }
  void Audit() { AuditNativeRenderState(table_, kDevice, ReadGuestDeviceRenderWords(reader, kDevice)); }

  std::mutex mutex_;
  NativeRenderStatePublications table_;
};

// Scans the range in steps of 4, the size of a guest instruction, and counts each address with a
// nonzero mask. Adding or removing a producer in this range changes the expected number.
TEST_F(RenderStateOwnershipTest, ThirtyNineProducers) {
  int known = 0;
  for (std::uint32_t address = 0x82134000; address < 0x82150000; address += 4) {
    known += NativeRenderStateProducerMask(address) != 0;
  }
  EXPECT_EQ(known, 39);
  EXPECT_EQ(NativeRenderStateProducerMask(0x82137978), 0x20u);
}

// Field 4 keeps the lowest four bits, so 0x12345678 is stored as 8, and 0x80000000 in field 5 is
// stored as 1. Bits 4 and 5 together make the flags 0x30, and the revision counts the two
// publications.
TEST_F(RenderStateOwnershipTest, FieldsAreConvertedAsStored) {
  SetField(4, 0x12345678);
  SetField(5, 0x80000000);
  Publish(kSetters[4]);
  Publish(kSetters[5]);
  const NativeRenderStatePublication& record = table_.entries.at(kDevice);
  EXPECT_EQ(record.words[4], 0x8u);
  EXPECT_EQ(record.words[5], 1u);
  EXPECT_EQ(record.ownership_flags, 0x30u);
  EXPECT_EQ(record.revision, 2u);
  EXPECT_EQ(record.last_producer, kSetters[5]);
}

// Fields 0 to 4 give the mask 0x1f, so field 5 is reported missing and complete ownership is
// refused. Later audits keep the count of 1, since the totals accumulate. Writing 0xBEEF to field
// 2 without publishing then shows up as a mismatch against the owned 0x102.
TEST_F(RenderStateOwnershipTest, WithoutFieldFiveTheAuditCountsMissing) {
  for (std::uint32_t field = 0; field < 5; ++field) {
    SetField(field, 0x100 + field);
    Publish(kSetters[field]);
  }
  qel::test::LogCapture log;
  Audit();
  EXPECT_EQ(table_.word_missing, 1u);
  EXPECT_TRUE(log.Contains("Native render-state missing fields: valid_mask=0x1f")) << log.Text();
  EXPECT_THROW(table_.RequireCompleteRenderStateOwnership(kDevice), std::runtime_error);

  Publish(kSetters[5]);
  Audit();
  EXPECT_TRUE(log.Contains("Native render-state ownership audit: device=0x100000, publications=6, checks=2, "
                           "missing=1, mismatches=0"))
      << log.Text();
  SetField(2, 0xBEEF);
  Audit();
  EXPECT_TRUE(log.Contains("Native render-state mismatch: field=2, owned=0x102, live=0xbeef, producer=0x82134eb8"));
}

// Three ways to fail: a null device, an unknown producer, and a device so high that its field
// addresses overflow 32 bits. The error ends up in the log and is not thrown to the caller.
TEST_F(RenderStateOwnershipTest, RefusedPublicationsLogAndStoreNothing) {
  qel::test::LogCapture log;
  Publish(kSetters[0], 0);
  Publish(0x82000000);
  Publish(kSetters[0], 0xFFFFF000);
  EXPECT_TRUE(log.Contains("Native render-state publication failed: device=0x0, producer=0x82134f58"));
  EXPECT_TRUE(log.Contains("producer=0x82000000, error=unknown native render-state producer"));
  EXPECT_TRUE(log.Contains("device=0xfffff000"));
  EXPECT_TRUE(table_.entries.empty());
  EXPECT_EQ(table_.publications, 0u);
}

// The device's valid earlier record goes too, so words from before the failure no longer pass as
// owned.
TEST_F(RenderStateOwnershipTest, AFailedPublicationDropsTheDevicesRecord) {
  Publish(kSetters[0]);
  ASSERT_EQ(table_.entries.count(kDevice), 1u);
  qel::test::LogCapture log;
  Publish(0x82000000);
  EXPECT_EQ(table_.entries.count(kDevice), 0u);
  EXPECT_TRUE(log.Contains("error=unknown native render-state producer"));
}

TEST_F(RenderStateOwnershipTest, AuditCadence) {
  // All six fields are owned first, so the audits find nothing missing and nothing that differs;
  // what remains in the log is the periodic line.
  for (std::uint32_t field = 0; field < 6; ++field) Publish(kSetters[field]);
  qel::test::LogCapture log;
  for (int check = 0; check < 40; ++check) Audit();
  const std::string text = log.Text();
  for (const int shown : {1, 8, 16, 32}) {
    EXPECT_NE(text.find("checks=" + std::to_string(shown) + ","), std::string::npos) << shown;
  }
  for (const int hidden : {9, 15, 33}) EXPECT_EQ(text.find("checks=" + std::to_string(hidden) + ","), std::string::npos);
  EXPECT_NE(text.find("missing=0, mismatches=0"), std::string::npos);
}

// With consumption off, the live factor is used, and a missing or different owned factor is only
// counted. With it on, the owned factor is used: a live value that disagrees throws, no live value
// at all is accepted, and a device without a published factor throws.
TEST_F(RenderStateOwnershipTest, BlendFactorConsumptionAndAudit) {
  const std::array<float, 4> live = {0.5f, 0.25f, 1, 1};
  FLAGS_qel_native_owned_render_state_storage_() = false;
  EXPECT_EQ(ResolveBlendFactorForDraw(table_, kDevice, live), live) << "consumption off: the live factor";
  EXPECT_EQ(table_.blend_factor_missing, 1u);
  EXPECT_THROW(table_.PublishNativeBlendFactor(0, live, 1), std::runtime_error);
  table_.PublishNativeBlendFactor(kDevice, {1, 1, 1, 1}, 7);
  EXPECT_EQ(ResolveBlendFactorForDraw(table_, kDevice, live), live);
  EXPECT_EQ(table_.blend_factor_mismatches, 1u);

  FLAGS_qel_native_owned_render_state_storage_() = true;
  EXPECT_THROW(ResolveBlendFactorForDraw(table_, kDevice, live), std::runtime_error);
  EXPECT_EQ(ResolveBlendFactorForDraw(table_, kDevice, std::nullopt), (std::array<float, 4>{1, 1, 1, 1}));
  EXPECT_THROW(ResolveBlendFactorForDraw(table_, 0x1234, std::nullopt), std::runtime_error);
  // TearDown does not reset this option, so the test turns it off itself.
  FLAGS_qel_native_owned_render_state_storage_() = false;
}

TEST_F(RenderStateOwnershipTest, PublicationsOfWordsAndBlendFactors) {
  struct Refused {
    std::uint32_t device;
    std::uint32_t flags;
  };
  // The flags must name at least one of the six words, so valid values run from 1 to 63. Both 0
  // and 64 are refused, and so is device 0.
  for (const Refused c : {Refused{kDevice, 0}, Refused{kDevice, 64}, Refused{0, 1}}) {
    EXPECT_EQ(ErrorOf([&] { table_.PublishNativeRenderState(c.device, {1, 2, 3, 4, 5, 6}, 9, c.flags); }),
              "invalid native render-state publication");
  }
  EXPECT_TRUE(table_.entries.empty());
  EXPECT_EQ(table_.publications, 0u);

  // A device whose only publication is a blend factor: flags 0, its factor owned.
  table_.PublishNativeBlendFactor(kDevice, {0.5f, 0, 0, 1}, 0x82135418);
  EXPECT_EQ(table_.entries.at(kDevice).ownership_flags, 0u);
  EXPECT_EQ(table_.entries.at(kDevice).blend_factor_owned, 1u);
  EXPECT_EQ(ErrorOf([&] { table_.RequireCompleteRenderStateOwnership(kDevice); }),
            "native render-state ownership is incomplete");
  // Blend factors do not count here, nor in the revision, which is why the two word publications
  // below end at revision 2.
  EXPECT_EQ(table_.publications, 0u);

  table_.PublishNativeRenderState(kDevice, {1, 2, 3, 4, 5, 6}, 0x82139638, 63);
  // The mask 32 selects word 5 alone. The zeros passed for the other words are ignored, so those
  // words and their producers stay from the earlier publication.
  table_.PublishNativeRenderState(kDevice, {0, 0, 0, 0, 0, 1}, 0x82137978, 32);
  // The reference is read again after later publications, so these must update the record in
  // place.
  const NativeRenderStatePublication& entry = table_.entries.at(kDevice);
  EXPECT_EQ(entry.words, (NativeRenderWords{1, 2, 3, 4, 5, 1}));
  EXPECT_EQ(entry.word_producers[5], 0x82137978u);
  EXPECT_EQ(entry.word_producers[4], 0x82139638u);
  EXPECT_EQ(entry.revision, 2u);
  EXPECT_EQ(entry.last_producer, 0x82137978u);

  // Two producers of word 1: the second stands.
  table_.PublishNativeRenderState(kDevice, {0, 7, 0, 0, 0, 0}, 0x82135530, 2);
  table_.PublishNativeRenderState(kDevice, {0, 8, 0, 0, 0, 0}, 0x82137CB8, 2);
  EXPECT_EQ(entry.words[1], 8u);
  EXPECT_EQ(entry.word_producers[1], 0x82137CB8u);
  EXPECT_EQ(entry.last_producer, 0x82137CB8u);
  EXPECT_EQ(table_.RequireCompleteRenderStateOwnership(kDevice), (NativeRenderWords{1, 8, 3, 4, 5, 1}));
}

// A device without an entry gives std::out_of_range, and an entry whose vertex half is not marked
// gives a different error. The try block is used because both the exception type and its text are
// checked.
TEST_F(RenderStateOwnershipTest, PublishedShaderPairs) {
  NativePublishedShaderPairs pairs;
  try {
    FindPublishedNativeShaderPair(pairs, kDevice);
    ADD_FAILURE();
  } catch (const std::out_of_range& error) {
    EXPECT_STREQ(error.what(), "invalid map<K, T> key");
  }
  pairs[kDevice] = {0x82028580, 1, 0, 0};
  EXPECT_EQ(ErrorOf([&] { FindPublishedNativeShaderPair(pairs, kDevice); }), "native shader pair not published");
  pairs[kDevice] = {0x82028580, 1, 0x82028500, 1};
  EXPECT_EQ(FindPublishedNativeShaderPair(pairs, kDevice).vertex_shader, 0x82028500u);
  EXPECT_EQ(FindPublishedNativeShaderPair(pairs, kDevice).pixel_shader, 0x82028580u);
}

// The setters write the stage's half: the vertex setter first leaves the
// pair without its pixel half, a zero shader is still a published one, and
// a withdrawn half is absent again.
TEST_F(RenderStateOwnershipTest, ShaderSettersPublishTheirStagesHalf) {
  NativePublishedShaderPairs pairs;
  PublishNativeShaderBinding(pairs, kDevice, 0, 0x82028500);
  EXPECT_EQ(ErrorOf([&] { FindPublishedNativeShaderPair(pairs, kDevice); }), "native shader pair not published");
  PublishNativeShaderBinding(pairs, kDevice, 1, 0);
  EXPECT_EQ(FindPublishedNativeShaderPair(pairs, kDevice).pixel_shader, 0u);
  PublishNativeShaderBinding(pairs, kDevice, 1, 0x82028580);
  EXPECT_EQ(FindPublishedNativeShaderPair(pairs, kDevice).vertex_shader, 0x82028500u);
  EXPECT_EQ(FindPublishedNativeShaderPair(pairs, kDevice).pixel_shader, 0x82028580u);
  WithdrawNativeShaderBinding(pairs, kDevice, 0);
  EXPECT_EQ(ErrorOf([&] { FindPublishedNativeShaderPair(pairs, kDevice); }), "native shader pair not published");
  // Withdrawing clears the mark but leaves the address in place. Whether a half is published must
  // therefore be read from its mark, not from a nonzero shader.
  EXPECT_EQ(pairs.at(kDevice).vertex_shader, 0x82028500u);
}

// The six words from 0x28B4 hold 0x10 to 0x15, and the expected result shows that field order is
// not address order: word 0 comes from 0x28B8 and word 1 from 0x28B4. For the refused device,
// 0xFFFFD74C + 0x28B4 is exactly 2^32, past the last guest address.
TEST_F(RenderStateOwnershipTest, LiveWordsAreReadInOneBlockAndBounded) {
  for (std::uint32_t i = 0; i < 6; ++i) SetWord(kDevice + 0x28B4 + 4 * i, 0x10 + i);
  SetWord(kDevice + 0x285C, 0xABCDEF37);
  SetWord(kDevice + 0x2D40, 7);
  EXPECT_EQ(ReadGuestDeviceRenderWords(reader, kDevice), (NativeRenderWords{0x11, 0x10, 0x15, 0x12, 7, 1}));
  EXPECT_EQ(ErrorOf([&] { ReadGuestDeviceRenderWords(reader, 0xFFFFD74C); }), "guest shader reference overflow");
}

}  // namespace
}  // namespace qel::native::test
