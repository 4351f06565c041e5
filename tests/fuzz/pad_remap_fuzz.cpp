// qel_pad_remap_p1/p2 as any text: the parser takes what it knows and skips
// the rest, its record formats to a text that parses back to the same
// record, and an identity record leaves any pad as it was.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "fuzz_support.h"
#include "input_hooks/pad_remap.h"

namespace {

// Pads with every input at an extreme, and none.
constexpr qel::PadState kPads[] = {
    {},
    {0xFFFF, 255, 255, -32768, -32768, 32767, 32767},
    {0x1000, 0, 29, 32767, -32768, -1, 0},
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  const qel::PadRemap remap = qel::ParsePadRemap(text);
  for (const std::uint8_t source : remap.source) {
    if (source != qel::kUnbound && source > 15) qel::fuzz::Finding("a target's source is no slot");
  }
  if (remap.reload_source != qel::kUnbound && remap.reload_source > 15) {
    qel::fuzz::Finding("the reload source is no slot");
  }
  const std::string formatted = qel::FormatPadRemap(remap);
  if (qel::ParsePadRemap(formatted) != remap) qel::fuzz::Finding("the formatted remap does not parse back");
  if (qel::FormatPadRemap(qel::ParsePadRemap(formatted)) != formatted) {
    qel::fuzz::Finding("the formatted remap formats differently");
  }
  const bool identity = remap == qel::PadRemap{};
  for (const qel::PadState& pad : kPads) {
    const qel::RemappedPad out = qel::ApplyPadRemap(pad, remap);
    if (identity && (out.state != pad || out.reload_pressed)) qel::fuzz::Finding("the identity remap changed a pad");
  }
  return 0;
}
