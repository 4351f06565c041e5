/*
 * Encodes recorded draws and the shadow frame's summary as JSON text. EncodeShadowDraws writes a
 * header line and calls EncodeShadowDraw for each entry, which assembles one object by hand from
 * small helpers for identities, byte strings, arrays and floats. Labels and other free text of a
 * draw pass through QuoteJsonString, while the frame line inserts its text fields as they are.
 * Only the two capture controls at the end change a recorder; the encoders just read their
 * arguments and return strings.
 */
#include "native_graphics/diagnostics/native_shadow_draws.h"

#include <charconv>
#include <cmath>
#include <cstdint>
#include <exception>
#include <utility>

#include <fmt/format.h>

#include "native_graphics/backend/native_render_state.h"

namespace qel::native {
namespace {

// Length of the well-formed UTF-8 sequence at the start of `text`, or 0.
std::size_t Utf8SequenceLength(std::string_view text) {
  // Plain char may be signed, so without the cast a byte such as 0xC3 could compare as negative.
  // The text must not be empty, since byte 0 is read before any size test.
  const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(text[i]); };
  const unsigned char lead = byte(0);
  std::size_t length = 0;
  unsigned char low = 0x80, high = 0xBF;
  // Leads 0xC0 and 0xC1 are left out because they could only start overlong forms of ASCII.
  if (lead >= 0xC2 && lead <= 0xDF) {
    length = 2;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    length = 3;
    // Only the second byte's range depends on the lead. The raised lower bounds after 0xE0 and
    // 0xF0 refuse overlong forms, and the lowered upper bound after 0xF4 stops at U+10FFFF.
    if (lead == 0xE0) low = 0xA0;
    if (lead == 0xED) high = 0x9F;  // no surrogates
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    length = 4;
    if (lead == 0xF0) low = 0x90;
    if (lead == 0xF4) high = 0x8F;
  } else {
    return 0;
  }
  // A sequence cut off by the end of the text counts as ill-formed. This test must precede the
  // reads of the later bytes.
  if (text.size() < length) return 0;
  if (byte(1) < low || byte(1) > high) return 0;
  for (std::size_t i = 2; i < length; ++i) {
    if (byte(i) < 0x80 || byte(i) > 0xBF) return 0;
  }
  return length;
}

void AppendEscape(std::string& out, unsigned char c) { out += fmt::format("\\u{:04x}", c); }

// A quoted string of 16 hex digits, because JSON readers that hold numbers as doubles lose
// precision above 2^53.
std::string Identity(std::uint64_t value) { return fmt::format("\"{:016x}\"", value); }
std::string Identity(const void* pointer) { return Identity(static_cast<std::uint64_t>(reinterpret_cast<std::uintptr_t>(pointer))); }

std::string Hex(std::span<const std::uint8_t> bytes) {
  std::string out = "\"";
  for (const std::uint8_t b : bytes) out += fmt::format("{:02x}", b);
  return out + "\"";
}

// `each` must return finished JSON text, since nothing is quoted here. An empty range gives "[]".
template <class T, class F>
std::string Array(const T& items, F&& each) {
  std::string out = "[";
  bool first = true;
  for (const auto& item : items) {
    if (!first) out += ',';
    first = false;
    out += each(item);
  }
  return out + "]";
}

std::string Floats(std::span<const float> values) {
  return Array(values, [](float v) { return EncodeShadowFloat(v); });
}

constexpr const char* kKinds[] = {"draw", "indexed", "instanced"};

}  // namespace

std::string QuoteJsonString(std::string_view text) {
  std::string out = "\"";
  out.reserve(text.size() + 2);
  for (std::size_t i = 0; i < text.size();) {
    const auto c = static_cast<unsigned char>(text[i]);
    if (c >= 0x80) {
      const std::size_t length = Utf8SequenceLength(text.substr(i));
      if (length == 0) {
        AppendEscape(out, c);
        i += 1;
      } else {
        out.append(text.substr(i, length));
        i += length;
      }
      continue;
    }
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      default:
        if (c < 0x20) {
          AppendEscape(out, c);
        } else {
          out += static_cast<char>(c);
        }
    }
    i += 1;
  }
  return out + "\"";
}

std::string EncodeShadowFloat(float value) {
  // JSON has no number for NaN or infinity, so these become strings. They must be caught here, as
  // std::to_chars would write them without quotes.
  if (std::isnan(value)) return "\"nan\"";
  if (std::isinf(value)) return value > 0 ? "\"inf\"" : "\"-inf\"";
  // Far more room than the shortest form of a float needs, so the error code is not consulted. As
  // an example, 100000 gives "1e+05" (5 characters against 6), while 10000 stays "10000" because
  // both forms take 5.
  char buffer[64];
  // Without a format: the shortest round trip, fixed or scientific, fixed
  // on a tie.
  const std::to_chars_result result = std::to_chars(buffer, buffer + sizeof(buffer), value);
  return std::string(buffer, result.ptr);
}

std::string DescribeBlendRasterState(const std::array<std::uint32_t, 6>& words) {
  // An exception from the translation ends here, so a single unsupported state does not stop the
  // encoding; the draw line still carries its raw state words.
  try {
    const NativeBlendRasterDesc d = TranslateGuestBlendRasterState(std::span<const std::uint32_t, 6>(words));
    return fmt::format("blend={}:{}/{}/{}:{}/{}/{} mask={} depth={}/{}/{} raster={}/{}/{}/{}", d.blend_enable ? 1 : 0,
                       d.src_color, d.dst_color, d.color_op, d.src_alpha, d.dst_alpha, d.alpha_op, d.write_mask,
                       d.depth_enable ? 1 : 0, d.depth_write ? 1 : 0, d.depth_func, d.fill_mode, d.cull_mode,
                       d.front_counter_clockwise ? 1 : 0, d.depth_clip ? 1 : 0);
  } catch (const std::exception&) {
    return "undecodable";
  }
}

// The object opened by the first format call is closed only in the final return, which lets
// optional members be appended between them, each bringing its own leading comma.
std::string EncodeShadowDraw(const NativeDrawListRecorder::Entry& e) {
  using Recorder = NativeDrawListRecorder;
  std::string out;
  out.reserve(512);
  out += fmt::format("{{\"i\":{},\"label\":{},\"pipeline\":{},\"vs\":{},\"ps\":{},\"layout\":{},\"topology\":{}", e.i,
                     QuoteJsonString(e.label), Identity(e.pipeline), Identity(e.vs), Identity(e.ps),
                     Identity(e.layout), e.topology);
  // The modulo keeps the index inside the three names, so a kind of 4 would print as "indexed".
  out += fmt::format(",\"kind\":\"{}\",\"count\":{},\"first\":{},\"base\":{},\"instances\":{},\"first_instance\":{}",
                     kKinds[e.kind % 3], e.count, e.first, e.base, e.instances, e.first_instance);
  out += ",\"textures\":" + Array(e.textures, [](const Recorder::TextureUse& t) {
    return fmt::format("{{\"stage\":{},\"slot\":{},\"id\":{},\"w\":{},\"h\":{}}}", t.stage, t.slot, Identity(t.id),
                       t.w, t.h);
  });
  out += ",\"samplers\":" + Array(e.samplers, [](const Recorder::SamplerUse& s) {
    return fmt::format("{{\"stage\":{},\"slot\":{},\"id\":{}}}", s.stage, s.slot, Identity(s.id));
  });
  out += ",\"constants\":" + Array(e.constants, [](const Recorder::ConstantUse& c) {
    std::string item = fmt::format("{{\"stage\":{},\"slot\":{},\"bytes\":{},\"hash\":{}", c.stage, c.slot, c.bytes,
                                   Identity(c.hash));
    // The size and hash are written for each constant use, the bytes themselves only when they
    // were captured.
    if (!c.data.empty()) item += ",\"data\":" + Hex(c.data);
    return item + "}";
  });
  out += ",\"constant_hash\":" + Identity(e.constant_hash);
  // The key stays with null when there is no world, as for blend and scissor. State, reflected and
  // vertices are instead left out entirely when absent, so a reader must allow for missing keys.
  out += ",\"world\":" + (e.has_world ? Floats(e.world) : std::string("null"));
  out += ",\"targets\":" + Array(e.targets, [](const NativeBackendRenderTarget* t) { return Identity(t); });
  out += ",\"depth\":" + Identity(e.depth);
  out += ",\"viewport\":" + Floats(e.viewport);
  out += ",\"blend\":" + (e.has_blend ? Floats(e.blend) : std::string("null"));
  out += ",\"geometry\":" + QuoteJsonString(e.geometry);
  if (e.has_state) {
    out += ",\"state\":" + Array(e.state, [](std::uint32_t w) { return fmt::format("\"{:08x}\"", w); });
    out += ",\"decoded\":" + QuoteJsonString(DescribeBlendRasterState(e.state));
    out += ",\"format\":" + Array(e.format, [](std::uint32_t v) { return std::to_string(v); });
  }
  if (e.reflected) out += ",\"reflected\":true";
  if (!e.vertices.empty()) {
    out += ",\"vertices\":" + Array(e.vertices, [](const Recorder::VertexCapture& v) {
      return fmt::format("{{\"slot\":{},\"data\":{}}}", v.slot, Hex(v.data));
    });
  }
  out += ",\"scissor\":" +
         (e.has_scissor ? Array(e.scissor, [](std::int32_t v) { return std::to_string(v); }) : std::string("null"));
  return out + "}";
}

std::string EncodeShadowDraws(std::string_view side, std::uint64_t frame,
                              std::span<const NativeDrawListRecorder::Entry> entries) {
  // The header states the number of draws, so a reader can tell whether lines are missing. With no
  // entries the header is the whole result.
  std::string out = fmt::format("{{\"format\":\"qel-shadow-draws\",\"version\":1,\"side\":{},\"frame\":{},\"draws\":{}}}\n",
                                QuoteJsonString(side), frame, entries.size());
  for (const NativeDrawListRecorder::Entry& entry : entries) {
    out += EncodeShadowDraw(entry);
    out += '\n';
  }
  return out;
}

std::string EncodeShadowFrameLine(const NativeShadowFrameLine& l) {
  // Placeholders and arguments match by position alone, so a new field must go in at the same
  // place in both. An empty text field would leave a key without a value; only `restored` and
  // `excluded` may be empty, because they stand inside brackets.
  return fmt::format(
      "{{\"format\":\"qel-shadow-frame\",\"version\":1,\"frame\":{},\"owner\":\"{:08x}\",\"renderer\":\"{:08x}\","
      "\"views\":{},\"serial\":{},\"motion\":{{\"tick\":{},\"fraction\":{},\"steps\":{},\"unlocked\":{},"
      "\"interpolate\":{}}},\"tick_frame\":{},\"native\":{{\"image\":{},\"draws\":{},\"count\":{}}},"
      "\"guest\":{{\"image\":{},\"draws\":{},\"count\":{},\"error\":{}}},\"held\":{{\"tone\":{},\"lifetime\":{}}},"
      "\"restored_words\":{},\"restored\":[{}],\"samplers_restored\":{},\"scene\":{{\"native\":{},\"guest\":{},"
      "\"error\":{}}},\"excluded\":[{}]}}",
      l.frame, l.owner, l.renderer, l.views, l.serial, l.motion_tick, l.motion_fraction, l.motion_steps, l.unlocked,
      l.interpolate, l.tick_frame, l.native_image, l.native_draws, l.native_count, l.guest_image, l.guest_draws,
      l.guest_count, l.guest_error, l.tone_holds, l.lifetime_holds, l.restored_words, l.restored,
      l.samplers_restored, l.scene_native, l.scene_guest, l.scene_error, l.excluded);
}

void ResetDrawListCapture(NativeDrawListRecorder& tap) { tap.ResetState(); }

void BeginDrawListCapture(NativeDrawListRecorder& tap, std::string label) { tap.Begin(std::move(label)); }

}  // namespace qel::native
