/*
 * Records the guest's own post chain by reading the arguments of its setter, technique and quad
 * calls into a PostChainRecorder. Setters add bindings, a planned technique step calls Activate,
 * and a quad that is being awaited supplies the vertices of the newest observed pass. Standard
 * exceptions raised while reading or recording are kept as recorder errors and do not reach the
 * caller.
 */
#include "native_graphics/hooks/post/native_post_chain_observers.h"

#include <algorithm>
#include <bit>
#include <iterator>
#include <exception>
#include <stdexcept>

#include "native_graphics/bridge/guest_reader.h"

namespace qel::native {
namespace {

constexpr std::uint32_t kNameSize = 0x14;
constexpr std::uint32_t kNameCapacity = 0x18;
constexpr std::uint32_t kNameLimit = 256;

std::uint32_t Sum(std::uint32_t base, std::uint32_t offset) {
  if (std::uint64_t{base} + offset > 0xFFFFFFFFull) throw std::runtime_error("guest shader reference overflow");
  return base + offset;
}

std::uint32_t LoadBigEndian(const std::uint8_t* bytes) {
  return (std::uint32_t{bytes[0]} << 24) | (std::uint32_t{bytes[1]} << 16) | (std::uint32_t{bytes[2]} << 8) |
         std::uint32_t{bytes[3]};
}

bool OwnsEffect(const PostChainRecorder& recorder, std::uint32_t effect) {
  // The unsigned subtraction tests both ends at once: with owner 0x1000, effect 0x0FFF wraps to
  // 0xFFFFFFFF and fails.
  return effect - recorder.owner < kPostOwnerObjectSize;
}

template <class Build>
void Record(PostChainRecorder& recorder, Build&& build) {
  try {
    // build() finishes before AddBinding starts, so a bad name or count leaves no half-filled
    // binding behind.
    recorder.AddBinding(build());
  } catch (const std::exception& error) {
    recorder.RecordError(error.what());
  }
}

}  // namespace

std::string ReadGuestParameterName(const GuestReader& reader, std::uint32_t address) {
  const std::uint32_t size = ReadGuestU32(reader, Sum(address, kNameSize));
  const std::uint32_t capacity = ReadGuestU32(reader, Sum(address, kNameCapacity));
  if (size > kNameLimit || capacity < size) throw std::runtime_error("unsupported guest parameter name string");
  if (size == 0) return {};
  // A capacity up to 15 means the characters lie inline at +4; with 31, for example, +4 holds a
  // pointer to them. address + 4 cannot wrap, because address + 0x18 was checked above.
  const std::uint32_t characters = capacity <= 15 ? address + 4 : ReadGuestU32(reader, address + 4);
  const std::uint8_t* bytes = reader.Bytes(characters, size);
  return std::string(reinterpret_cast<const char*>(bytes), size);
}

void RecordPostVectorSetter(PostChainRecorder& recorder, const GuestReader& reader, std::uint32_t effect,
                            std::uint32_t name, std::uint32_t values, std::uint32_t count) {
  if (!OwnsEffect(recorder, effect)) return;
  Record(recorder, [&] {
    PostBinding binding;
    binding.effect = effect;
    binding.name = ReadGuestParameterName(reader, name);
    // Comes before the read so that the limit bounds its length: 2 vectors are 32 bytes and 8
    // words.
    if (count > kPostVectorSetterLimit) throw std::runtime_error("post vector setter count");
    const std::uint8_t* bytes = reader.Bytes(values, std::uint64_t{16} * count);
    binding.values.reserve(std::size_t{4} * count);
    for (std::uint32_t i = 0; i < 4 * count; ++i) binding.values.push_back(LoadBigEndian(bytes + 4 * i));
    binding.kind = PostBindingKind::Constant;
    return binding;
  });
}

void RecordPostTextureSetter(PostChainRecorder& recorder, const GuestReader& reader, std::uint32_t effect,
                             std::uint32_t name, std::uint32_t texture) {
  if (!OwnsEffect(recorder, effect)) return;
  Record(recorder, [&] {
    PostBinding binding;
    binding.effect = effect;
    binding.name = ReadGuestParameterName(reader, name);
    binding.kind = PostBindingKind::Texture;
    binding.texture = texture;
    return binding;
  });
}

void RecordPostSamplerSetter(PostChainRecorder& recorder, const GuestReader& reader, std::uint32_t effect,
                             std::uint32_t name, double lod_bias, std::uint32_t mip, std::uint32_t min,
                             std::uint32_t mag) {
  if (!OwnsEffect(recorder, effect)) return;
  Record(recorder, [&] {
    PostBinding binding;
    binding.effect = effect;
    binding.name = ReadGuestParameterName(reader, name);
    binding.kind = PostBindingKind::Sampler;
    // Kept as float bits, the form the host chain's sampler step converts back: 0.5 is stored as
    // 0x3F000000.
    binding.values = {std::bit_cast<std::uint32_t>(static_cast<float>(lod_bias))};
    binding.mip_filter = mip;
    binding.min_filter = min;
    binding.mag_filter = mag;
    return binding;
  });
}

void RecordPostTechniqueStep(PostChainRecorder& recorder, std::uint32_t technique) {
  if (!recorder.planned_techniques.contains(technique)) return;
  // With neither a target nor bindings there is nothing gathered to activate. Bindings alone are
  // enough, as for a bloom pass, which has no target.
  if (recorder.current.target == 0 && recorder.current.bindings.empty()) return;
  try {
    recorder.Activate(technique);
  } catch (const std::exception& error) {
    recorder.RecordError(error.what());
  }
}

void RecordPost2DQuad(PostChainRecorder& recorder, const GuestReader& reader, std::uint32_t vertices) {
  if (!recorder.awaiting_quad) return;
  float quad[16];
  try {
    // 64 bytes are four vertices of x, y, u and v. They go to a local array first, so a failed
    // read leaves the pass unchanged and awaiting_quad set for a later quad.
    const std::uint8_t* bytes = reader.Bytes(vertices, 64);
    for (int i = 0; i < 16; ++i) quad[i] = std::bit_cast<float>(LoadBigEndian(bytes + 4 * i));
  } catch (const std::exception& error) {
    recorder.RecordError(error.what());
    return;
  }
  if (recorder.observed.empty()) return;
  ObservedPostPass& pass = recorder.observed.back();
  std::copy(std::begin(quad), std::end(quad), std::begin(pass.quad));
  pass.quad_observed = true;
  recorder.awaiting_quad = false;
}

}  // namespace qel::native
