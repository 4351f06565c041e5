/*
 * Parses, prints and applies a controller remap, a table that gives each target slot the index of
 * the slot feeding it. ApplyPadRemap builds a new pad by asking, for each target, whether its
 * source is pressed in the unchanged input. Swaps such as "a=b,b=a" therefore work, and one button
 * can feed several targets. ParsePadRemap starts from the default table and FormatPadRemap prints
 * only the differences from it, so a parsed remap survives being printed and parsed again.
 */
#include "input_hooks/pad_remap.h"

#include <optional>

namespace qel {

// A row's position is the slot number stored in PadRemap::source, so reordering rows changes what
// a remap means. The trigger slot constants must match the rows of lt and rt, whose mask is 0
// because triggers have no button bit.
const std::array<PadSlot, 16> kPadSlots = {{
    {"a", "A", 0x1000},
    {"b", "B", 0x2000},
    {"x", "X", 0x4000},
    {"y", "Y", 0x8000},
    {"lb", "LB (left bumper)", 0x0100},
    {"rb", "RB (right bumper)", 0x0200},
    {"lt", "LT (left trigger)", 0},
    {"rt", "RT (right trigger)", 0},
    {"ls", "Left stick press", 0x0040},
    {"rs", "Right stick press", 0x0080},
    {"back", "Back", 0x0020},
    {"start", "Start", 0x0010},
    {"up", "D-pad up", 0x0001},
    {"down", "D-pad down", 0x0002},
    {"left", "D-pad left", 0x0004},
    {"right", "D-pad right", 0x0008},
}};

namespace {

// The two unnamed bits pass through whatever the record says.
constexpr std::uint16_t kPassThroughBits = 0x0C00;
// One past the last slot, so that FormatPadRemap can handle the reload binding in the same loop;
// it is not an index into kPadSlots.
constexpr int kReloadTarget = 16;

struct Flag {
  const char* name;
  std::uint8_t PadRemap::*field;
};
constexpr Flag kFlags[] = {{"swap_sticks", &PadRemap::swap_sticks},
                           {"invert_lx", &PadRemap::invert_lx},
                           {"invert_ly", &PadRemap::invert_ly},
                           {"invert_rx", &PadRemap::invert_rx},
                           {"invert_ry", &PadRemap::invert_ry}};

std::optional<std::uint8_t> SlotIndex(std::string_view name) {
  for (std::size_t i = 0; i < kPadSlots.size(); ++i) {
    if (name == kPadSlots[i].name) return static_cast<std::uint8_t>(i);
  }
  return std::nullopt;
}

// Blanks are removed inside the item too, so " A = B" becomes "a=b". The name lookups rely on
// this, as they compare exactly.
std::string NormalisedItem(std::string_view item) {
  std::string out;
  out.reserve(item.size());
  for (const char c : item) {
    if (c == ' ' || c == '\t') continue;
    out += (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
  }
  return out;
}

void ApplyItem(std::string_view item, PadRemap& remap) {
  for (const Flag& flag : kFlags) {
    if (item == flag.name) {
      remap.*flag.field = 1;
      return;
    }
  }
  const std::size_t equals = item.find('=');
  if (equals == std::string_view::npos) return;
  const std::string_view target = item.substr(0, equals);
  const std::string_view source_name = item.substr(equals + 1);
  std::optional<std::uint8_t> source = source_name == "none" ? std::optional<std::uint8_t>(kUnbound)
                                                             : SlotIndex(source_name);
  // An unknown source drops the item and the target keeps what it had. For a repeated target the
  // last valid item wins: "a=b,a=x" leaves X as the source of A.
  if (!source) return;
  if (target == "reload") {
    remap.reload_source = *source;
  } else if (const std::optional<std::uint8_t> slot = SlotIndex(target)) {
    remap.source[*slot] = *source;
  }
}

const char* SourceName(std::uint8_t source) { return source < kPadSlots.size() ? kPadSlots[source].name : "none"; }

std::int16_t Negated(std::int16_t value) {
  // -32768 has no positive counterpart in 16 bits, so it becomes 32767.
  return value == INT16_MIN ? INT16_MAX : static_cast<std::int16_t>(-value);
}

}  // namespace

// Triggers count as pressed from kTriggerPressed upwards. An index outside the table reads as not
// pressed.
bool PadSlotPressed(const PadState& in, std::uint8_t slot) {
  if (slot == kLeftTriggerSlot) return in.left_trigger >= kTriggerPressed;
  if (slot == kRightTriggerSlot) return in.right_trigger >= kTriggerPressed;
  return slot < kPadSlots.size() && (in.buttons & kPadSlots[slot].mask) != 0;
}

PadRemap ParsePadRemap(std::string_view text) {
  PadRemap remap;
  std::size_t start = 0;
  for (;;) {
    const std::size_t comma = text.find(',', start);
    const std::string item = NormalisedItem(text.substr(start, comma == std::string_view::npos ? comma : comma - start));
    // Empty items, as in "a=b,,x=y" or after a trailing comma, are skipped.
    if (!item.empty()) ApplyItem(item, remap);
    if (comma == std::string_view::npos) break;
    start = comma + 1;
  }
  return remap;
}

std::string FormatPadRemap(const PadRemap& remap) {
  std::string out;
  const auto add = [&out](std::string_view item) {
    if (!out.empty()) out += ',';
    out += item;
  };
  const PadRemap identity;
  for (int target = 0; target <= kReloadTarget; ++target) {
    const std::uint8_t value = target == kReloadTarget ? remap.reload_source : remap.source[target];
    const std::uint8_t same = target == kReloadTarget ? identity.reload_source : identity.source[target];
    // Only changes are printed: a remap parsed from "a=b,x=x" comes out as "a=b".
    if (value == same) continue;
    const char* target_name = target == kReloadTarget ? "reload" : kPadSlots[target].name;
    add(std::string(target_name) + "=" + SourceName(value));
  }
  for (const Flag& flag : kFlags) {
    if (remap.*flag.field == 1) add(flag.name);
  }
  return out;
}

RemappedPad ApplyPadRemap(const PadState& in, const PadRemap& remap) {
  RemappedPad result;
  PadState& out = result.state;
  // The other button bits start cleared and are set again only through a source, so a button whose
  // slot is unbound or redirected does not leak through.
  out.buttons = in.buttons & kPassThroughBits;
  for (std::size_t target = 0; target < kPadSlots.size(); ++target) {
    const std::uint8_t source = remap.source[target];
    if (source == kUnbound) continue;
    if (target == kLeftTriggerSlot || target == kRightTriggerSlot) {
      // Trigger to trigger keeps the analogue value, while a button as source gives full travel,
      // 255, when pressed and 0 otherwise.
      std::uint8_t value = 0;
      if (source == kLeftTriggerSlot) {
        value = in.left_trigger;
      } else if (source == kRightTriggerSlot) {
        value = in.right_trigger;
      } else if (PadSlotPressed(in, source)) {
        value = 255;
      }
      std::uint8_t& trigger = target == kLeftTriggerSlot ? out.left_trigger : out.right_trigger;
      if (value > trigger) trigger = value;
    } else if (PadSlotPressed(in, source)) {
      // Several targets may share a source, and a trigger works as one too once it passes the
      // pressed threshold.
      out.buttons |= kPadSlots[target].mask;
    }
  }
  // Read from the input, not from the remapped result. "reload=x" alone makes X act as both reload
  // and X; adding "x=none" leaves just the reload.
  result.reload_pressed = remap.reload_source != kUnbound && PadSlotPressed(in, remap.reload_source);
  // Copied from the untouched input, so the swap needs no temporary values.
  if (remap.swap_sticks) {
    out.left_x = in.right_x;
    out.left_y = in.right_y;
    out.right_x = in.left_x;
    out.right_y = in.left_y;
  } else {
    out.left_x = in.left_x;
    out.left_y = in.left_y;
    out.right_x = in.right_x;
    out.right_y = in.right_y;
  }
  // Inversion follows the swap, so the flags name the axes the game sees: with swap_sticks,
  // invert_lx flips the physical right stick's x axis.
  if (remap.invert_lx) out.left_x = Negated(out.left_x);
  if (remap.invert_ly) out.left_y = Negated(out.left_y);
  if (remap.invert_rx) out.right_x = Negated(out.right_x);
  if (remap.invert_ry) out.right_y = Negated(out.right_y);
  return result;
}

}  // namespace qel
