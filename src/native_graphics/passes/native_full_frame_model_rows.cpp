/*
 * Decides whether cached draw data still serves a new draw, and patches fresh palette bytes into
 * captured constant buffers. The functions keep no state of their own: results go out through the
 * return value, an output argument or the buffers passed in. A mismatch in the comparisons is an
 * ordinary false, while a palette that does not fit its registers, buffer or image throws.
 */
#include "native_graphics/passes/native_full_frame_model_rows.h"

#include <algorithm>
#include <cstring>
#include <optional>
#include <stdexcept>

namespace qel::native {

bool SameNativeFullFrameModelItemState(const NativeFullFrameItemDrawState& a, const NativeFullFrameItemDrawState& b) {
  // Ownership is not compared, only the address, so two equal objects at different addresses count
  // as different.
  if (a.words != b.words || a.first.get() != b.first.get() || a.second.get() != b.second.get()) return false;
  for (std::size_t i = 0; i < a.textures.size(); ++i) {
    const NativeFullFrameTextureBinding& x = a.textures[i];
    const NativeFullFrameTextureBinding& y = b.textures[i];
    if (x.texture.get() != y.texture.get() || x.slot != y.slot || x.flags != y.flags) return false;
  }
  return true;
}

bool MatchNativeFullFrameModelRow(const NativeFullFrameModelRowState& row,
                                  std::span<const NativeMaterialConstantRecord> parameters,
                                  const std::vector<NativeCameraBindingGroup>* bindings,
                                  NativeConstantCamera& camera_out) {
  // Parameters are compared by position, so the same set in another order does not match.
  if (parameters.size() != row.parameters.size()) return false;
  for (std::size_t i = 0; i < parameters.size(); ++i) {
    const NativeMaterialConstantRecord& p = parameters[i];
    const NativeMaterialConstantRecord& q = row.parameters[i];
    if (p.register_class != q.register_class || p.per_frame != q.per_frame || p.name != q.name) return false;
    // A parameter beyond the end of the dynamic list counts as static and must match byte for
    // byte.
    const bool dynamic = row.has_dynamic && i < row.dynamic.size() && row.dynamic[i] != 0;
    // A dynamic 64-byte parameter with new values still matches, but one that has become 48 bytes
    // does not.
    if (dynamic ? p.bytes.size() != q.bytes.size() : p.bytes != q.bytes) return false;
  }
  // A fully static row leaves camera_out untouched, so the caller must not expect a camera from
  // it.
  if (!row.has_dynamic) return true;
  if (bindings == nullptr) return false;
  // The row's own bytes may hold an older camera, so the new parameters are the ones read.
  const std::optional<NativeConstantCamera> camera = RecoverNativeCameraFromConstants(*bindings, parameters);
  if (!camera) return false;
  camera_out = *camera;
  return true;
}

std::uint64_t NativePaletteUploadBytes(std::uint32_t registers, std::uint64_t data_bytes, bool allow_longer) {
  const std::uint64_t need = 16ull * registers;
  // 12 registers need 192 bytes: 191 throws, 192 passes, and 256 passes only with allow_longer.
  // Zero registers accept data of any length and take none of it.
  if (need > data_bytes || (need > 0 && need != data_bytes && !allow_longer)) {
    throw std::runtime_error("native material shader changed register requirements");
  }
  return need;
}

void ReplaceNativePaletteRanges(std::span<const NativePaletteWrittenRange> ranges, const NativePaletteImage& image,
                                std::vector<NativeCapturedConstantBuffer>& buffers) {
  for (const NativePaletteWrittenRange& range : ranges) {
    const std::uint32_t stage = range.stage != 0 ? 1u : 0u;
    const std::span<const std::uint8_t> source = image ? image(stage, range.slot) : std::span<const std::uint8_t>{};
    const auto buffer = std::find_if(buffers.begin(), buffers.end(), [&](const NativeCapturedConstantBuffer& b) {
      return b.stage == range.stage && b.slot == range.slot;
    });
    // The offset is tested before the subtraction, which would otherwise wrap and let a range past
    // the end through.
    if (source.empty() || buffer == buffers.end() || source.size() != buffer->bytes.size() ||
        range.offset > source.size() || source.size() - range.offset < range.length) {
      throw std::runtime_error("native palette capture image missing");
    }
    // Widened to 64 bits so that offset plus length cannot wrap.
    const std::uint64_t begin = range.offset;
    const std::uint64_t end = begin + range.length;
    for (const std::array<std::uint32_t, 3>& matrix : buffer->matrices) {
      const std::uint64_t at = matrix[1];
      // Both spans are half open. For a matrix at byte 64, a write of bytes 0 to 63 only touches
      // it and passes, while one byte more throws.
      if (end > at && at + 64 > begin) throw std::runtime_error("native palette capture cannot replace a captured matrix");
    }
    // Ranges are copied one at a time, so a throw at a later range leaves the earlier ones already
    // written.
    std::memcpy(buffer->bytes.data() + range.offset, source.data() + range.offset, range.length);
  }
}

}  // namespace qel::native
