// The activation readers over the three reader kinds on the demo's records:
// each gives what the activation's window reader gives, refuses with the
// same messages, and the recording reader notes what it read.

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "material_activation_test_world.h"
#include "native_graphics/bridge/guest_read_window.h"
#include "native_graphics/hooks/draw/native_activation_device.h"
#include "native_graphics/hooks/draw/native_activation_readers.h"
#include "native_graphics/hooks/draw/native_material_operations.h"

namespace qel::native::material_test {
namespace {

// Reads the demo material's activation record through a window reader and through three reader
// kinds, and checks that the records and the refusal messages agree. WindowRecord gives the
// reference result and KindRecord the one under test; both turn an exception into its text through
// ErrorOf, and SameRecord compares the two records field by field. The cases change guest memory
// in place, so a case takes a Snapshot before its change and calls Restore after its checks. The
// last two tests turn to the ranges the recording reader notes and to the readers of state,
// samplers and shader defaults.
bool SameRecord(const NativeActivationRecord& a, const NativeActivationRecord& b) {
  if (a.vertex_shader != b.vertex_shader || a.pixel_shader != b.pixel_shader) return false;
  // The sizes are compared first because the loops below index b by a's length.
  if (a.constants.size() != b.constants.size() || a.textures.size() != b.textures.size() ||
      a.state_setters.size() != b.state_setters.size()) {
    return false;
  }
  for (std::size_t i = 0; i < a.constants.size(); ++i) {
    const auto& x = a.constants[i];
    const auto& y = b.constants[i];
    if (x.pixel != y.pixel || x.first != y.first || x.source != y.source || x.count != y.count) return false;
  }
  for (std::size_t i = 0; i < a.textures.size(); ++i) {
    if (a.textures[i].slot != b.textures[i].slot || a.textures[i].texture != b.textures[i].texture ||
        a.textures[i].descriptor != b.textures[i].descriptor) {
      return false;
    }
  }
  for (std::size_t i = 0; i < a.state_setters.size(); ++i) {
    if (a.state_setters[i].id != b.state_setters[i].id || a.state_setters[i].value != b.state_setters[i].value ||
        a.state_setters[i].producer != b.state_setters[i].producer) {
      return false;
    }
  }
  return true;
}

// Both record helpers return the refusal text, empty when the read went through. A test may
// compare records only in that case.
class ActivationReadersTest : public MaterialActivationWorld {
 public:
  // The activation's own window reader, the oracle.
  std::string WindowRecord(NativeActivationRecord& record) {
    const GuestReader reader(base());
    const NativeActivationDevice device(reader, kDevice);
    // The window spans the material record's own bytes, counted from kMaterial.
    const GuestReadWindow<GuestReader> window(reader, kMaterial, kNativeMaterialRecordSize);
    return ErrorOf([&] { ReadNativeActivationRecord(window, kMaterial, device, record); });
  }
  // kind 0 plain, 1 capturing, 2 recording over capturing.
  std::string KindRecord(int kind, NativeActivationRecord& record) {
    // The capture and the ranges live on this frame and go with it, so a caller sees just the
    // record and the error.
    const GuestReader reader(base());
    GuestReadCapture capture;
    const GuestReaderCapture capturing{reader, capture};
    std::vector<NativeGuestReadRange> ranges;
    // This window covers device offsets 56 to 399 (56 + 344 = 400). Reads inside it are passed on
    // but not noted in ranges.
    const RecordingGuestReader<GuestReaderCapture> recording{capturing, ranges, kDevice + 56, 344};
    return ErrorOf([&] {
      // The assignment happens after the read has returned, so on a refusal the caller's record
      // keeps its default contents.
      if (kind == 0) record = ReadNativeActivationRecord(reader, kMaterial, kDevice);
      if (kind == 1) record = ReadNativeActivationRecord(capturing, kMaterial, kDevice);
      if (kind == 2) record = ReadNativeActivationRecord(recording, kMaterial, kDevice);
    });
  }
  // Points the material's first word at a table in kScratch and writes its length at +8. An entry
  // takes 16 bytes: first register at +0, source address at +4, register count at +12; the word at
  // +8 of an entry is left as it was.
  void VertexEntries(std::uint32_t count, std::uint32_t first, std::uint32_t registers) {
    SetWord(kMaterial, kScratch);
    SetWord(kMaterial + 8, count);
    // The table stops at 4096 entries, 65536 bytes, while the count word keeps the full number.
    // With 4097 the reader must refuse on the count alone, so no entry is needed for the last one.
    for (std::uint32_t i = 0; i < count && i < 4096; ++i) {
      SetWord(kScratch + 16 * i, first);
      SetWord(kScratch + 16 * i + 4, kDemoMaterialWvpAddress);
      SetWord(kScratch + 16 * i + 12, registers);
    }
  }
  // Catches what derives from std::exception; anything else would leave the test by itself. The
  // empty string means that nothing was thrown.
  static std::string ErrorOf(const std::function<void()>& run) {
    try {
      run();
    } catch (const std::exception& error) {
      return error.what();
    }
    return "";
  }
};

TEST_F(ActivationReadersTest, EveryReaderKindMatchesTheWindowReaderAndItsRefusals) {
  struct Case {
    const char* name;
    // The fixture comes in as a parameter, so the table can hold lambdas that capture nothing.
    std::function<void(ActivationReadersTest&)> set;
    std::string error;
  };
  // The rows sit on both sides of the limits: registers 250 + 7 = 257 are refused while 255 + 1 =
  // 256 still fit, 4096 entries pass and 4097 do not, and sampler slot 16 is one past the last
  // slot, 15. The setter row changes the device word at 56 + 68 = 124.
  const std::vector<Case> cases = {
      {"demo material", [](ActivationReadersTest&) {}, ""},
      {"patched setter slot", [](ActivationReadersTest& t) { t.SetWord(kDevice + 56 + 68, 0x82135419); },
       "native activation state setter changed"},
      {"register 250 count 7", [](ActivationReadersTest& t) { t.VertexEntries(1, 250, 7); },
       "native activation constant range"},
      {"register 255 count 1", [](ActivationReadersTest& t) { t.VertexEntries(1, 255, 1); }, ""},
      {"4096 entries", [](ActivationReadersTest& t) { t.VertexEntries(4096, 0, 1); }, ""},
      {"4097 entries", [](ActivationReadersTest& t) { t.VertexEntries(4097, 0, 1); },
       "native activation constant count"},
      {"slot 16", [](ActivationReadersTest& t) { t.SetWord(kDemoMaterialTextureItemsAddress + 8, 16); },
       "native activation sampler slot"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::vector<std::uint8_t> start = Snapshot();
    c.set(*this);
    NativeActivationRecord expected;
    // The reference must itself give the expected message; without that, the comparison with the
    // other readers would prove nothing.
    ASSERT_EQ(WindowRecord(expected), c.error);
    for (int kind = 0; kind < 3; ++kind) {
      SCOPED_TRACE(kind);
      NativeActivationRecord record;
      EXPECT_EQ(KindRecord(kind, record), c.error);
      // After a refusal there is no complete record to compare, so the messages alone decide.
      if (c.error.empty()) {
        EXPECT_TRUE(SameRecord(record, expected));
      }
    }
    // Undoes the case's words, so the next row starts from the unchanged demo material.
    Restore(start);
  }
}

// The pass's second word names the pixel object; the vertex object's
// second word is not read. Each reader kind and the shader pair reader
// take the pixel shader there, the shader the observation binds.
TEST_F(ActivationReadersTest, ThePixelShaderIsTheSecondPassWordsObjectsShader) {
  constexpr std::uint32_t kDecoyObject = kScratch + 0x4000;
  // The decoy holds the vertex shader, so a reader that went through the vertex object's second
  // word would report it as the pixel shader and fail.
  constexpr std::uint32_t kDecoyShader = kDemoMaterialVertexShader;
  struct Case {
    const char* name;
    std::uint32_t vertex_second_word;
  };
  // The first row cannot tell the two paths apart, since both end at the pixel object. The decoy
  // and the zero word can.
  const Case cases[] = {{"both name the pixel object", kDemoMaterialPixelObjectAddress},
                        {"the vertex object names another object", kDecoyObject},
                        {"the vertex object's second word is zero", 0}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::vector<std::uint8_t> start = Snapshot();
    SetWord(kDecoyObject + 4, kDecoyShader);
    SetWord(kDemoMaterialVertexObjectAddress + 4, c.vertex_second_word);
    NativeActivationRecord window_record;
    ASSERT_EQ(WindowRecord(window_record), "");
    EXPECT_EQ(window_record.vertex_shader, kDemoMaterialVertexShader);
    EXPECT_EQ(window_record.pixel_shader, kDemoMaterialPixelShader);
    for (int kind = 0; kind < 3; ++kind) {
      SCOPED_TRACE(kind);
      NativeActivationRecord record;
      ASSERT_EQ(KindRecord(kind, record), "");
      EXPECT_EQ(record.pixel_shader, kDemoMaterialPixelShader);
    }
    const GuestReader reader(base());
    const GuestReadWindow<GuestReader> window(reader, kMaterial, kNativeMaterialRecordSize);
    const NativeMaterialShaderPair pair = ReadNativeMaterialShaderPair(window, kMaterial);
    EXPECT_EQ(pair.vertex, kDemoMaterialVertexShader);
    EXPECT_EQ(pair.pixel, kDemoMaterialPixelShader);
    Restore(start);
  }
}

TEST_F(ActivationReadersTest, TheRecordingReaderSkipsOnlyRangesInsideItsWindow) {
  const GuestReader reader(base());
  std::vector<NativeGuestReadRange> ranges;
  // The same window KindRecord uses: 344 bytes from device offset 56.
  const std::uint32_t b = kDevice + 56;
  const RecordingGuestReader<GuestReader> recording{reader, ranges, b, 344};
  // The four words lie just before the window, at its last word (340 + 4 = 344), just past its end
  // and at its start. The middle rule is that the end is exclusive: b + 344 is noted, b + 340 is
  // not.
  for (const std::uint32_t address : {b - 4, b + 340, b + 344, b}) ReadGuestWordVia(recording, address);
  const std::vector<NativeGuestReadRange> expected = {{b - 4, 4}, {b + 344, 4}};
  EXPECT_EQ(ranges, expected);
  ranges.clear();
  // A window of size 0 skips nothing, so the word at b, skipped above, is noted here.
  const RecordingGuestReader<GuestReader> unwindowed{reader, ranges, 0, 0};
  ReadGuestWordVia(unwindowed, b);
  EXPECT_EQ(ranges.size(), 1u);
}

TEST_F(ActivationReadersTest, StateSamplerAndDefaultReadersMatchTheGuestReaderOnes) {
  const GuestReader reader(base());
  GuestReadCapture capture;
  const GuestReaderCapture capturing{reader, capture};
  std::vector<NativeGuestReadRange> ranges;
  // With an empty window the reads below all reach ranges, which the closing checks rely on.
  const RecordingGuestReader<GuestReaderCapture> recording{capturing, ranges, 0, 0};
  // The activation's device window reads the same words.
  const NativeMaterialState expected_state = ReadNativeMaterialState(NativeActivationDevice(reader, kDevice));
  EXPECT_EQ(ReadNativeMaterialStateVia(recording, kDevice), expected_state);
  for (std::uint32_t slot = 0; slot < 16; ++slot) {
    EXPECT_EQ(ReadNativeSamplerStateVia(recording, kDevice, slot), ReadNativeMaterialSamplerState(reader, kDevice, slot));
  }
  // Slot 16 is refused by both readers, but with a message of its own from each.
  EXPECT_EQ(ErrorOf([&] { ReadNativeSamplerStateVia(recording, kDevice, 16); }),
            "native material sampler slot exceeds pixel-stage range");
  EXPECT_EQ(ErrorOf([&] { ReadGuestPixelSamplerSlotVia(recording, kDevice, 16); }), "invalid guest pixel sampler slot");
  for (const bool pixel : {false, true}) {
    const std::uint32_t shader = pixel ? kDemoMaterialPixelShader : kDemoMaterialVertexShader;
    NativeShaderDefaults expected;
    ReadNativeShaderDefaults(reader, shader, pixel, expected, false);
    // The last argument differs from the call above, true against false, and the defaults must
    // still come out equal.
    const NativeShaderDefaults read = ReadNativeShaderDefaultsVia(recording, shader, pixel, true);
    EXPECT_EQ(read.present, expected.present);
    EXPECT_EQ(read.value, expected.value);
    EXPECT_EQ(read.entries, expected.entries);
  }
  EXPECT_FALSE(ranges.empty());
  // The recording reader sits on the capturing one, so the same reads must show up in both lists.
  EXPECT_FALSE(capture.spans.empty());
  EXPECT_FALSE(capture.disabled);
}

}  // namespace
}  // namespace qel::native::material_test
