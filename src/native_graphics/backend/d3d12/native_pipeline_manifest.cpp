/*
 * Turns pipeline descriptions and sampler tables into one byte stream closed by a SHA-256 digest,
 * and reads such a stream back. The writer first picks the records that fit, numbering each
 * distinct shader as it goes, then emits header, shaders, pipelines and sampler tables; the parser
 * reads the same fields in the same order, so a layout change on one side needs the matching
 * change on the other. Both sides cost the key check with the same plan, which keeps the writer,
 * under its default limits, from producing a file the parser finds too costly. The parser returns
 * complete contents or throws, so a caller gets no partial result.
 */
#include "native_graphics/backend/d3d12/native_pipeline_manifest.h"

#include "native_graphics/cache/native_cache_reader.h"
#include "native_graphics/cache/native_sha256.h"

#include <algorithm>
#include <cstring>
#include <map>
#include <set>
#include <string>
#include <utility>

namespace qel::native {
namespace {

// Size of the SHA-256 digest that closes the file; it covers every byte before it, and not itself.
constexpr std::size_t kTrailerBytes = 32;

// Being noreturn lets callers go on without a return or break after it, as the switch in CheckKeys
// does.
[[noreturn]] void Reject(const char* message) { throw NativeCacheFormatError(message); }

// Each read moves the position on, so the order of calls is the file layout. Calls belong in
// separate statements: as arguments of one function call they could run in any order.
class ManifestCursor {
 public:
  explicit ManifestCursor(std::span<const std::uint8_t> bytes) : reader_(bytes) {}

  std::uint32_t U32() { return reader_.ReadU32(); }
  std::uint64_t U64() { return reader_.ReadU64(); }
  template <std::size_t N>
  std::array<std::uint8_t, N> Fixed() {
    std::array<std::uint8_t, N> out{};
    reader_.ReadBytes(out);
    return out;
  }
  std::vector<std::uint8_t> Blob(std::uint64_t maximum) { return reader_.ReadBlob(maximum); }
  std::string Text(std::uint64_t maximum) { return reader_.ReadString(maximum); }
  std::uint64_t Remaining() const { return reader_.Remaining(); }

 private:
  NativeCacheReader reader_;
};

// The seven reads mirror the element loop of the writer: a length-prefixed name, then six 32-bit
// words.
NativeD3D12InputElementRecord ReadElement(ManifestCursor& cursor) {
  NativeD3D12InputElementRecord element;
  element.semantic_name = cursor.Text(kNativePipelineManifestMaxSemanticBytes);
  element.semantic_index = cursor.U32();
  element.format = cursor.U32();
  element.input_slot = cursor.U32();
  element.aligned_byte_offset = cursor.U32();
  element.input_classification = cursor.U32();
  element.instance_step_rate = cursor.U32();
  return element;
}

NativePipelineManifestPipeline ReadPipeline(ManifestCursor& cursor, const std::vector<NativeShaderBytes>& shaders) {
  NativePipelineManifestPipeline pipeline;
  pipeline.key = cursor.Fixed<32>();
  const std::uint32_t vertex_index = cursor.U32();
  const std::uint32_t pixel_index = cursor.U32();
  // Both indexes are checked before either is used to subscript the vector. In a file with no
  // shaders even index 0 is refused.
  if (vertex_index >= shaders.size() || pixel_index >= shaders.size()) Reject("a shader index is out of range");
  NativeD3D12PipelineDescription& description = pipeline.description;
  description.vertex_shader = shaders[vertex_index];
  description.pixel_shader = shaders[pixel_index];

  const std::uint64_t element_count = cursor.U64();
  // The 64-bit count is bounded before it sizes a reservation, so a huge value is refused instead
  // of turning into an allocation.
  if (element_count > kNativePipelineManifestMaxInputElements) Reject("too many input elements");
  description.input_elements.reserve(element_count);
  for (std::uint64_t i = 0; i < element_count; ++i) description.input_elements.push_back(ReadElement(cursor));

  for (std::uint32_t& word : description.state_words) word = cursor.U32();
  cursor.U32();  // reserved: written 0, the entry keeps 0 whatever it says
  description.topology_type = cursor.U32();
  description.render_target_count = cursor.U32();
  if (description.render_target_count > kNativeD3D12MaxRenderTargets) Reject("too many render targets");
  // All format slots are in the file whatever the target count says, which keeps this part of the
  // record at a fixed size. Reading only render_target_count of them would shift every later
  // field.
  for (std::uint32_t& format : description.render_target_formats) format = cursor.U32();
  description.depth_format = cursor.U32();
  description.sample_count = cursor.U32();
  description.sample_quality = cursor.U32();
  pipeline.last_used_generation = cursor.U32();
  return pipeline;
}

// A null shader becomes an empty span, so hashing code needs no null case of its own. This agrees
// with KeyHashPlan, which counts a null shader as 0 bytes.
std::span<const std::uint8_t> ShaderSpan(const NativeShaderBytes& shader) {
  return shader ? std::span<const std::uint8_t>(*shader) : std::span<const std::uint8_t>();
}

// What checking the keys costs in hashed shader bytes: each distinct vertex
// shader once, and each distinct pair's pixel shader once more, since the
// key runs on from the vertex shader into the pixel shader. Shaders are told
// apart by their shared vector, so a bytecode stored twice costs once.
class KeyHashPlan {
 public:
  // The hash work a pipeline over this pair adds; 0 for a pair met before.
  std::uint64_t CostOf(const std::vector<std::uint8_t>* vertex, const std::vector<std::uint8_t>* pixel) const {
    // A known pair has its hash state kept already, so another pipeline over it adds no shader
    // bytes, only its short tail, which is not counted here.
    if (pairs_.contains({vertex, pixel})) return 0;
    return (vertices_.contains(vertex) ? 0 : Size(vertex)) + Size(pixel);
  }
  void Add(const std::vector<std::uint8_t>* vertex, const std::vector<std::uint8_t>* pixel) {
    // The cost has to be taken before the inserts; afterwards the pair would count as met and cost
    // 0.
    total_ += CostOf(vertex, pixel);
    vertices_.insert(vertex);
    pairs_.insert({vertex, pixel});
  }
  std::uint64_t Total() const { return total_; }

 private:
  static std::uint64_t Size(const std::vector<std::uint8_t>* shader) { return shader ? shader->size() : 0; }

  std::set<const std::vector<std::uint8_t>*> vertices_;
  std::set<std::pair<const std::vector<std::uint8_t>*, const std::vector<std::uint8_t>*>> pairs_;
  std::uint64_t total_ = 0;
};

// The key check may hash the file's own bytes plus this much: a pixel
// shader shared by several vertex shaders is hashed once per pair.
std::uint64_t KeyHashBudget(std::uint64_t body_bytes) { return body_bytes + kNativePipelineManifestKeyHashAllowance; }

enum class KeyCheck { kMatch, kMismatch, kTooCostly };

// Whether every pipeline's stored key is the key of its description. One
// hash state per vertex shader runs on once per pixel shader it is paired
// with, and each pipeline then finishes a copy with its short tail.
KeyCheck CheckKeyMatches(std::span<const NativePipelineManifestPipeline> pipelines,
                         const NativeSha256Bytes& root_signature_digest, std::uint64_t body_bytes) {
  // The whole cost is summed from sizes alone before a single byte is hashed, so an over-budget
  // file is turned away cheaply. A body of 1 MiB may cause up to 65 MiB of shader hashing.
  KeyHashPlan plan;
  for (const NativePipelineManifestPipeline& pipeline : pipelines) {
    plan.Add(pipeline.description.vertex_shader.get(), pipeline.description.pixel_shader.get());
  }
  if (plan.Total() > KeyHashBudget(body_bytes)) return KeyCheck::kTooCostly;

  // Both maps are keyed by shader address, which stays valid because the pipelines hold their
  // shaders for the whole call. Keying by content would mean comparing bytecode on each lookup.
  std::map<const std::vector<std::uint8_t>*, Sha256> after_vertex;
  std::map<std::pair<const std::vector<std::uint8_t>*, const std::vector<std::uint8_t>*>, Sha256> after_pair;
  for (const NativePipelineManifestPipeline& pipeline : pipelines) {
    const NativeD3D12PipelineDescription& description = pipeline.description;
    const auto pair = std::make_pair(description.vertex_shader.get(), description.pixel_shader.get());
    auto found = after_pair.find(pair);
    if (found == after_pair.end()) {
      // Only a new pair gets here. The vertex state is looked up separately, so a vertex shader
      // with three pixel shaders is hashed once and continued three times.
      auto vertex = after_vertex.find(pair.first);
      if (vertex == after_vertex.end()) {
        vertex = after_vertex
                     .emplace(pair.first, NativeD3D12PipelineKeyVertexPrefix(ShaderSpan(description.vertex_shader),
                                                                             root_signature_digest))
                     .first;
      }
      found = after_pair
                  .emplace(pair, ContinueNativeD3D12PipelineKeyWithPixelShader(vertex->second,
                                                                               ShaderSpan(description.pixel_shader)))
                  .first;
    }
    // The stored state serves later pipelines with the same pair, so it has to stay as it was
    // before this pipeline's tail. The first mismatch ends the check.
    if (FinishNativeD3D12PipelineKey(found->second, description) != pipeline.key) return KeyCheck::kMismatch;
  }
  return KeyCheck::kMatch;
}

// Turns the result into the parser's exception. CheckKeyMatches itself does not reject, because
// the parser also calls it while handling another error and treats the outcomes differently there.
void CheckKeys(std::span<const NativePipelineManifestPipeline> pipelines,
               const NativeSha256Bytes& root_signature_digest, std::uint64_t body_bytes) {
  switch (CheckKeyMatches(pipelines, root_signature_digest, body_bytes)) {
    case KeyCheck::kMatch:
      return;
    case KeyCheck::kMismatch:
      Reject("a pipeline key does not match its description");
    case KeyCheck::kTooCostly:
      Reject("checking the pipeline keys would hash too much");
  }
}

void ReadSamplerTables(ManifestCursor& cursor, std::vector<NativeSamplerTableRecords>& tables) {
  const std::uint64_t table_count = cursor.U64();
  if (table_count > kNativePipelineManifestMaxSamplerTables) Reject("too many sampler tables");
  // Each table takes at least the 8 bytes of its own record count, so the bytes left bound the
  // reservation: with 100 bytes left, at most 12 tables are reserved, whatever the count claims.
  tables.reserve(std::min<std::uint64_t>(table_count, cursor.Remaining() / 8));
  for (std::uint64_t t = 0; t < table_count; ++t) {
    const std::uint64_t record_count = cursor.U64();
    if (record_count > kNativePipelineManifestMaxSamplerTableWidth) Reject("a sampler table is too wide");
    // The reference stays valid through the inner loop, since the outer vector grows only on the
    // next pass. A table with no records is kept as an empty entry.
    NativeSamplerTableRecords& table = tables.emplace_back();
    for (std::uint64_t r = 0; r < record_count; ++r) {
      table.push_back(cursor.Fixed<kNativePipelineManifestSamplerRecordBytes>());
    }
  }
  // Sampler tables are the last section and the cursor covers only the body, so the digest does
  // not count as trailing bytes.
  if (cursor.Remaining() != 0) Reject("the manifest has trailing bytes");
}

class ByteWriter {
 public:
  // Shifting fixes the byte order to lowest byte first on any host: 0x11223344 is stored as 44 33
  // 22 11. U64 keeps to this by writing its low half first.
  void U32(std::uint32_t value) {
    for (int i = 0; i < 4; ++i) bytes_.push_back(static_cast<std::uint8_t>(value >> (8 * i)));
  }
  void U64(std::uint64_t value) {
    U32(static_cast<std::uint32_t>(value));
    U32(static_cast<std::uint32_t>(value >> 32));
  }
  void Raw(std::span<const std::uint8_t> bytes) { bytes_.insert(bytes_.end(), bytes.begin(), bytes.end()); }
  // A 64-bit length precedes the bytes, which is the 8 added per shader and per semantic name in
  // the size sums below.
  void Blob(std::span<const std::uint8_t> bytes) {
    U64(bytes.size());
    Raw(bytes);
  }
  void Text(const std::string& text) {
    Blob({reinterpret_cast<const std::uint8_t*>(text.data()), text.size()});
  }
  std::vector<std::uint8_t>& Bytes() { return bytes_; }

 private:
  std::vector<std::uint8_t> bytes_;
};

// Must equal what the writing loop emits for one pipeline, without its shaders: key, two shader
// indexes, element count, then 20 words from the state words to last_used_generation. That is 128
// bytes with no elements. An element named POSITION adds 8 + 8 + 24 = 40, giving 168. A new field
// has to be added here as well, or the size limit is checked against a wrong sum.
std::uint64_t PipelineRecordBytes(const NativeD3D12PipelineDescription& description) {
  std::uint64_t bytes = 32 + 4 + 4 + 8 + 20 * 4;
  for (const NativeD3D12InputElementRecord& element : description.input_elements) {
    bytes += 8 + element.semantic_name.size() + 6 * 4;
  }
  return bytes;
}

// Null and oversized shaders fail, while an empty one passes.
bool ShaderAccepted(const NativeShaderBytes& shader) {
  return shader && shader->size() <= kNativePipelineManifestMaxShaderBytes;
}

}  // namespace

NativePipelineManifestContents ParseNativePipelineManifest(std::span<const std::uint8_t> file,
                                                           const NativePipelineManifestIdentity& current,
                                                           const NativeShaderInterner& intern_shader) {
  // The minimum of 40 bytes keeps the subtraction on the next line from wrapping below zero and
  // leaves room for the magic.
  if (file.size() < 8 + kTrailerBytes) Reject("the manifest is truncated");
  const std::span<const std::uint8_t> body = file.first(file.size() - kTrailerBytes);
  // The digest is checked before any field is interpreted, so a truncated or damaged file is
  // reported as such and not as some odd count or index further in.
  const NativeDigest digest = Sha256Digest(body);
  if (!std::equal(digest.begin(), digest.end(), file.end() - kTrailerBytes)) {
    Reject("the manifest digest does not match");
  }

  ManifestCursor cursor(body);
  const std::array<std::uint8_t, 8> magic = cursor.Fixed<8>();
  if (std::memcmp(magic.data(), kNativePipelineManifestMagic.data(), magic.size()) != 0) {
    Reject("not a pipeline manifest");
  }
  if (cursor.U32() != kNativePipelineManifestVersion) Reject("the manifest format changed");
  if (cursor.Fixed<32>() != current.root_signature_digest) Reject("the root signature changed");

  NativePipelineManifestContents contents;
  // Starts as a copy of the current identity. The digest was just found equal, so only the adapter
  // and driver fields need to be overwritten from the file.
  NativePipelineManifestIdentity written = current;
  written.adapter_vendor_id = cursor.U32();
  written.adapter_device_id = cursor.U32();
  written.adapter_subsystem_id = cursor.U32();
  written.adapter_revision = cursor.U32();
  written.driver_version = cursor.U64();
  // A difference is recorded and parsing goes on, since descriptions do not depend on the adapter
  // or driver that wrote them.
  contents.adapter_changed =
      written.adapter_vendor_id != current.adapter_vendor_id || written.adapter_device_id != current.adapter_device_id ||
      written.adapter_subsystem_id != current.adapter_subsystem_id ||
      written.adapter_revision != current.adapter_revision || written.driver_version != current.driver_version;
  contents.generation = cursor.U32();

  const std::uint64_t shader_count = cursor.U64();
  if (shader_count > kNativePipelineManifestMaxShaders) Reject("too many shaders");
  std::vector<NativeShaderBytes> shaders;
  shaders.reserve(shader_count);
  for (std::uint64_t i = 0; i < shader_count; ++i) {
    // Each blob gets its own entry, even when the interner returns a shader already in the list,
    // because pipelines refer to shaders by position. Dropping repeats would shift the later
    // indexes.
    shaders.push_back(intern_shader(cursor.Blob(kNativePipelineManifestMaxShaderBytes)));
  }

  const std::uint64_t pipeline_count = cursor.U64();
  if (pipeline_count > kNativePipelineManifestMaxPipelines) Reject("too many pipelines");
  // Each pipeline takes at least 128 bytes, so a count the file cannot hold
  // never reserves memory.
  contents.pipelines.reserve(std::min<std::uint64_t>(pipeline_count, cursor.Remaining() / 128));
  // Keys are checked together once the rest is read; a key that does not
  // match still wins over any defect that lies after its pipeline.
  try {
    for (std::uint64_t i = 0; i < pipeline_count; ++i) {
      contents.pipelines.push_back(ReadPipeline(cursor, shaders));
    }
    ReadSamplerTables(cursor, contents.sampler_tables);
  } catch (const NativeCacheFormatError&) {
    // Only pipelines that were read completely are in the list, so a half-read one is not checked.
    // If the check finds no mismatch, or is itself too costly, the original error goes on
    // unchanged.
    if (CheckKeyMatches(contents.pipelines, current.root_signature_digest, body.size()) == KeyCheck::kMismatch) {
      Reject("a pipeline key does not match its description");
    }
    throw;
  }
  CheckKeys(contents.pipelines, current.root_signature_digest, body.size());
  return contents;
}

// The writer relies on this check before it dereferences the shader pointers. Only presence, sizes
// and counts are looked at, not whether the state or formats make sense.
bool NativePipelineManifestAccepts(const NativeD3D12PipelineDescription& description) {
  if (!ShaderAccepted(description.vertex_shader) || !ShaderAccepted(description.pixel_shader)) return false;
  if (description.input_elements.size() > kNativePipelineManifestMaxInputElements) return false;
  for (const NativeD3D12InputElementRecord& element : description.input_elements) {
    if (element.semantic_name.size() > kNativePipelineManifestMaxSemanticBytes) return false;
  }
  return description.render_target_count <= kNativeD3D12MaxRenderTargets;
}

// Works in two passes: the first selects records and sums the exact file size, the second writes
// only what was selected. Each record's key and description pointers must be non-null and stay
// valid until the call returns. Earlier records win when space runs out, so callers should put the
// most valuable ones first.
std::vector<std::uint8_t> SerializeNativePipelineManifest(const NativePipelineManifestIdentity& identity,
                                                          std::uint32_t generation,
                                                          std::span<const NativePipelineManifestRecord> records,
                                                          std::span<const NativeSamplerTableRecords> sampler_tables,
                                                          NativePipelineManifestWriteCounts* counts,
                                                          const NativePipelineManifestWriteLimits& limits) {
  NativePipelineManifestWriteCounts local_counts;
  NativePipelineManifestWriteCounts& tally = counts ? *counts : local_counts;
  tally = {};

  std::vector<const NativeSamplerTableRecords*> tables;
  // The three 8s are the shader, pipeline and table counts. A file with nothing in it is therefore
  // 72 + 24 + 32 = 128 bytes.
  std::uint64_t file_bytes = kNativePipelineManifestHeaderBytes + 8 + 8 + 8 + kTrailerBytes;
  for (const NativeSamplerTableRecords& table : sampler_tables) {
    // Tables are sized before pipelines, so they claim their space first. With the default limits
    // they take at most 65536 * 424 bytes, about 27 MiB of the 256 MiB.
    if (table.size() > kNativePipelineManifestMaxSamplerTableWidth ||
        tables.size() == kNativePipelineManifestMaxSamplerTables) {
      ++tally.sampler_tables_skipped;
      continue;
    }
    tables.push_back(&table);
    file_bytes += 8 + table.size() * kNativePipelineManifestSamplerRecordBytes;
  }

  // Shaders are told apart by their shared vector: interning makes one per
  // distinct bytecode. An index is given the first time a shader is met.
  std::map<const std::vector<std::uint8_t>*, std::uint32_t> shader_index;
  std::vector<const std::vector<std::uint8_t>*> shader_order;
  std::vector<const NativePipelineManifestRecord*> written;
  KeyHashPlan key_plan;
  for (const NativePipelineManifestRecord& record : records) {
    const NativeD3D12PipelineDescription& description = *record.description;
    // A skipped record does not end the loop: each later one is still examined and counted, and a
    // smaller one or one that reuses shaders may still fit.
    if (written.size() == kNativePipelineManifestMaxPipelines || !NativePipelineManifestAccepts(description)) {
      ++tally.pipelines_skipped;
      continue;
    }
    std::uint64_t added = PipelineRecordBytes(description);
    std::uint64_t new_shaders = 0;
    const std::vector<std::uint8_t>* vertex = description.vertex_shader.get();
    const std::vector<std::uint8_t>* pixel = description.pixel_shader.get();
    if (!shader_index.contains(vertex)) {
      added += 8 + vertex->size();
      ++new_shaders;
    }
    // Comparing with the vertex shader keeps a blob used in both roles from being counted twice,
    // as it is not in the index yet. For a new pair of 1000 and 500 bytes and a 168-byte record,
    // added is 168 + 1008 + 508 = 1684; the next such record over that pair adds 168.
    if (pixel != vertex && !shader_index.contains(pixel)) {
      added += 8 + pixel->size();
      ++new_shaders;
    }
    // The file only grows, so a key check within the budget of the file so
    // far stays within the budget of the finished file.
    const std::uint64_t key_hash_bytes = key_plan.Total() + key_plan.CostOf(vertex, pixel);
    // Everything is tested before any state changes, so a refused record leaves the size, the plan
    // and the shader list untouched. The trailer is subtracted because the parser bases its budget
    // on the body alone.
    if (file_bytes + added > limits.max_bytes ||
        shader_order.size() + new_shaders > kNativePipelineManifestMaxShaders ||
        key_hash_bytes > file_bytes + added - kTrailerBytes + limits.key_hash_allowance) {
      ++tally.pipelines_skipped;
      continue;
    }
    file_bytes += added;
    key_plan.Add(vertex, pixel);
    for (const std::vector<std::uint8_t>* shader : {vertex, pixel}) {
      // The index given is the position the shader is about to take in shader_order. Emplace does
      // nothing for a known shader, so indexes and positions stay in step.
      if (shader_index.emplace(shader, static_cast<std::uint32_t>(shader_order.size())).second) {
        shader_order.push_back(shader);
      }
    }
    written.push_back(&record);
  }
  tally.pipelines_written = written.size();

  ByteWriter out;
  out.Bytes().reserve(file_bytes);
  out.Raw({reinterpret_cast<const std::uint8_t*>(kNativePipelineManifestMagic.data()),
           kNativePipelineManifestMagic.size()});
  out.U32(kNativePipelineManifestVersion);
  out.Raw(identity.root_signature_digest);
  out.U32(identity.adapter_vendor_id);
  out.U32(identity.adapter_device_id);
  out.U32(identity.adapter_subsystem_id);
  out.U32(identity.adapter_revision);
  out.U64(identity.driver_version);
  out.U32(generation);

  out.U64(shader_order.size());
  for (const std::vector<std::uint8_t>* shader : shader_order) out.Blob(*shader);

  out.U64(written.size());
  for (const NativePipelineManifestRecord* record : written) {
    const NativeD3D12PipelineDescription& description = *record->description;
    // The key is written as supplied and not recomputed. One that does not belong to its
    // description would make the parser refuse the entire file.
    out.Raw(*record->key);
    out.U32(shader_index.at(description.vertex_shader.get()));
    out.U32(shader_index.at(description.pixel_shader.get()));
    out.U64(description.input_elements.size());
    for (const NativeD3D12InputElementRecord& element : description.input_elements) {
      out.Text(element.semantic_name);
      out.U32(element.semantic_index);
      out.U32(element.format);
      out.U32(element.input_slot);
      out.U32(element.aligned_byte_offset);
      out.U32(element.input_classification);
      out.U32(element.instance_step_rate);
    }
    for (std::uint32_t word : description.state_words) out.U32(word);
    out.U32(description.reserved);
    out.U32(description.topology_type);
    out.U32(description.render_target_count);
    for (std::uint32_t format : description.render_target_formats) out.U32(format);
    out.U32(description.depth_format);
    out.U32(description.sample_count);
    out.U32(description.sample_quality);
    out.U32(record->last_used_generation);
  }

  out.U64(tables.size());
  for (const NativeSamplerTableRecords* table : tables) {
    out.U64(table->size());
    for (const NativeSamplerRecord& record : *table) out.Raw(record);
  }

  // The digest is taken before it is appended, so it covers exactly the body that the parser
  // hashes.
  const NativeDigest trailer = Sha256Digest(out.Bytes());
  out.Raw(trailer);
  // Bytes returns a reference, so without the move the whole file would be copied.
  return std::move(out.Bytes());
}

}  // namespace qel::native
