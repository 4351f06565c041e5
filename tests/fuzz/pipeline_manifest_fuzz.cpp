// The "QELPSO01" pipeline manifest reader over any body: the target seals
// the input with the digest trailer the writer puts there, so the reader
// goes past its digest check. It returns the contents or throws
// NativeCacheFormatError; whatever it returns, the writer writes back into a
// file the reader takes again with the same pipelines.

#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <span>
#include <vector>

#include "fuzz_support.h"
#include "native_graphics/backend/d3d12/native_pipeline_manifest.h"
#include "native_graphics/cache/native_cache_reader.h"
#include "native_graphics/cache/native_sha256.h"

namespace {

using namespace qel::native;

// The pipeline cache's own interning (NativeD3D12PipelineCache::LoadManifest).
struct Interner {
  std::map<NativeSha256Bytes, NativeShaderBytes> shaders;
  NativeShaderBytes operator()(std::span<const std::uint8_t> bytes) {
    NativeShaderBytes& slot = shaders[Sha256Digest(bytes)];
    if (!slot) slot = std::make_shared<const std::vector<std::uint8_t>>(bytes.begin(), bytes.end());
    return slot;
  }
};

bool Parse(std::span<const std::uint8_t> file, const NativePipelineManifestIdentity& identity,
           NativePipelineManifestContents& contents) {
  Interner interner;
  try {
    contents = ParseNativePipelineManifest(file, identity, [&](std::span<const std::uint8_t> bytes) {
      return interner(bytes);
    });
    return true;
  } catch (const NativeCacheFormatError&) {
    return false;
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::vector<std::uint8_t> file(data, data + size);
  const NativeDigest digest = Sha256Digest(file);
  file.insert(file.end(), digest.begin(), digest.end());

  const NativePipelineManifestIdentity identity{};
  NativePipelineManifestContents contents;
  if (!Parse(file, identity, contents)) return 0;

  std::vector<NativePipelineManifestRecord> records;
  for (const NativePipelineManifestPipeline& pipeline : contents.pipelines) {
    records.push_back({&pipeline.key, &pipeline.description, pipeline.last_used_generation});
  }
  NativePipelineManifestWriteCounts counts;
  const std::vector<std::uint8_t> written =
      SerializeNativePipelineManifest(identity, contents.generation, records, contents.sampler_tables, &counts);
  NativePipelineManifestContents again;
  if (!Parse(written, identity, again)) qel::fuzz::Finding("the reader refuses what the writer wrote back");
  if (again.pipelines.size() != contents.pipelines.size() - counts.pipelines_skipped ||
      again.sampler_tables.size() != contents.sampler_tables.size() - counts.sampler_tables_skipped) {
    qel::fuzz::Finding("the written-back manifest holds other pipelines or sampler tables");
  }
  return 0;
}
