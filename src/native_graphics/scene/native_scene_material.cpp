/*
 * Checks a material's parts once, when it is built, and gives the finished material an identity by
 * content. The constructor refuses bad slots, sizes and matrix places, and works out along the way
 * whether the material can be drawn instanced. The hash and the equality test walk the same parts
 * in the same order, so a store can pick a bucket by hash and settle the match by comparison. Both
 * depend on the order of the buffers, textures and samplers.
 */
#include "native_graphics/scene/native_scene_material.h"

#include <bit>
#include <bitset>
#include <cmath>
#include <cstring>
#include <stdexcept>

#include "native_graphics/backend/native_fnv.h"

namespace qel::native {
namespace {

constexpr std::uint32_t kMaxConstantSlot = 13;
constexpr std::uint32_t kMaxPixelSlot = 15;
constexpr std::size_t kMaxConstantBytes = 65536;
constexpr std::uint32_t kRegisterBytes = 16;
constexpr std::uint32_t kMatrixBytes = 64;

[[noreturn]] void Refuse(const char* message) { throw std::runtime_error(message); }

std::uint64_t AddressWord(const void* pointer) { return reinterpret_cast<std::uintptr_t>(pointer); }

}  // namespace

NativeSceneMaterial::NativeSceneMaterial(std::shared_ptr<NativeRenderBackend> backend, NativeBackendPipeline* pipeline,
                                         std::vector<NativeSceneConstantBuffer> constants,
                                         std::vector<NativeSceneTextureBinding> textures,
                                         std::span<const NativeSceneSamplerBinding> samplers,
                                         NativeSceneBlendFactor blend_factor)
    : backend_(std::move(backend)),
      pipeline_(pipeline),
      constants_(std::move(constants)),
      textures_(std::move(textures)),
      blend_factor_(blend_factor) {
  if (!backend_) Refuse("scene material needs its owning backend");
  if (pipeline_->UsesBlendFactor() && !blend_factor_) Refuse("scene material needs a blend factor");
  if (blend_factor_) {
    for (float value : *blend_factor_) {
      // NaN has to be caught here: it would pass the range test below, where both comparisons are
      // false for it.
      if (!std::isfinite(value)) Refuse("nonfinite scene blend factor");
    }
    // The recorder refuses factors outside [0, 1]; refusing them here keeps
    // such a material from failing every record that uses it.
    for (float value : *blend_factor_) {
      if (value < 0.0f || value > 1.0f) Refuse("scene blend factor out of range");
    }
  }

  std::uint32_t world_bindings = 0;
  std::uint32_t wvp_bindings = 0;
  for (std::size_t i = 0; i < constants_.size(); ++i) {
    const NativeSceneConstantBuffer& buffer = constants_[i];
    const std::size_t size = buffer.bytes.size();
    if (buffer.stage > 1 || buffer.slot > kMaxConstantSlot || size == 0 || size > kMaxConstantBytes ||
        size % kRegisterBytes != 0) {
      Refuse("invalid scene constant buffer");
    }
    // Slots are counted per stage: vertex slot 3 and pixel slot 3 may both be used, but vertex
    // slot 3 twice is refused.
    for (std::size_t j = 0; j < i; ++j) {
      if (constants_[j].stage == buffer.stage && constants_[j].slot == buffer.slot) {
        Refuse("duplicate scene constant slot");
      }
    }
    std::bitset<kMaxConstantBytes / kRegisterBytes> used;
    for (const NativeSceneMatrixBinding& matrix : buffer.matrices) {
      // The sum is taken in 64 bits: an offset of 4294967280 plus 64 would wrap to 48 in 32 bits
      // and pass the size test. The bound also keeps the register indexes below inside the bitset.
      if (matrix.offset % kRegisterBytes != 0 || std::uint64_t{matrix.offset} + kMatrixBytes > size ||
          matrix.kind > static_cast<std::uint32_t>(NativeSceneMatrixKind::TransposedView)) {
        Refuse("invalid scene matrix binding");
      }
      const std::uint32_t first = matrix.offset / kRegisterBytes;
      // A matrix at offset 48 covers registers 3 to 6, so it collides with one at offset 0, which
      // covers 0 to 3.
      for (std::uint32_t r = first; r < first + 4; ++r) {
        if (used[r]) Refuse("overlapping scene matrix bindings");
      }
      for (std::uint32_t r = first; r < first + 4; ++r) used[r] = true;
      if (matrix.kind == static_cast<std::uint32_t>(NativeSceneMatrixKind::World)) {
        ++world_bindings;
        // Provisional: only a world matrix in the vertex stage at the pipeline's patch place can
        // be replaced by instancing, and the totals after the loop may still rule it out.
        if (buffer.stage == 0 && buffer.slot == pipeline_->patch_slot && matrix.offset == pipeline_->patch_offset) {
          instance_world_ = matrix;
          instanced_ = true;
        }
      } else if (matrix.kind == static_cast<std::uint32_t>(NativeSceneMatrixKind::WorldViewProjection)) {
        ++wvp_bindings;
      }
    }
  }
  // Instancing replaces one world matrix. A second world binding, or a product that contains the
  // world, would still differ per object in the constants, so either turns it off; so does a
  // pipeline without an instanced variant.
  if (world_bindings != 1 || wvp_bindings != 0 || pipeline_->instanced_variant == nullptr) instanced_ = false;

  std::bitset<kMaxPixelSlot + 1> texture_slots;
  for (const NativeSceneTextureBinding& texture : textures_) {
    // The range test comes first because indexing a bitset past its end is undefined.
    if (texture.slot > kMaxPixelSlot || texture_slots[texture.slot]) Refuse("invalid scene texture slot");
    texture_slots[texture.slot] = true;
  }
  std::bitset<kMaxPixelSlot + 1> sampler_slots;
  samplers_.reserve(samplers.size());
  for (const NativeSceneSamplerBinding& sampler : samplers) {
    if (sampler.slot > kMaxPixelSlot || sampler_slots[sampler.slot]) Refuse("invalid scene sampler slot");
    sampler_slots[sampler.slot] = true;
    samplers_.push_back(sampler);
  }
}

std::uint64_t NativeSceneMaterial::Hash() const {
  // Relaxed order is enough: the contents do not change after construction, so threads that race
  // here compute and store the same value. 0 means not computed yet; a hash that really is 0 is
  // just computed again on each call.
  std::uint64_t cached = hash_.load(std::memory_order_relaxed);
  if (cached != 0) return cached;
  std::uint64_t h = kFnv1a64OffsetBasis;
  h = Fnv1a64Word(h, AddressWord(backend_.get()));
  h = Fnv1a64Word(h, AddressWord(pipeline_));
  for (const NativeSceneConstantBuffer& buffer : constants_) {
    h = Fnv1a64Word(h, buffer.stage);
    h = Fnv1a64Word(h, buffer.slot);
    h = Fnv1a64Word(h, buffer.bytes.size());
    for (std::uint8_t byte : buffer.bytes) h = Fnv1a64Word(h, byte);
    for (const NativeSceneMatrixBinding& matrix : buffer.matrices) {
      h = Fnv1a64Word(h, matrix.kind);
      h = Fnv1a64Word(h, matrix.offset);
      h = Fnv1a64Word(h, matrix.transposed);
    }
  }
  for (const NativeSceneTextureBinding& texture : textures_) {
    h = Fnv1a64Word(h, texture.slot);
    h = Fnv1a64Word(h, AddressWord(texture.texture.get()));
  }
  for (const NativeSceneSamplerBinding& sampler : samplers_) {
    h = Fnv1a64Word(h, sampler.slot);
    h = Fnv1a64Word(h, AddressWord(sampler.sampler));
  }
  if (blend_factor_) {
    for (float value : *blend_factor_) h = Fnv1a64Word(h, std::bit_cast<std::uint32_t>(value));
  }
  hash_.store(h, std::memory_order_relaxed);
  return h;
}

bool NativeSceneBindingsEqual(const NativeSceneMaterial& a, const NativeSceneMaterial& b) {
  if (a.backend() != b.backend() || &a.pipeline() != &b.pipeline()) return false;
  const auto& ca = a.constants();
  const auto& cb = b.constants();
  if (ca.size() != cb.size()) return false;
  for (std::size_t i = 0; i < ca.size(); ++i) {
    // Constant bytes are compared exactly, so a +0 and a -0 stored in them differ, although they
    // match in a blend factor.
    if (ca[i].stage != cb[i].stage || ca[i].slot != cb[i].slot || ca[i].bytes != cb[i].bytes ||
        ca[i].matrices != cb[i].matrices) {
      return false;
    }
  }
  const auto& ta = a.textures();
  const auto& tb = b.textures();
  if (ta.size() != tb.size()) return false;
  for (std::size_t i = 0; i < ta.size(); ++i) {
    if (ta[i].slot != tb[i].slot || ta[i].texture != tb[i].texture) return false;
  }
  const auto& sa = a.samplers();
  const auto& sb = b.samplers();
  if (sa.size() != sb.size()) return false;
  for (std::size_t i = 0; i < sa.size(); ++i) {
    if (sa[i].slot != sb[i].slot || sa[i].sampler != sb[i].sampler) return false;
  }
  const auto& fa = a.blend_factor();
  const auto& fb = b.blend_factor();
  if (fa.has_value() != fb.has_value()) return false;
  if (fa) {
    for (std::size_t i = 0; i < 4; ++i) {
      if (!((*fa)[i] == (*fb)[i])) return false;
    }
  }
  return true;
}

}  // namespace qel::native
