/*
 * Turns the results of one shadow frame into files on disk. Names are made from the prefix, the
 * frame number and a suffix, the draw lists and the frame line are encoded as text, and the bytes
 * go through one writer that throws on failure. The frame file is written last, after the other
 * writes have succeeded. Its text uses the same emptiness tests as the writer, so an optional
 * image is named there exactly when it is also written.
 */
#include "native_graphics/hooks/frame/native_shadow_files.h"

#include <filesystem>
#include <stdexcept>
#include <string_view>

#include <fmt/format.h>

#include "native_graphics/diagnostics/native_shadow_draws.h"
#include "native_graphics/hooks/frame/write_whole_handle.h"

#if defined(_WIN32)
#include <windows.h>
#else
#include <fstream>
#endif

namespace qel::native {

// Goes into the frame file as quoted JSON strings. The header declares the same size, so both
// change together.
const char* const kShadowExcluded[4] = {
    "hud: the phase loop (owner+140..+144 x listener +16) runs once, natively, after both captures; images are "
    "pre-HUD",
    "tone: the guest post's PS_Downsample_Tone draw is held (not drawn); its history is the native post's",
    "presentation: 8219C840 publishes and captures the native output only",
    "guest immediate rings and device command state advance for the extra render (per-render scratch, not "
    "restored)",
};

namespace {

// Each suffix brings its own leading dot: prefix "a/s" and frame 12 with this one give
// "a/s.12.native.bmp".
constexpr const char* kNativeImage = ".native.bmp";
constexpr const char* kGuestImage = ".guest.bmp";
constexpr const char* kNativeScene = ".native.scene.bmp";
constexpr const char* kGuestScene = ".guest.scene.bmp";
constexpr const char* kNativeDraws = ".native.draws.jsonl";
constexpr const char* kGuestDraws = ".guest.draws.jsonl";
constexpr const char* kFrameFile = ".shadow.json";

[[noreturn]] void WriteFailed(const std::string& path) {
  throw std::runtime_error("shadow render write failed: " + path);
}

// Gives a finished JSON value, either a quoted string or the bare word null, so the caller must
// not quote it again.
std::string PathOrNull(bool present, const std::string& path) { return present ? QuoteJsonString(path) : "null"; }

std::string TextOrNull(const std::string& text) { return text.empty() ? "null" : QuoteJsonString(text); }

// Copies byte for byte; a std::string keeps embedded zero bytes, and the writer goes by size, so a
// BMP passes through whole.
std::string AsText(const std::vector<std::uint8_t>& bytes) { return std::string(bytes.begin(), bytes.end()); }

}  // namespace

std::string ShadowFilePath(const std::string& prefix, std::uint64_t frame, const char* suffix) {
  return prefix + "." + std::to_string(frame) + suffix;
}

void WriteShadowFile(const std::string& path, const std::string& bytes) {
#if defined(_WIN32)
  // The first call only asks for the length. The byte count is passed instead of -1, so the length
  // has no terminator in it; c_str() supplies that later.
  const int length = MultiByteToWideChar(CP_ACP, 0, path.data(), static_cast<int>(path.size()), nullptr, 0);
  if (path.empty() || length <= 0) WriteFailed(path);
  std::wstring wide(static_cast<std::size_t>(length), L'\0');
  if (MultiByteToWideChar(CP_ACP, 0, path.data(), static_cast<int>(path.size()), wide.data(), length) != length) {
    WriteFailed(path);
  }
  HANDLE file = CreateFileW(wide.c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, CREATE_ALWAYS,
                            FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) WriteFailed(path);
  bool ok = WriteWholeHandle(file, bytes.data(), bytes.size());
  // `ok` stands last so that the flush and the close run even after a failed write; with `ok`
  // first, the short circuit would leave the handle open.
  ok = FlushFileBuffers(file) != 0 && ok;
  ok = CloseHandle(file) != 0 && ok;
  if (!ok) WriteFailed(path);
#else
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  if (!out) WriteFailed(path);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  // The stream buffers its output, so a full disk may show only at the flush; the test has to come
  // after it.
  out.flush();
  if (!out) WriteFailed(path);
#endif
}

std::string ShadowFrameFileText(const NativeShadowFrameFiles& f) {
  NativeShadowFrameLine line;
  line.frame = f.frame;
  line.owner = f.owner;
  line.renderer = f.renderer;
  line.views = f.views;
  line.serial = f.serial;
  line.motion_tick = f.tick;
  line.motion_fraction = EncodeShadowFloat(f.fraction);
  line.motion_steps = f.steps;
  line.unlocked = f.unlocked;
  line.interpolate = f.interpolate;
  line.tick_frame = f.tick_frame;
  // Named without a test, like the two draw lists, because the writer writes these three
  // unconditionally.
  line.native_image = QuoteJsonString(ShadowFilePath(f.prefix, f.frame, kNativeImage));
  line.native_draws = QuoteJsonString(ShadowFilePath(f.prefix, f.frame, kNativeDraws));
  line.native_count = f.native_draws.size();
  line.guest_image = PathOrNull(!f.guest_image.empty(), ShadowFilePath(f.prefix, f.frame, kGuestImage));
  line.guest_draws = QuoteJsonString(ShadowFilePath(f.prefix, f.frame, kGuestDraws));
  line.guest_count = f.guest_draws.size();
  line.guest_error = TextOrNull(f.guest_error);
  line.tone_holds = f.tone_holds;
  line.lifetime_holds = f.lifetime_holds;
  for (const RestoredGuestRange& range : f.restored) {
    if (!line.restored.empty()) line.restored += ',';
    // Doubled braces are fmt's escape for a literal one. The address is eight hex digits without
    // 0x: 0x1A2B becomes "00001a2b".
    line.restored += fmt::format("{{\"name\":{},\"address\":\"{:08x}\",\"words\":{},\"changed\":{}}}",
                                 QuoteJsonString(range.name), range.address, range.words, range.changed);
    // Sums the words that changed, not the size of the ranges: 3 changed of 512 and 1 changed of
    // 16 give 4.
    line.restored_words += range.changed;
  }
  line.samplers_restored = f.samplers_restored;
  line.scene_native = PathOrNull(!f.native_scene.empty(), ShadowFilePath(f.prefix, f.frame, kNativeScene));
  line.scene_guest = PathOrNull(!f.guest_scene.empty(), ShadowFilePath(f.prefix, f.frame, kGuestScene));
  line.scene_error = TextOrNull(f.scene_error);
  for (const char* excluded : kShadowExcluded) {
    if (!line.excluded.empty()) line.excluded += ',';
    line.excluded += QuoteJsonString(excluded);
  }
  return EncodeShadowFrameLine(line) + "\n";
}

void WriteShadowFrameFiles(const NativeShadowFrameFiles& f) {
  // The last part of the prefix is a file name, not a directory: "out/run" creates "out", and
  // plain "run" creates nothing.
  const std::filesystem::path parent = std::filesystem::path(f.prefix).parent_path();
  if (!parent.empty()) {
    // Named as the call that failed, whatever the library's own text.
    try {
      std::filesystem::create_directories(parent);
    } catch (const std::filesystem::filesystem_error& error) {
      throw std::runtime_error(std::string("create_directories: ") + error.what());
    }
  }
  const auto write = [&f](const char* suffix, const std::string& bytes) {
    WriteShadowFile(ShadowFilePath(f.prefix, f.frame, suffix), bytes);
  };
  write(kNativeImage, AsText(f.native_image));
  if (!f.guest_image.empty()) write(kGuestImage, AsText(f.guest_image));
  if (!f.native_scene.empty()) write(kNativeScene, AsText(f.native_scene));
  if (!f.guest_scene.empty()) write(kGuestScene, AsText(f.guest_scene));
  write(kNativeDraws, EncodeShadowDraws("native", f.frame, f.native_draws));
  write(kGuestDraws, EncodeShadowDraws("guest", f.frame, f.guest_draws));
  write(kFrameFile, ShadowFrameFileText(f));
}

}  // namespace qel::native
