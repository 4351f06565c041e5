// The guest-exact rotation rows and orthonormal bases of 64 bones against
// the same rows and bases from std::sin, std::cos and plain double
// arithmetic, in one run (the exact ones should cost at most 1.5 times as
// much).

#include <benchmark/benchmark.h>

#include <array>
#include <cmath>
#include <cstddef>
#include <random>

#include "native_graphics/world/native_skeletal_math.h"
#include "paired_blocks.h"

namespace qel::native {
namespace {

// Compares two ways of computing rotation rows and an orthonormal basis for the same random bones.
// The exact and the plain lambda read one shared input and write one shared result array, and
// PairedBlocks times them against each other. The Plain functions are the baseline, written with
// ordinary double arithmetic.
constexpr std::size_t kBones = 64;

struct Bone {
  std::array<double, 3> angles{};
  std::array<double, 3> u{};
  std::array<double, 3> v{};
};

std::array<Bone, kBones> Bones() {
  // A fixed seed gives each run the same bones. The angles reach slightly past pi on both sides.
  std::mt19937 random(61);
  std::uniform_real_distribution<float> angle(-3.2f, 3.2f);
  std::uniform_real_distribution<float> component(-1.0f, 1.0f);
  std::array<Bone, kBones> bones{};
  for (Bone& bone : bones) {
    for (double& a : bone.angles) a = angle(random);
    for (double& c : bone.u) c = component(random);
    for (double& c : bone.v) c = component(random);
  }
  return bones;
}

struct Result {
  NativeRotationRows rows{};
  std::array<double, 3> u{};
  std::array<double, 3> v{};
  std::array<double, 3> side{};
};

// Takes the angles about x, y and z in radians and leaves the fourth column zero. Zero angles give
// the identity, and a quarter turn about z alone gives the rows (0, 1, 0), (-1, 0, 0) and (0, 0,
// 1).
NativeRotationRows PlainRows(const std::array<double, 3>& a) {
  const double sx = std::sin(a[0]), sy = std::sin(a[1]), sz = std::sin(a[2]);
  const double cx = std::cos(a[0]), cy = std::cos(a[1]), cz = std::cos(a[2]);
  return {{{cy * cz, cy * sz, -sy, 0},
           {sx * sy * cz - cx * sz, cx * cz + sx * sy * sz, sx * cy, 0},
           {cx * sy * cz + sx * sz, cx * sy * sz - sx * cz, cx * cy, 0}}};
}

std::array<double, 3> PlainCross(const std::array<double, 3>& a, const std::array<double, 3>& b) {
  return {a[1] * b[2] - a[2] * b[1], a[2] * b[0] - a[0] * b[2], a[0] * b[1] - a[1] * b[0]};
}

// Here length is the squared length; the root is taken only for the factor. (0, 3, 4) gives 25,
// then 0.2, then (0, 0.6, 0.8). A zero vector is left as it is, which avoids dividing by zero.
void PlainNormalise(std::array<double, 3>& c) {
  const double length = c[0] * c[0] + c[1] * c[1] + c[2] * c[2];
  if (length == 0) return;
  const double k = 1.0 / std::sqrt(length);
  for (double& x : c) x *= k;
}

void BM_GuestExactOverPlainSkeletalMath(benchmark::State& state) {
  const std::array<Bone, kBones> bones = Bones();
  std::array<Result, kBones> results{};
  auto exact = [&] {
    for (std::size_t i = 0; i < kBones; ++i) {
      Result& r = results[i];
      r.rows = BuildNativeEulerRotationRows(bones[i].angles, 1.0, 0.0);
      // The basis is built in the result's own vectors, so the inputs are copied first and the
      // shared bones stay unchanged.
      r.u = bones[i].u;
      r.v = bones[i].v;
      BuildNativeOrthonormalBasis(r.u, r.v, r.side, 1.0, 0.0);
    }
    benchmark::DoNotOptimize(results);
  };
  auto plain = [&] {
    for (std::size_t i = 0; i < kBones; ++i) {
      Result& r = results[i];
      r.rows = PlainRows(bones[i].angles);
      // Keeps v's direction and rebuilds u at right angles to it. With u = (1, 1, 0) and v = (0,
      // 1, 0), side is (0, 0, 1) and the new u is (1, 0, 0). Lengths don't affect these
      // directions, so normalising can wait until the end.
      r.side = PlainCross(bones[i].u, bones[i].v);
      r.u = PlainCross(bones[i].v, r.side);
      r.v = bones[i].v;
      PlainNormalise(r.side);
      PlainNormalise(r.u);
      PlainNormalise(r.v);
    }
    benchmark::DoNotOptimize(results);
  };
  const bench::PairedTimes times = bench::PairedBlocks(state, 64, exact, plain);
  state.counters["exact_ns"] = times.first_ns;
  state.counters["plain_ns"] = times.second_ns;
  // Exact time over plain time, so a value above 1 is the extra cost of exactness.
  state.counters["ratio"] = times.first_ns / times.second_ns;
  state.counters["best_ratio"] = times.first_best_ns / times.second_best_ns;
}
BENCHMARK(BM_GuestExactOverPlainSkeletalMath);

}  // namespace
}  // namespace qel::native
