/*
 * Writes two kinds of diagnostic log for an indexed draw: a short clip space probe, made once per
 * combination of shaders, raster and depth state, and a long dump of clip positions, textures,
 * blend state, constants and vertex attributes. Both first collect the direct draw, mesh and
 * binding sets from the call, so the mesh and bindings must already be in place. The probe logs
 * its own failures and lets the draw go on, whereas the dump lets most of its failures reach the
 * caller.
 */
#include "native_graphics/hooks/draw/native_indexed_probe_dumps.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <exception>
#include <limits>
#include <set>
#include <stdexcept>
#include <string>
#include <tuple>
#include <vector>

#include <spdlog/spdlog.h>

#include "kuv/byte_order.h"
#include "kuv/logging.h"
#include "native_graphics/hooks/draw/native_indexed_bindings.h"
#include "native_graphics/hooks/draw/native_indexed_draw.h"
#include "native_graphics/native_bridge.h"
#include "native_graphics/options/native_renderer_options.h"
#include "native_graphics/resources/native_bridge_resources.h"
#include "native_graphics/resources/native_declaration.h"
#include "native_graphics/resources/native_indexed_mesh.h"
#include "native_graphics/resources/native_vertex_buffer.h"
#include "native_graphics/shaders/native_shader_bindings.h"

namespace qel::native {
namespace {

// Bounds the probe's log volume: once 24 different keys are stored, no further draw is probed.
constexpr std::size_t kClipProbeKeys = 24;
// The index limits are ceilings, applied with std::min against the draw's own count, so a draw of
// 6 indices is captured with 6.
constexpr std::uint32_t kClipProbeIndices = 9;
constexpr std::uint32_t kDumpClipIndices = 24;
constexpr std::size_t kDumpClipVertices = 8;
constexpr std::uint32_t kAttributeSamples = 65536;
constexpr std::uint32_t kUsageNormal = 3;
constexpr std::uint32_t kUsageTangent = 6;

constexpr const char* kClipMatrices[] = {"g_mWorld", "g_mView", "g_mProjection", "g_mViewProjection"};
constexpr const char* kDumpSamplers[] = {"m_DiffuseTexture0_Sampler", "m_ParameterTexture0_Sampler",
                                         "m_NormalTexture0_Sampler", "m_CubeTexture0_Sampler"};
constexpr const char* kDumpVectors[] = {"m_MaterialDiffuse",
                                        "m_MaterialSpecularColor",
                                        "m_MaterialSpecularPower",
                                        "m_MaterialBumpHeight",
                                        "m_RefrectionRate",
                                        "g_LightVector",
                                        "g_LightDiffuse",
                                        "g_LightSpecular",
                                        "g_LightAmbient",
                                        "g_HemiSphereVector",
                                        "g_HemiSphereColor1",
                                        "g_HemiSphereColor2",
                                        "g_FogParam",
                                        "g_FogColor"};
constexpr const char* kDumpMatrices[] = {"g_mWorld", "g_mView", "g_mProjection", "g_mViewTranspose"};

// {vertex shader, pixel shader, raster word, depth word}; under the bridge
// locks.
std::set<std::tuple<std::uint32_t, std::uint32_t, std::uint32_t, std::uint32_t>> g_probed;

// One 12-byte declaration element as three big-endian words. A semantic of 0x00030000 gives usage
// 3 and usage index 0, and 0x00060100 gives usage 6 and usage index 1.
struct ElementWords {
  // The stream sits in the high half, so an element of stream 1 at offset 0 reads as 65536 here.
  std::uint32_t offset = 0;  // stream and offset
  std::uint32_t type = 0;
  std::uint32_t semantic = 0;  // method, usage, usage index, padding
  std::uint32_t usage() const { return (semantic >> 16) & 0xFF; }
  std::uint32_t usage_index() const { return (semantic >> 8) & 0xFF; }
};

std::vector<ElementWords> DeclarationElements(Bridge& bridge, std::uint32_t declaration) {
  const NativeDeclarationRegistry& declarations = ResourcesLocked(bridge).declarations;
  const auto found = declarations.find(declaration);
  if (found == declarations.end() || !found->second) throw std::out_of_range("invalid map<K, T> key");
  const std::vector<std::uint8_t>& bytes = found->second->bytes;
  std::vector<ElementWords> elements;
  // Only whole elements are read: 30 bytes give those at 0 and 12, and the last 6 bytes are left
  // out. Adding to the position instead of subtracting from the size also keeps an empty
  // declaration from wrapping around.
  for (std::size_t at = 0; at + 12 <= bytes.size(); at += 12) {
    elements.push_back({kuv::LoadBE32(&bytes[at]), kuv::LoadBE32(&bytes[at + 4]), kuv::LoadBE32(&bytes[at + 8])});
  }
  return elements;
}

// A float3 that the stride holds whole.
bool Float3InStride(const ElementWords& element, std::uint32_t stride) {
  // The sum is taken in 64 bits so a large offset word cannot wrap and pass. With a stride of 32,
  // offset 20 fits exactly and offset 24 does not. A nonzero stream in the high half also fails
  // for ordinary strides.
  return element.type == kGuestTypeFloat3 && std::uint64_t{element.offset} + 12 <= stride;
}

// Borrowed pointers for the length of one probe or dump; nothing here owns or releases them.
// RequireTarget returns it only with all four set, which is why the helpers use them without
// checks.
struct ProbeTarget {
  NativeD3D11DirectDraw* direct = nullptr;
  const NativeIndexedMesh* mesh = nullptr;
  ShaderBindings* vertex = nullptr;
  ShaderBindings* pixel = nullptr;
};

ProbeTarget RequireTarget(Bridge& bridge, const NativeIndexedCall& call) {
  ProbeTarget target;
  target.direct = NativeDirectDrawLocked(bridge);
  if (target.direct == nullptr) throw std::runtime_error("native indexed direct draw has no Direct3D 11 context");
  // The cast is not checked at run time. It relies on the geometry stage having stored a
  // NativeIndexedMesh in the call.
  target.mesh = static_cast<const NativeIndexedMesh*>(call.mesh);
  if (target.mesh == nullptr) throw std::runtime_error("indexed draw has no validated mesh");
  target.vertex = call.vertex_set;
  target.pixel = call.pixel_set;
  if (target.vertex == nullptr || target.pixel == nullptr) throw std::runtime_error("indexed draw has no binding sets");
  return target;
}

// Runs the draw's vertex bindings over the start of its index range and returns clip positions,
// reading at most the given number of indices.
std::vector<std::array<float, 4>> CaptureRange(const ProbeTarget& target, const NativeIndexedCall& call,
                                               std::uint32_t most) {
  return target.direct->CaptureClipPositions(*target.mesh, *target.vertex, call.args.first,
                                             std::min(call.args.count, most),
                                             static_cast<std::int32_t>(call.args.base));
}

void LogMatrixRows(const std::array<float, 16>& m, const auto& line) {
  // Takes the 16 values four at a time, so row 2 is m[8] to m[11]. The callback supplies the
  // wording, which lets the probe and the dump share this loop.
  for (int row = 0; row < 4; ++row) line(row, m[row * 4], m[row * 4 + 1], m[row * 4 + 2], m[row * 4 + 3]);
}

void ClipProbe(Bridge& bridge, const NativeIndexedCall& call) {
  const ProbeTarget target = RequireTarget(bridge, call);
  const std::vector<std::array<float, 4>> positions = CaptureRange(target, call, kClipProbeIndices);
  spdlog::logger& log = *kuv::GetLogger("core");
  log.info("Native clip probe: VS={:#x} {}, PS={:#x} {}, raster={:#x}, depth={:#x}, first={}, base={}, vertices={}",
           call.vertex_shader, target.vertex->EntryName(), call.pixel_shader, target.pixel->EntryName(),
           call.render_state[2], call.render_state[1], call.args.first, static_cast<std::int32_t>(call.args.base),
           positions.size());
  for (const char* name : kClipMatrices) {
    // A matrix the vertex shader's set cannot supply is skipped without a line, so a gap in the
    // log means it was not readable.
    if (const std::optional<std::array<float, 16>> matrix = target.vertex->ReadDiagnosticFloat4x4(name)) {
      LogMatrixRows(*matrix, [&](int row, float a, float b, float c, float d) {
        log.info("Native clip matrix: name={}, row={}, values={},{},{},{}", name, row, a, b, c, d);
      });
    }
  }
  for (const ElementWords& element : DeclarationElements(bridge, call.input.declaration)) {
    // The whole semantic word has to be zero, which is stricter than usage 0 alone: usage index 1
    // or a nonzero method is passed over as well.
    if (element.semantic != 0 || !Float3InStride(element, call.input.stride)) continue;
    const std::vector<std::array<float, 3>> inputs =
        target.mesh->ProbeFloat3(call.args.first, static_cast<std::uint32_t>(positions.size()),
                                 static_cast<std::int32_t>(call.args.base), element.offset);
    for (std::size_t i = 0; i < inputs.size(); ++i) {
      log.info("Native clip input: index={}, xyz={},{},{} (native draw snapshot)", i, inputs[i][0], inputs[i][1],
               inputs[i][2]);
    }
    // Only the first matching element is logged.
    break;
  }
  for (std::size_t i = 0; i < positions.size(); ++i) {
    log.info("Native clip vertex: index={}, xyzw={},{},{},{}", i, positions[i][0], positions[i][1], positions[i][2],
             positions[i][3]);
  }
}

void DumpClip(const ProbeTarget& target, const NativeIndexedCall& call, spdlog::logger& log) {
  std::vector<std::array<float, 4>> positions;
  // A failed capture is logged and ends this part alone, so the textures, state, constants and
  // mesh still get dumped.
  try {
    positions = CaptureRange(target, call, kDumpClipIndices);
  } catch (const std::exception& error) {
    log.info("Native invalid RGB clip capture: {}", error.what());
    return;
  }
  // Starting from opposite infinities lets the first finite w replace both. If there is none, the
  // log shows min_w=inf and max_w=-inf.
  float min_w = std::numeric_limits<float>::infinity();
  float max_w = -std::numeric_limits<float>::infinity();
  std::uint32_t nonpositive = 0, nonfinite = 0;
  for (const std::array<float, 4>& p : positions) {
    // Non-finite values are counted but kept out of the range. For w values 2, -1 and NaN the
    // result is min -1, max 2, one nonpositive and one nonfinite.
    if (!std::isfinite(p[3])) {
      ++nonfinite;
      continue;
    }
    min_w = std::min(min_w, p[3]);
    max_w = std::max(max_w, p[3]);
    if (p[3] <= 0.0f) ++nonpositive;
  }
  log.info(
      "Native invalid RGB clip: sampled={}, min_w={}, max_w={}, nonpositive_w={}, nonfinite_w={} (mixed-sign or "
      "near-zero w extrapolates interpolated colour)",
      positions.size(), min_w, max_w, nonpositive, nonfinite);
  // The summary covers up to 24 positions, but only the first 8 are listed.
  for (std::size_t i = 0; i < positions.size() && i < kDumpClipVertices; ++i) {
    log.info("Native invalid RGB clip vertex: index={}, xyzw={},{},{},{}", i, positions[i][0], positions[i][1],
             positions[i][2], positions[i][3]);
  }
}

// The texture a sampler samples: the one of its name, else the one in its
// slot.
NativeBackendTexture* SamplerTexture(const ShaderBindings& set, const std::string& sampler) {
  if (NativeBackendTexture* named = set.BoundTexture(sampler)) return named;
  const auto slot = set.SamplerNames().find(sampler);
  if (slot == set.SamplerNames().end()) return nullptr;
  // Without a texture under the sampler's own name, the slot links the two: a sampler in slot 2
  // yields the first texture name listed with slot 2. The result can still be null when nothing is
  // bound there.
  for (const auto& [name, texture_slot] : set.TextureNames()) {
    if (texture_slot == slot->second) return set.BoundTexture(name);
  }
  return nullptr;
}

void DumpTextures(const ProbeTarget& target, spdlog::logger& log) {
  for (const char* name : kDumpSamplers) {
    NativeBackendTexture* texture = SamplerTexture(*target.pixel, name);
    if (texture == nullptr) continue;
    const std::optional<NativeD3D11TextureDescription> d = target.direct->DescribeTexture(*texture);
    if (!d) continue;
    log.info("Native invalid RGB texture: name={}, view_format={}, resource_format={}, {}x{}, mips={}", name,
             d->view_format, d->resource_format, d->width, d->height, d->mips);
  }
}

void DumpState(Bridge& bridge, const NativeIndexedCall& call, spdlog::logger& log) {
  // The words are logged before the state object is looked up, so they appear even when no object
  // is held for this key and the blend line is left out.
  const auto& key = call.render_state;
  log.info("Native invalid RGB state: blend={:#x}, depth={:#x}, raster={:#x}, alpha={:#x}, write_mask={}, scissor={}",
           key[0], key[1], key[2], key[3], key[4], key[5]);
  const NativeD3D11StateObject* state = ResourcesLocked(bridge).render_state_objects.Held(key);
  const std::optional<NativeD3D11BlendTarget> blend = state != nullptr ? state->BlendTarget() : std::nullopt;
  if (!blend) return;
  log.info(
      "Native invalid RGB blend: enabled={}, src={}, dest={}, op={}, src_alpha={}, dest_alpha={}, alpha_op={}, "
      "mask={}, needs_factor={}, replicate_alpha={} (D3D11_BLEND_OP: 1=ADD 2=SUBTRACT 3=REV_SUBTRACT 4=MIN "
      "5=MAX)",
      blend->enabled, blend->src, blend->dest, blend->op, blend->src_alpha, blend->dest_alpha, blend->alpha_op,
      blend->mask, blend->needs_factor, blend->replicate_alpha);
}

void DumpConstants(const ShaderBindings& set, const char* stage, spdlog::logger& log) {
  for (const char* name : kDumpVectors) {
    const std::vector<float> lanes = set.ReadDiagnosticFloatVector(name);
    // The line count follows the lanes returned, so a constant that comes back empty adds nothing
    // to the log.
    for (std::size_t lane = 0; lane < lanes.size(); ++lane) {
      log.info("Native invalid RGB constant: stage={} name={} lane={} value={}", stage, name, lane, lanes[lane]);
    }
  }
  for (const char* name : kDumpMatrices) {
    if (const std::optional<std::array<float, 16>> matrix = set.ReadDiagnosticFloat4x4(name)) {
      LogMatrixRows(*matrix, [&](int row, float a, float b, float c, float d) {
        log.info("Native invalid RGB matrix: stage={} name={} row={} values={},{},{},{}", stage, name, row, a, b, c, d);
      });
    }
  }
}

void DumpMesh(Bridge& bridge, const ProbeTarget& target, const NativeIndexedCall& call, spdlog::logger& log) {
  const std::int32_t base = static_cast<std::int32_t>(call.args.base);
  log.info("Native invalid RGB mesh: declaration={:#x} stride={} first={} base={} count={}", call.input.declaration,
           call.input.stride, call.args.first, base, call.args.count);
  const std::vector<ElementWords> elements = DeclarationElements(bridge, call.input.declaration);
  // The full layout is logged before the filter below, so elements that are not sampled can still
  // be seen.
  for (const ElementWords& element : elements) {
    log.info("Native invalid RGB attribute: offset={} type={:#x} semantic={:#x}", element.offset, element.type,
             element.semantic);
  }
  for (const ElementWords& element : elements) {
    const std::uint32_t usage = element.usage();
    // Samples only normals and tangents of usage index 0 that are float3 and lie within the
    // stride. Other types are left out because the probe reads three floats.
    if (element.usage_index() != 0 || (usage != kUsageNormal && usage != kUsageTangent) ||
        !Float3InStride(element, call.input.stride)) {
      continue;
    }
    // Caps the work on large draws: one of 100000 indices is summarised from its first 65536.
    const std::vector<std::array<float, 3>> samples =
        target.mesh->ProbeFloat3(call.args.first, std::min(call.args.count, kAttributeSamples), base, element.offset);
    std::uint32_t zero = 0, nonfinite = 0;
    for (std::size_t i = 0; i < samples.size(); ++i) {
      const std::array<float, 3>& v = samples[i];
      if (i < 3) {
        log.info("Native invalid RGB attribute sample: usage={} index_position={} xyz={},{},{} (native draw snapshot)",
                 usage, std::uint64_t{call.args.first} + i, v[0], v[1], v[2]);
      }
      // Negative zero compares equal and counts too. A vector such as (0, 0, NaN) adds to
      // nonfinite only, so the two counts never share a sample.
      if (v[0] == 0.0f && v[1] == 0.0f && v[2] == 0.0f) ++zero;
      if (!std::isfinite(v[0]) || !std::isfinite(v[1]) || !std::isfinite(v[2])) ++nonfinite;
    }
    log.info("Native invalid RGB attribute summary: usage={} indexed_samples={} zero={} nonfinite={}", usage,
             samples.size(), zero, nonfinite);
  }
}

}  // namespace

// Probes a draw only while the scene capture storage option is non-empty, the key limit is not
// reached and its key is new.
void IndexedClipProbeStage(Bridge& bridge, NativeIndexedCall& call) {
  if (FLAGS_qel_native_scene_capture_storage_().Get().empty() || g_probed.size() >= kClipProbeKeys) return;
  // The key is stored before the probe runs, so a combination whose probe fails is not tried again
  // and still uses up one of the 24 places. Blend state is not part of the key, so draws that
  // differ only there share one probe.
  if (!g_probed.emplace(call.vertex_shader, call.pixel_shader, call.render_state[2], call.render_state[1]).second) {
    return;
  }
  try {
    ClipProbe(bridge, call);
  } catch (const std::exception& error) {
    kuv::GetLogger("core")->error("Native clip probe: {}", error.what());
  }
}

// Has no catch of its own: a missing context, mesh or binding set throws before anything is
// logged, and the caller has to expect that.
void IndexedInvalidColourDumpStage(Bridge& bridge, const NativeIndexedCall& call) {
  const ProbeTarget target = RequireTarget(bridge, call);
  spdlog::logger& log = *kuv::GetLogger("core");
  DumpClip(target, call, log);
  DumpTextures(target, log);
  DumpState(bridge, call, log);
  DumpConstants(*target.vertex, "VS", log);
  DumpConstants(*target.pixel, "PS", log);
  // Runs last, so if the declaration is not registered and this throws, the earlier sections are
  // already in the log.
  DumpMesh(bridge, target, call, log);
}

// Emptying the set also restarts the key limit, since the limit is measured by the set's size.
void ResetIndexedClipProbeForTest() { g_probed.clear(); }

}  // namespace qel::native
