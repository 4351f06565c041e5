// What the post chain's setters, technique step, 2D quad and target begins
// record into a recorder, over guest memory: names, counts, attribution to
// passes, and failures kept as the recorder's errors.

#include <gtest/gtest.h>

#include <bit>
#include <string>

#include "bridge/guest_memory_fixture.h"
#include "native_graphics/hooks/post/native_post_chain_observers.h"

namespace qel::native::test {
namespace {

constexpr std::uint32_t kOwner = kWritable + 0x1000;
constexpr std::uint32_t kName = kWritable + 0x2000;
// Name puts long text at address + 0x40. The 257 characters written at kLongName therefore end at
// kWritable + 0x2240, short of kValues.
constexpr std::uint32_t kLongName = kWritable + 0x2100;
constexpr std::uint32_t kValues = kWritable + 0x3000;
constexpr std::uint32_t kQuad = kWritable + 0x5000;
constexpr std::uint32_t kTechnique = 0x82096500;
constexpr std::uint32_t kTarget = 0x82096400;

class PostChainObserversTest : public GuestMemoryTest {
 protected:
  void SetUp() override {
    GuestMemoryTest::SetUp();
    Name(kName, "m_DownsampleUVOffset");
    // 256 floats fill the largest accepted vector setter, 64 groups of four. Each value is half
    // its index, so the last one is 127.5.
    for (std::uint32_t i = 0; i < 256; ++i) SetWord(kValues + 4 * i, std::bit_cast<std::uint32_t>(0.5f * i));
    for (std::uint32_t i = 0; i < 16; ++i) SetWord(kQuad + 4 * i, std::bit_cast<std::uint32_t>(-1.0f + i));
    recorder.owner = kOwner;
    recorder.planned_targets = {kTarget};
    // The single planned technique: a step with another address must not close a pass.
    recorder.planned_techniques = {kTechnique};
  }
  // Writes a guest string: size at +0x14, capacity at +0x18, and the characters inline at +4 while
  // the capacity is at most 15. Above that, +4 holds a pointer, here to +0x40. Capacity 0 asks for
  // the smallest that fits, so 20 characters get 20. Another capacity is written as given, even
  // below the size, which lets a test build a string that must be refused.
  void Name(std::uint32_t address, const std::string& text, std::uint32_t capacity = 0) {
    const auto size = static_cast<std::uint32_t>(text.size());
    if (capacity == 0) capacity = size <= 15 ? 15 : size;
    SetWord(address + 0x14, size);
    SetWord(address + 0x18, capacity);
    const std::uint32_t characters = capacity <= 15 ? address + 4 : address + 0x40;
    if (capacity > 15) SetWord(address + 4, characters);
    for (std::uint32_t i = 0; i < size; ++i) Host(characters + i)[0] = static_cast<std::uint8_t>(text[i]);
  }

  PostChainRecorder recorder;
};

TEST_F(PostChainObserversTest, NamesUpTo256CharactersAreRead) {
  struct Case {
    std::uint32_t size;
    std::uint32_t capacity;
    std::string error;
  };
  // 15 and 16 lie on either side of the switch from inline to spilled characters, and 256 and 257
  // on either side of the length limit. The last row has a size larger than its capacity.
  const Case cases[] = {{0, 15, ""}, {15, 15, ""}, {16, 16, ""}, {256, 256, ""},
                        {257, 257, "unsupported guest parameter name string"},
                        {20, 19, "unsupported guest parameter name string"}};
  for (const Case& c : cases) {
    Name(kLongName, std::string(c.size, 'n'), c.capacity);
    std::string name;
    EXPECT_EQ(ErrorOf([&] { name = ReadGuestParameterName(reader, kLongName); }), c.error) << c.size;
    if (c.error.empty()) {
      EXPECT_EQ(name, std::string(c.size, 'n'));
    }
  }
  // The size field at +0x14 would wrap around 32 bits to address 4, so the reference is refused.
  EXPECT_EQ(ErrorOf([&] { ReadGuestParameterName(reader, 0xFFFFFFF0u); }), "guest shader reference overflow");
}

TEST_F(PostChainObserversTest, SettersOfTheOwnerAreRecordedAndFailuresAreErrors) {
  RecordPostVectorSetter(recorder, reader, kOwner + 0x68, kName, kValues, 64);
  // One group over the limit of 64 adds no binding. Its text stays in first_error although the
  // long name fails later.
  RecordPostVectorSetter(recorder, reader, kOwner + 0x68, kName, kValues, 65);
  // +0x247 is the last offset that counts as the owner's. One further is dropped with neither a
  // binding nor an error.
  RecordPostTextureSetter(recorder, reader, kOwner + 0x247, kName, 0x1234);
  RecordPostTextureSetter(recorder, reader, kOwner + 0x248, kName, 0x1234);  // outside the owner
  RecordPostSamplerSetter(recorder, reader, kOwner + 0x84, kName, 0.25, 1, 2, 3);
  Name(kLongName, std::string(257, 'x'));
  RecordPostTextureSetter(recorder, reader, kOwner, kLongName, 1);
  // Of the six calls above three bind, two fail and one lies outside the owner.
  ASSERT_EQ(recorder.current.bindings.size(), 3u);
  const PostBinding& vector = recorder.current.bindings[0];
  EXPECT_EQ(vector.kind, PostBindingKind::Constant);
  EXPECT_EQ(vector.name, "m_DownsampleUVOffset");
  ASSERT_EQ(vector.values.size(), 256u);
  EXPECT_EQ(std::bit_cast<float>(vector.values[255]), 127.5f);
  EXPECT_EQ(recorder.current.bindings[1].texture, 0x1234u);
  // The double 0.25 is kept as the bits of a float. The filter arguments 1, 2, 3 differ so that
  // their order shows: the first is the mip filter and the last the mag filter.
  const PostBinding& sampler = recorder.current.bindings[2];
  EXPECT_EQ(std::bit_cast<float>(sampler.values.at(0)), 0.25f);
  EXPECT_EQ(sampler.mip_filter, 1u);
  EXPECT_EQ(sampler.mag_filter, 3u);
  EXPECT_EQ(recorder.error_count, 2u);
  EXPECT_EQ(recorder.first_error, "post vector setter count");
}

TEST_F(PostChainObserversTest, PassesCloseAtPlannedTechniquesAndTakeTheirFirstQuad) {
  // A step before anything of the pass, and one of an unplanned technique,
  // are ignored.
  RecordPostTechniqueStep(recorder, kTechnique);
  RecordPostTargetBegin(recorder, 0x82097000);
  RecordPostTextureSetter(recorder, reader, kOwner, kName, 1);
  RecordPostTechniqueStep(recorder, 0x82097100);
  EXPECT_TRUE(recorder.observed.empty());
  RecordPostTargetBegin(recorder, kTarget);
  // Closes the open pass: its target and setter move to observed and current starts empty. The
  // setter came before the unplanned step, which did not discard it, hence the one binding.
  RecordPostTechniqueStep(recorder, kTechnique);
  ASSERT_EQ(recorder.observed.size(), 1u);
  EXPECT_EQ(recorder.observed[0].target, kTarget);
  EXPECT_EQ(recorder.observed[0].bindings.size(), 1u);
  EXPECT_TRUE(recorder.current.bindings.empty());
  RecordPost2DQuad(recorder, reader, kQuad);
  // Changed between the two calls, so quad[0] staying at -1 shows that the second quad was not
  // taken.
  SetWord(kQuad, std::bit_cast<std::uint32_t>(42.0f));
  RecordPost2DQuad(recorder, reader, kQuad);
  EXPECT_TRUE(recorder.observed[0].quad_observed);
  EXPECT_EQ(recorder.observed[0].quad[0], -1.0f);
  EXPECT_EQ(recorder.observed[0].quad[15], 14.0f);
  EXPECT_FALSE(recorder.awaiting_quad);
  // A setter without a target begin is enough for the next planned step to close a second pass.
  RecordPostTextureSetter(recorder, reader, kOwner, kName, 2);
  RecordPostTechniqueStep(recorder, kTechnique);
  // Reading a quad at address 0 fails. That counts as one error and leaves the pass still waiting
  // for its quad.
  RecordPost2DQuad(recorder, reader, 0);
  EXPECT_EQ(recorder.error_count, 1u);
  EXPECT_FALSE(recorder.observed[1].quad_observed);
  EXPECT_TRUE(recorder.awaiting_quad);
}

}  // namespace
}  // namespace qel::native::test
