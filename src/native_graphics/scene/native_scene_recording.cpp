#include "native_graphics/scene/native_scene_recording.h"

#include <immintrin.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <stdexcept>

#include "native_graphics/materials/native_guest_rect_scale.h"

namespace qel::native {
namespace {

constexpr std::uint32_t kMatrixBytes = 64;

// The view's matrices as the runs write them: projection and view-projection
// jittered when asked.
struct RunMatrices {
  const NativeSceneMatrix* view = nullptr;
  NativeSceneMatrix projection{};
  NativeSceneMatrix view_projection{};
};

bool AllFinite(const NativeSceneMatrix& m) {
  for (float value : m) {
    if (!std::isfinite(value)) return false;
  }
  return true;
}

NativeSceneMatrix Transposed(const NativeSceneMatrix& m) {
  NativeSceneMatrix t;
  for (std::size_t r = 0; r < 4; ++r) {
    for (std::size_t c = 0; c < 4; ++c) t[c * 4 + r] = m[r * 4 + c];
  }
  return t;
}

NativeSceneMatrix IdentityMatrix() { return {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1}; }

NativeSceneMatrix CheckedViewProjection(const NativeSceneView& view) {
  if (!AllFinite(view.view) || !AllFinite(view.projection) ||
      (view.view_projection_engaged && !AllFinite(view.view_projection))) {
    throw std::runtime_error("nonfinite native scene camera");
  }
  return view.view_projection_engaged ? view.view_projection : MultiplyNativeSceneMatrices(view.view, view.projection);
}

NativeBackendRecorder& SceneRecorder(NativeRenderBackend& backend) {
  NativeBackendRecorder& recorder = backend.Recorder(0);
  if (NativeBackendRecorderTap* tap = backend.recorder_tap) {
    tap->SetTarget(&recorder);
    return *tap;
  }
  return recorder;
}

void SetViewportAndScissor(NativeBackendRecorder& recorder, const NativeSceneRecordContext& context,
                           const NativeSceneView& view) {
  const auto& v = view.viewport;
  const auto [tw, th, gw, gh] = context.target_scale;
  NativeBackendViewport viewport{v[0], v[1], v[2], v[3], v[4], v[5]};
  const NativeGuestRect scissor{view.scissor[0], view.scissor[1], view.scissor[2], view.scissor[3]};
  NativeGuestRect scaled = scissor;
  if (tw != 0 && th != 0 && gw != 0 && gh != 0 && (tw != gw || th != gh)) {
    const double sx = static_cast<double>(tw) / gw;
    const double sy = static_cast<double>(th) / gh;
    const double x = v[0] * sx;
    const double y = v[1] * sy;
    viewport.x = static_cast<float>(x);
    viewport.y = static_cast<float>(y);
    viewport.width = static_cast<float>((static_cast<double>(v[0]) + v[2]) * sx - x);
    viewport.height = static_cast<float>((static_cast<double>(v[1]) + v[3]) * sy - y);
    scaled = ScaleGuestRectToNative(scissor, context.target_scale);
  }
  recorder.SetViewport(viewport);
  recorder.SetScissor({scaled.left, scaled.top, scaled.right, scaled.bottom}, view.scissor_enable);
}

RunMatrices MakeRunMatrices(const NativeSceneRecordContext& context, const NativeSceneView& view,
                            const NativeSceneMatrix& view_projection) {
  RunMatrices matrices{&view.view, view.projection, view_projection};
  const auto [jx, jy] = context.jitter;
  if (jx != 0.0f || jy != 0.0f) {
    for (NativeSceneMatrix* m : {&matrices.projection, &matrices.view_projection}) {
      for (std::size_t row = 0; row < 4; ++row) {
        (*m)[row * 4 + 0] += jx * (*m)[row * 4 + 3];
        (*m)[row * 4 + 1] += jy * (*m)[row * 4 + 3];
      }
    }
  }
  return matrices;
}

// Restrict: the stream never overlaps the world, so the transposition stays
// in registers and its stores go straight to the stream.
void TransposeInto(float* __restrict out, const float* __restrict in) {
  for (std::size_t c = 0; c < 4; ++c) {
    for (std::size_t r = 0; r < 4; ++r) out[c * 4 + r] = in[r * 4 + c];
  }
}

void WriteMatrix(std::uint8_t* at, const NativeSceneMatrix& m, bool transposed) {
  if (!transposed) {
    std::memcpy(at, m.data(), kMatrixBytes);
    return;
  }
  float t[16];
  TransposeInto(t, m.data());
  std::memcpy(at, t, kMatrixBytes);
}

// An instance world into the stream, whose worlds are float aligned; the
// transposed form is stored straight from registers.
void StreamWorld(std::uint8_t* at, const NativeSceneMatrix& m, bool transposed) {
  if (transposed) {
    TransposeInto(reinterpret_cast<float*>(at), m.data());
  } else {
    std::memcpy(at, m.data(), kMatrixBytes);
  }
}

// One run: `count` items of one geometry and material, the first drawn at
// `first_world`; when there are several, `stream` holds their instance worlds.
void RecordRun(NativeSceneRecordContext& context, NativeSceneRecordResult& result, NativeBackendRecorder& recorder,
               const NativeRetainedDraw& geometry, const NativeSceneMaterial& material, const RunMatrices& matrices,
               std::size_t count, const NativeSceneMatrix& first_world, NativeByteSpan stream) {
  NativeBackendPipeline& pipeline = material.pipeline();
  recorder.SetPipeline(count == 1 ? pipeline : *pipeline.instanced_variant);
  if (const auto& blend = material.blend_factor()) {
    recorder.SetBlendFactor((*blend)[0], (*blend)[1], (*blend)[2], (*blend)[3]);
  }
  for (const NativeSceneTextureBinding& texture : material.textures()) {
    recorder.SetTextures(NativeShaderStage::Pixel, texture.slot, texture.texture.get());
  }
  for (const NativeSceneSamplerBinding& sampler : material.samplers()) {
    recorder.SetSamplers(NativeShaderStage::Pixel, sampler.slot, sampler.sampler);
  }
  for (const NativeSceneConstantBuffer& buffer : material.constants()) {
    const auto stage = static_cast<NativeShaderStage>(buffer.stage);
    if (buffer.matrices.empty()) {
      recorder.SetConstants(stage, buffer.slot, buffer.bytes);
      continue;
    }
    context.constant_scratch.assign(buffer.bytes.begin(), buffer.bytes.end());
    for (const NativeSceneMatrixBinding& binding : buffer.matrices) {
      NativeSceneMatrix m;
      switch (static_cast<NativeSceneMatrixKind>(binding.kind)) {
        case NativeSceneMatrixKind::World:
          m = first_world;
          break;
        case NativeSceneMatrixKind::View:
          m = *matrices.view;
          break;
        case NativeSceneMatrixKind::Projection:
          m = matrices.projection;
          break;
        case NativeSceneMatrixKind::ViewProjection:
          m = matrices.view_projection;
          break;
        case NativeSceneMatrixKind::WorldViewProjection:
          m = MultiplyNativeSceneMatrices(first_world, matrices.view_projection);
          break;
        case NativeSceneMatrixKind::TransposedView:
          m = Transposed(*matrices.view);
          break;
        default:
          m = IdentityMatrix();
          break;
      }
      WriteMatrix(context.constant_scratch.data() + binding.offset, m, binding.transposed != 0);
    }
    recorder.SetConstants(stage, buffer.slot, context.constant_scratch);
  }
  if (count > 1) {
    recorder.SetTransientVertices(kNativeSceneInstanceSlot, stream.first(count * kMatrixBytes), kMatrixBytes);
    geometry.RecordInstanced(recorder, static_cast<std::uint32_t>(count));
    ++result.instanced_draws;
  } else {
    geometry.Record(recorder);
  }
  ++result.draws;
}

// The rows of world x view-projection, each ((w0 vp0 + w1 vp1) + w2 vp2) + w3 vp3
// in four lanes: rounded as MultiplyNativeSceneMatrices rounds them.
struct ClipRows {
  __m128 rows[4];
};

inline ClipRows ClipRowsOf(const NativeSceneMatrix& world, const NativeSceneMatrix& view_projection) {
  const __m128 vp[4] = {_mm_loadu_ps(&view_projection[0]), _mm_loadu_ps(&view_projection[4]),
                        _mm_loadu_ps(&view_projection[8]), _mm_loadu_ps(&view_projection[12])};
  ClipRows clip;
  for (std::size_t r = 0; r < 4; ++r) {
    const float* w = &world[r * 4];
    __m128 sum = _mm_add_ps(_mm_mul_ps(_mm_set1_ps(w[0]), vp[0]), _mm_mul_ps(_mm_set1_ps(w[1]), vp[1]));
    sum = _mm_add_ps(sum, _mm_mul_ps(_mm_set1_ps(w[2]), vp[2]));
    clip.rows[r] = _mm_add_ps(sum, _mm_mul_ps(_mm_set1_ps(w[3]), vp[3]));
  }
  return clip;
}

// All eight corners outside one clip plane; a non-finite corner keeps the box.
// A corner's clip position is ((x row0 + y row1) + z row2) + row3, computed
// for two corners (minimum and maximum x) in the two halves of a register:
// the products are shared between corners and the sums keep their order,
// so each lane rounds as the one-corner-at-a-time form would.
inline bool OutsideView(const NativeSceneBounds& bounds, const ClipRows& m) {
  const auto row = [&](std::size_t r) { return _mm256_setr_m128(m.rows[r], m.rows[r]); };
  const __m256 x = _mm256_mul_ps(_mm256_setr_m128(_mm_set1_ps(bounds.min[0]), _mm_set1_ps(bounds.max[0])), row(0));
  const __m256 y[2] = {_mm256_mul_ps(_mm256_set1_ps(bounds.min[1]), row(1)),
                       _mm256_mul_ps(_mm256_set1_ps(bounds.max[1]), row(1))};
  const __m256 z[2] = {_mm256_mul_ps(_mm256_set1_ps(bounds.min[2]), row(2)),
                       _mm256_mul_ps(_mm256_set1_ps(bounds.max[2]), row(2))};
  const __m256 translation = row(3);
  const __m256 sign = _mm256_set1_ps(-0.0f);
  // -w in the x and y lanes, 0 in the z lane: the lower planes.
  const __m256 lower_lanes = _mm256_castsi256_ps(_mm256_setr_epi32(-1, -1, 0, 0, -1, -1, 0, 0));
  __m256 finite = _mm256_castsi256_ps(_mm256_set1_epi32(-1));
  int below = 0xFF;
  int above = 0xFF;
  for (std::size_t corners = 0; corners < 4; ++corners) {
    const __m256 clip = _mm256_add_ps(_mm256_add_ps(_mm256_add_ps(x, y[corners & 1]), z[corners >> 1]), translation);
    // c - c is 0 exactly when c is finite.
    finite = _mm256_and_ps(finite, _mm256_cmp_ps(_mm256_sub_ps(clip, clip), _mm256_setzero_ps(), _CMP_EQ_OQ));
    const __m256 w = _mm256_permute_ps(clip, _MM_SHUFFLE(3, 3, 3, 3));
    const __m256 lower = _mm256_and_ps(_mm256_xor_ps(w, sign), lower_lanes);
    below &= _mm256_movemask_ps(_mm256_cmp_ps(clip, lower, _CMP_LT_OQ));
    above &= _mm256_movemask_ps(_mm256_cmp_ps(clip, w, _CMP_GT_OQ));
  }
  if (_mm256_movemask_ps(finite) != 0xFF) return false;
  // Lanes x, y and z of both halves.
  return ((below & (below >> 4) & 0x7) | (above & (above >> 4) & 0x7)) != 0;
}

NativeSceneMatrix BlendWorlds(const NativeSceneMatrix& previous, const NativeSceneMatrix& current, float blend) {
  if (blend <= 0.0f) return previous;
  NativeSceneMatrix m;
  for (std::size_t i = 0; i < 16; ++i) m[i] = previous[i] + (current[i] - previous[i]) * blend;
  return m;
}

// The world of instance I at blend `blend` (below 1): its previous world
// when it moved at this tick.
const NativeSceneMatrix* BlendedWorld(NativeSceneRecordContext& context, const NativeSceneSnapshot& snapshot,
                                      const NativeSceneInstance* instance, const NativeSceneMatrix& world,
                                      float blend) {
  if (instance == nullptr || instance->tick != snapshot.tick || SameNativeSceneMatrix(instance->previous_world, world)) {
    return &world;
  }
  return &context.worlds.emplace_back(BlendWorlds(instance->previous_world, world, blend));
}

// The instances in order up to the first one that is missing or belongs to
// another back end, culled ones counted on the way; then the error.
[[noreturn]] void ThrowAtTheForeignInstance(NativeSceneRecordContext& context, NativeSceneRecordResult& result,
                                            NativeRenderBackend& backend, const NativeSceneSnapshot& snapshot,
                                            const NativeSceneMatrix& view_projection, float blend) {
  for (const auto& [order, instance] : snapshot.instances) {
    const NativeSceneObjectDesc* desc = instance ? &instance->desc : nullptr;
    if (desc == nullptr || !desc->geometry || !desc->material || desc->geometry->backend().get() != &backend ||
        desc->material->backend().get() != &backend) {
      break;
    }
    if (!desc->visible) continue;
    const NativeSceneMatrix* world =
        blend < 1.0f ? BlendedWorld(context, snapshot, instance.get(), desc->world, blend) : &desc->world;
    if (desc->bounds && OutsideView(*desc->bounds, ClipRowsOf(*world, view_projection))) {
      ++result.culled;
    }
  }
  throw std::runtime_error("scene snapshot belongs to another backend");
}

// Worlds of one cache line each into the stream, as the material binds them.
void StreamWorlds(std::uint8_t* at, const NativeSceneDrawWorld* worlds, std::uint32_t count, bool transposed) {
  static_assert(sizeof(NativeSceneDrawWorld) == kMatrixBytes);
  if (!transposed) {
    std::memcpy(at, worlds, std::size_t{count} * kMatrixBytes);
    return;
  }
  for (std::uint32_t i = 0; i < count; ++i) {
    TransposeInto(reinterpret_cast<float*>(at + std::size_t{i} * kMatrixBytes), worlds[i].m.data());
  }
}

// The draw packs and pairs of a snapshot made without them, built into
// the context.
void BuildDrawPacks(NativeSceneRecordContext& context, const NativeSceneSnapshot& snapshot) {
  context.built_packs = BuildNativeSceneDrawPacks(snapshot.instances, nullptr, false);
  // Neighbours mostly share a pair: each run of one is taken once, so the
  // sort sees a few.
  std::vector<NativeSceneAssetPair>& pairs = context.built_pairs;
  pairs.clear();
  for (const auto& [order, instance] : snapshot.instances) {
    const NativeSceneAssetPair pair = instance ? NativeSceneAssetPairOf(*instance) : NativeSceneAssetPair{};
    if (pairs.empty() || pairs.back() != pair) pairs.push_back(pair);
  }
  std::sort(pairs.begin(), pairs.end());
  pairs.erase(std::unique(pairs.begin(), pairs.end()), pairs.end());
}

// The runs of a snapshot's drawn worlds, each recorded when the next world
// cannot join it; a run's instance worlds go to the stream as they come.
class RunGatherer {
 public:
  RunGatherer(NativeSceneRecordContext& context, NativeSceneRecordResult& result, NativeBackendRecorder& recorder,
              const RunMatrices& matrices, const NativeSceneMatrix& view_projection, std::uint8_t* stream)
      : context_(context),
        result_(result),
        recorder_(recorder),
        matrices_(matrices),
        view_projection_(view_projection),
        stream_(stream) {}

  // A snapshot's packs, blended with the previous worlds of this tick
  // when kBlend.
  template <bool kBlend>
  void Gather(const std::vector<NativeSceneDrawPackRef>& packs, const NativeSceneSnapshot& snapshot, float blend) {
    for (const NativeSceneDrawPackRef& pack : packs) {
      for (const NativeSceneDrawPack::Stretch& stretch : pack->stretches) {
        const NativeSceneDrawWorld* worlds = pack->worlds.data() + stretch.start;
        if (!kBlend && !stretch.bounded) {
          TakeAll(stretch.pair, worlds, stretch.count);
          continue;
        }
        const NativeSceneBounds* bounds = stretch.bounded ? pack->bounds.data() + stretch.bounds_start : nullptr;
        for (std::uint32_t i = 0; i < stretch.count; ++i) {
          const NativeSceneMatrix* world = &worlds[i].m;
          if constexpr (kBlend) {
            world = BlendedWorld(context_, snapshot, pack->instances[stretch.start + i], *world, blend);
          }
          if (bounds != nullptr && OutsideView(bounds[i], ClipRowsOf(*world, view_projection_))) {
            ++culled_;
            continue;
          }
          Take(stretch.pair, world);
        }
      }
    }
    Flush();
  }

  // Instances in order, each drawn at its own world (blend 1).
  void GatherInstances(std::span<const NativeSceneInstanceRef> instances) {
    for (const NativeSceneInstanceRef& instance : instances) {
      const NativeSceneObjectDesc& desc = instance->desc;
      if (!desc.visible) continue;
      if (desc.bounds && OutsideView(*desc.bounds, ClipRowsOf(desc.world, view_projection_))) {
        ++culled_;
        continue;
      }
      Take(NativeSceneAssetPairOf(*instance), &desc.world);
    }
    Flush();
  }

 private:
  // A drawn world: it joins the open run, or the run is recorded and the
  // world opens the next. A run's limit is 1 unless its material instances.
  void Take(const NativeSceneAssetPair& pair, const NativeSceneMatrix* world) {
    ++drawn_;
    if (pair == pair_ && count_ < limit_) {
      StreamWorld(stream_ + kMatrixBytes * count_++, *world, transposed_);
      return;
    }
    Flush();
    Open(pair, world);
  }

  // Unculled worlds of one pair, as many at a time as the open run has room for.
  void TakeAll(const NativeSceneAssetPair& pair, const NativeSceneDrawWorld* worlds, std::uint32_t count) {
    while (count > 0) {
      if (pair != pair_ || count_ >= limit_) {
        Take(pair, &worlds->m);
        ++worlds;
        --count;
        continue;
      }
      const std::uint32_t n = std::min(count, limit_ - count_);
      StreamWorlds(stream_ + kMatrixBytes * count_, worlds, n, transposed_);
      count_ += n;
      drawn_ += n;
      worlds += n;
      count -= n;
    }
  }

  // Counts stored before each run is recorded, so that a recorder error
  // leaves them where the recording got.
  void Flush() {
    result_.drawn = drawn_;
    result_.culled = culled_;
    if (count_ == 0) return;
    RecordRun(context_, result_, recorder_, *pair_.first, *pair_.second, matrices_, count_, *first_world_,
              NativeByteSpan(stream_, kMatrixBytes * count_));
    count_ = 0;
  }

  void Open(const NativeSceneAssetPair& pair, const NativeSceneMatrix* world) {
    pair_ = pair;
    first_world_ = world;
    const bool instanced = pair.second->instanced();
    limit_ = instanced ? kNativeSceneMaxRun : 1;
    transposed_ = pair.second->instance_world().transposed != 0;
    if (instanced) StreamWorld(stream_, *world, transposed_);
    count_ = 1;
  }

  NativeSceneRecordContext& context_;
  NativeSceneRecordResult& result_;
  NativeBackendRecorder& recorder_;
  const RunMatrices& matrices_;
  const NativeSceneMatrix& view_projection_;
  std::uint8_t* stream_;
  NativeSceneAssetPair pair_{};
  const NativeSceneMatrix* first_world_ = nullptr;
  std::uint32_t count_ = 0;
  std::uint32_t limit_ = 0;
  bool transposed_ = false;
  std::uint64_t drawn_ = 0;
  std::uint64_t culled_ = 0;
};

// One run's worlds at a time, on cache lines of their own: the stream
// stays small and close at hand.
std::uint8_t* AlignedRunStream(NativeSceneRecordContext& context) {
  constexpr std::size_t kLine = 64;
  if (context.instance_stream.size() < kNativeSceneMaxRun * kMatrixBytes + kLine) {
    context.instance_stream.resize(kNativeSceneMaxRun * kMatrixBytes + kLine);
  }
  std::uint8_t* stream = context.instance_stream.data();
  return stream + (kLine - reinterpret_cast<std::uintptr_t>(stream) % kLine) % kLine;
}

}  // namespace

NativeSceneMatrix MultiplyNativeSceneMatrices(const NativeSceneMatrix& a, const NativeSceneMatrix& b) {
  NativeSceneMatrix m;
  for (std::size_t r = 0; r < 4; ++r) {
    for (std::size_t c = 0; c < 4; ++c) {
      m[r * 4 + c] = a[r * 4 + 0] * b[c] + a[r * 4 + 1] * b[4 + c] + a[r * 4 + 2] * b[8 + c] + a[r * 4 + 3] * b[12 + c];
    }
  }
  return m;
}

NativeSceneRecordResult RecordNativeSceneSnapshot(NativeSceneRecordContext& context, NativeSceneRecordResult& result,
                                                  NativeRenderBackend& backend, const NativeSceneSnapshot& snapshot,
                                                  const NativeSceneView& view, float blend) {
  const NativeSceneMatrix view_projection = CheckedViewProjection(view);
  if (!std::isfinite(blend) || blend > 1.0f) blend = 1.0f;
  if (blend < 0.0f) blend = 0.0f;
  result = {};
  context.worlds.clear();
  const NativeSceneDrawPacks* packs = &snapshot.draw_packs;
  const std::vector<NativeSceneAssetPair>* pairs = snapshot.asset_pairs.get();
  if (pairs == nullptr || *packs == nullptr) {
    BuildDrawPacks(context, snapshot);
    packs = &context.built_packs;
    pairs = &context.built_pairs;
  }
  // Every instance's geometry and material are checked through the pairs
  // they use, before anything is recorded.
  for (const auto& [geometry, material] : *pairs) {
    if (geometry == nullptr || material == nullptr || geometry->backend().get() != &backend ||
        material->backend().get() != &backend) {
      ThrowAtTheForeignInstance(context, result, backend, snapshot, view_projection, blend);
    }
  }
  if (blend < 1.0f) {
    std::size_t visible = 0;
    for (const NativeSceneDrawPackRef& pack : **packs) visible += pack->worlds.size();
    context.worlds.reserve(visible);
  }

  NativeBackendRecorder& recorder = SceneRecorder(backend);
  recorder.SetConstantPatching(false, 1);
  SetViewportAndScissor(recorder, context, view);
  const RunMatrices matrices = MakeRunMatrices(context, view, view_projection);
  RunGatherer runs(context, result, recorder, matrices, view_projection, AlignedRunStream(context));
  if (blend < 1.0f) {
    runs.Gather<true>(**packs, snapshot, blend);
  } else {
    runs.Gather<false>(**packs, snapshot, blend);
  }
  return result;
}

NativeSceneRecordResult RecordNativeSceneInstances(NativeSceneRecordContext& context, NativeSceneRecordResult& result,
                                                   NativeRenderBackend& backend,
                                                   std::span<const NativeSceneInstanceRef> instances,
                                                   const NativeSceneView& view) {
  const NativeSceneMatrix view_projection = CheckedViewProjection(view);
  result = {};
  context.worlds.clear();
  // Every instance's assets checked before anything is recorded; a batch
  // mostly repeats one pair, checked once. On a foreign one the culled
  // instances before it are counted, as the snapshot's form counts them.
  NativeSceneAssetPair checked{};
  for (std::size_t i = 0; i < instances.size(); ++i) {
    const NativeSceneAssetPair pair = instances[i] ? NativeSceneAssetPairOf(*instances[i]) : NativeSceneAssetPair{};
    if (pair == checked && pair.first != nullptr) continue;
    if (pair.first == nullptr || pair.second == nullptr || pair.first->backend().get() != &backend ||
        pair.second->backend().get() != &backend) {
      for (std::size_t j = 0; j < i; ++j) {
        const NativeSceneObjectDesc& desc = instances[j]->desc;
        if (desc.visible && desc.bounds && OutsideView(*desc.bounds, ClipRowsOf(desc.world, view_projection))) {
          ++result.culled;
        }
      }
      throw std::runtime_error("scene snapshot belongs to another backend");
    }
    checked = pair;
  }
  NativeBackendRecorder& recorder = SceneRecorder(backend);
  recorder.SetConstantPatching(false, 1);
  SetViewportAndScissor(recorder, context, view);
  const RunMatrices matrices = MakeRunMatrices(context, view, view_projection);
  RunGatherer runs(context, result, recorder, matrices, view_projection, AlignedRunStream(context));
  runs.GatherInstances(instances);
  return result;
}

NativeSceneRecordResult RecordNativeSceneSnapshotInstanced(
    NativeSceneRecordContext& context, NativeSceneRecordResult& result, NativeRenderBackend& backend,
    const NativeRetainedDraw& geometry, const NativeSceneMaterial& material, std::span<const NativeSceneMatrix> worlds,
    const NativeSceneView& view) {
  const NativeSceneMatrix view_projection = CheckedViewProjection(view);
  result = {};
  if (!worlds.empty() && (geometry.backend().get() != &backend || material.backend().get() != &backend)) {
    throw std::runtime_error("scene snapshot belongs to another backend");
  }
  result.drawn = worlds.size();
  NativeBackendRecorder& recorder = SceneRecorder(backend);
  recorder.SetConstantPatching(false, 1);
  SetViewportAndScissor(recorder, context, view);
  const RunMatrices matrices = MakeRunMatrices(context, view, view_projection);
  const std::size_t run = material.instanced() ? kNativeSceneMaxRun : 1;
  const bool transposed = material.instance_world().transposed != 0;
  for (std::size_t start = 0; start < worlds.size(); start += run) {
    const std::size_t count = std::min(run, worlds.size() - start);
    if (count > 1) {
      if (context.instance_stream.size() < count * kMatrixBytes) context.instance_stream.resize(count * kMatrixBytes);
      for (std::size_t i = 0; i < count; ++i) {
        StreamWorld(context.instance_stream.data() + i * kMatrixBytes, worlds[start + i], transposed);
      }
    }
    RecordRun(context, result, recorder, geometry, material, matrices, count, worlds[start], context.instance_stream);
  }
  return result;
}

}  // namespace qel::native
