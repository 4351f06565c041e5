// The shader cache file reader over any bytes, for the key it was asked
// for: the bytecode it accepts is what the writer would have written for
// that key, byte for byte; anything else is a format error.

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "fuzz_support.h"
#include "native_graphics/cache/native_cache_reader.h"
#include "native_graphics/shaders/native_shader_cache_file.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace qel::native;
  const std::span<const std::uint8_t> file(data, size);
  // The key the seeds were written for; inputs that change it are refused.
  NativeDigest key{};
  for (std::size_t at = 0; at < key.size(); ++at) key[at] = static_cast<std::uint8_t>(at * 7 + 1);
  std::vector<std::uint8_t> bytecode;
  try {
    bytecode = ParseNativeShaderCacheFile(file, key);
  } catch (const NativeCacheFormatError&) {
    return 0;
  }
  const std::vector<std::uint8_t> rebuilt = BuildNativeShaderCacheFile(key, bytecode);
  if (!std::equal(rebuilt.begin(), rebuilt.end(), file.begin(), file.end())) {
    qel::fuzz::Finding("an accepted file the writer would not have written");
  }
  return 0;
}
