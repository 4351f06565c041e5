// SHA-256 rounds on the x86 SHA extensions: the same digest as the portable
// rounds, about ten times as fast, used when the processor has them.

#include "native_graphics/cache/native_sha256_blocks.h"

#include <cpuid.h>
#include <immintrin.h>

namespace qel::native {
bool Sha256ExtensionsPresent() {
  unsigned a = 0, b = 0, c = 0, d = 0;
  if (!__get_cpuid(1, &a, &b, &c, &d)) return false;
  const bool ssse3 = (c & (1u << 9)) != 0;
  const bool sse41 = (c & (1u << 19)) != 0;
  if (!__get_cpuid_count(7, 0, &a, &b, &c, &d)) return false;
  const bool sha = (b & (1u << 29)) != 0;
  return ssse3 && sse41 && sha;
}

__attribute__((target("sha,sse4.1,ssse3"))) void CompressSha256BlocksWithExtensions(std::uint32_t* state,
                                                                                    const std::uint8_t* blocks,
                                                                                    std::size_t count) {
  // Message words are big-endian.
  const __m128i byte_swap = _mm_set_epi64x(0x0c0d0e0f08090a0bll, 0x0405060700010203ll);
  // The rounds keep the state as ABEF and CDGH.
  __m128i low = _mm_shuffle_epi32(_mm_loadu_si128(reinterpret_cast<const __m128i*>(state)), 0xB1);       // CDAB
  __m128i high = _mm_shuffle_epi32(_mm_loadu_si128(reinterpret_cast<const __m128i*>(state + 4)), 0x1B);  // EFGH
  __m128i abef = _mm_alignr_epi8(low, high, 8);
  __m128i cdgh = _mm_blend_epi16(high, low, 0xF0);

  for (; count > 0; --count, blocks += 64) {
    const __m128i abef_before = abef;
    const __m128i cdgh_before = cdgh;
    // The schedule four words at a time: w[i..i+3] from the four groups before.
    __m128i schedule[16];
    for (int k = 0; k < 4; ++k) {
      schedule[k] =
          _mm_shuffle_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(blocks + 16 * k)), byte_swap);
    }
    for (int k = 4; k < 16; ++k) {
      const __m128i partial = _mm_add_epi32(_mm_sha256msg1_epu32(schedule[k - 4], schedule[k - 3]),
                                            _mm_alignr_epi8(schedule[k - 1], schedule[k - 2], 4));
      schedule[k] = _mm_sha256msg2_epu32(partial, schedule[k - 1]);
    }
    for (int k = 0; k < 16; ++k) {
      __m128i message =
          _mm_add_epi32(schedule[k], _mm_load_si128(reinterpret_cast<const __m128i*>(kSha256RoundConstants + 4 * k)));
      cdgh = _mm_sha256rnds2_epu32(cdgh, abef, message);
      message = _mm_shuffle_epi32(message, 0x0E);
      abef = _mm_sha256rnds2_epu32(abef, cdgh, message);
    }
    abef = _mm_add_epi32(abef, abef_before);
    cdgh = _mm_add_epi32(cdgh, cdgh_before);
  }

  const __m128i feba = _mm_shuffle_epi32(abef, 0x1B);
  const __m128i dchg = _mm_shuffle_epi32(cdgh, 0xB1);
  _mm_storeu_si128(reinterpret_cast<__m128i*>(state), _mm_blend_epi16(feba, dchg, 0xF0));      // DCBA
  _mm_storeu_si128(reinterpret_cast<__m128i*>(state + 4), _mm_alignr_epi8(dchg, feba, 8));  // HGFE
}

}  // namespace qel::native
