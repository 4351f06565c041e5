#pragma once

// What the post chain's guest calls record into the calling thread's
// recorder: the three parameter setters, the technique step, the 2D quad
// and the planned target begins. Each never throws: a failure is the
// recorder's error, and the guest call runs as before. Guest thread; the
// recorder is the thread's own, so no lock.

#include <cstdint>
#include <string>

#include "native_graphics/post/native_post_chain_recorder.h"

namespace qel::native {

class GuestReader;

// The guest string object at `address`: at most 256 characters, inline up
// to capacity 15. Throws "unsupported guest parameter name string".
std::string ReadGuestParameterName(const GuestReader& reader, std::uint32_t address);

// The owner object's 0x248 bytes hold every effect the chain sets.
inline constexpr std::uint32_t kPostOwnerObjectSize = 0x248;
inline constexpr std::uint32_t kPostVectorSetterLimit = 64;

void RecordPostVectorSetter(PostChainRecorder& recorder, const GuestReader& reader, std::uint32_t effect,
                            std::uint32_t name, std::uint32_t values, std::uint32_t count);
void RecordPostTextureSetter(PostChainRecorder& recorder, const GuestReader& reader, std::uint32_t effect,
                             std::uint32_t name, std::uint32_t texture);
void RecordPostSamplerSetter(PostChainRecorder& recorder, const GuestReader& reader, std::uint32_t effect,
                             std::uint32_t name, double lod_bias, std::uint32_t mip, std::uint32_t min,
                             std::uint32_t mag);
void RecordPostTechniqueStep(PostChainRecorder& recorder, std::uint32_t technique);
void RecordPost2DQuad(PostChainRecorder& recorder, const GuestReader& reader, std::uint32_t vertices);

}  // namespace qel::native
