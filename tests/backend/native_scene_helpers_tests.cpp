/*
 * Tests the small helpers around scene rendering: camera continuity between frames, matrix
 * inversion and reprojection, frame time buckets, big-endian reads from a tree image, and the
 * render registry's starting state and address hash. The motion tests share Entry, which builds a
 * consistent history entry from a camera position, yaw and field of view; a case then spoils one
 * property and checks the verdict. The tree image tests use a fake reader over a byte vector that
 * counts its reads and refuses addresses outside its range.
 */
#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstdint>
#include <limits>
#include <stdexcept>
#include <vector>

#include "guest_records.h"
#include "native_graphics/backend/native_fnv.h"
#include "native_graphics/backend/native_frame_time_histogram.h"
#include "native_graphics/post/native_motion_continuity.h"
#include "native_graphics/post/native_motion_reprojection.h"
#include "native_graphics/backend/native_tree_image_words.h"
#include "native_graphics/bridge/native_render_registry.h"

namespace qel::native {
namespace {

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kPi = 3.14159265358979323846;

// A camera at (px, py, pz) turned about y by `yaw_degrees`, looking through
// a perspective projection with the vertical field of view `fov`.
NativeMotionHistoryEntry Entry(std::uint64_t frame, float yaw_degrees = 0, float px = 0, float py = 0, float pz = 0,
                               float fov = 1.0f) {
  const double yaw = yaw_degrees * kPi / 180.0;
  const double c = std::cos(yaw), s = std::sin(yaw);
  // Camera to world; the view is its inverse: transposed rotation and the
  // position carried through it.
  const double r[3][3] = {{c, 0, -s}, {0, 1, 0}, {s, 0, c}};
  const double p[3] = {px, py, pz};
  // The braces zero whatever is not set below, so two entries differ only where a test makes them
  // differ.
  NativeMotionHistoryEntry e{};
  for (int i = 0; i < 3; ++i) {
    for (int j = 0; j < 3; ++j) e.view[4 * i + j] = static_cast<float>(r[j][i]);
    e.view[4 * i + 3] = 0;
  }
  // With yaw 0 the position (3, 0, 1) becomes (-3, 0, -1), since the view moves the world against
  // the camera.
  for (int j = 0; j < 3; ++j) e.view[12 + j] = static_cast<float>(-(p[0] * r[j][0] + p[1] * r[j][1] + p[2] * r[j][2]));
  e.view[15] = 1;
  // This is the cotangent of half the field of view, so the angle can be recovered from element 5
  // alone. The same factor serves x and y, whatever the viewport's aspect.
  const float ys = static_cast<float>(1.0 / std::tan(fov / 2.0));
  const float n = 0.1f, f = 1000.0f;
  // Maps depth n to 0 and depth f to 1 after the division by w; the 1 in element 11 copies the
  // view depth into w.
  const float projection[16] = {ys, 0, 0, 0, 0, ys, 0, 0, 0, 0, f / (f - n), 1, 0, 0, -n * f / (f - n), 0};
  for (int k = 0; k < 16; ++k) e.projection[k] = projection[k];
  e.frame = frame;
  e.viewport[2] = 1280;
  e.viewport[3] = 720;
  e.render_width = 1280;
  e.render_height = 720;
  return e;
}

NativeMotionHistoryEntry ZeroView(NativeMotionHistoryEntry e) {
  // A view of zeros has no inverse, so no camera position can be derived from it.
  for (float& v : e.view) v = 0;
  return e;
}

TEST(NativeMotionContinuityTest, ComparesThePreviousAndTheCurrentEntry) {
  NativeMotionHistoryEntry one_byte = Entry(8);
  one_byte.viewport[0] = 1;
  NativeMotionHistoryEntry taller = Entry(8);
  taller.render_height = 719;
  // Differs in both size and frame, to show which of the two reasons is reported.
  NativeMotionHistoryEntry taller_later = taller;
  taller_later.frame = 9;
  NativeMotionHistoryEntry wider = Entry(8);
  wider.render_width = 1281;
  NativeMotionHistoryEntry flat = Entry(8);
  flat.projection[5] = 0;
  // Cameras still valid, but the view-projection cannot be inverted.
  NativeMotionHistoryEntry singular = Entry(8);
  // This zeroes the last two rows and with them the determinant, but leaves element 5, so the
  // field of view still looks usable.
  singular.projection[10] = singular.projection[11] = singular.projection[14] = 0;
  struct Case {
    const char* name;
    NativeMotionHistoryEntry previous;
    NativeMotionHistoryEntry current;
    std::uint8_t expected;
  };
  // The cases bracket each limit without fixing it exactly: between 49 and 51 units, 0.2 and 0.3
  // radians of field of view, 80 and 100 degrees of turn. Frame numbers follow unsigned
  // wraparound, so 0 succeeds 2^64 - 1, while a repeated frame is not consecutive. The off-centre
  // case lies more than 100 units from the origin but moves only 54 - 5 = 49, so it is the
  // distance between the two cameras that counts.
  const Case cases[] = {
      {"frames 7 and 8, same camera", Entry(7), Entry(8), kNativeMotionContinuous},
      {"frames 7 and 9", Entry(7), Entry(9), kNativeMotionNotConsecutive},
      {"frame 8 again", Entry(8), Entry(8), kNativeMotionNotConsecutive},
      {"frame 2^64 - 1 then 0", Entry(UINT64_MAX), Entry(0), kNativeMotionContinuous},
      {"viewport differs in one byte", Entry(7), one_byte, kNativeMotionViewportChanged},
      {"render height differs", Entry(7), taller, kNativeMotionRenderSizeChanged},
      {"render width differs", Entry(7), wider, kNativeMotionRenderSizeChanged},
      {"gap wins over the size", Entry(7), taller_later, kNativeMotionNotConsecutive},
      {"previous view all zero", ZeroView(Entry(7)), Entry(8), kNativeMotionUnusable},
      {"current view all zero", Entry(7), ZeroView(Entry(8)), kNativeMotionUnusable},
      {"projection [1][1] is 0", Entry(7), flat, kNativeMotionUnusable},
      {"singular view-projection", Entry(7), singular, kNativeMotionUnusable},
      {"moves 51 units", Entry(7), Entry(8, 0, 51), kNativeMotionCameraJumped},
      {"moves 49 units", Entry(7), Entry(8, 0, 0, 49), kNativeMotionContinuous},
      {"moves 49 units off centre", Entry(7, 0, 100, 5, -3), Entry(8, 0, 100, 54, -3), kNativeMotionContinuous},
      {"field of view grows by 0.3", Entry(7), Entry(8, 0, 0, 0, 0, 1.3f), kNativeMotionCameraJumped},
      {"field of view grows by 0.2", Entry(7), Entry(8, 0, 0, 0, 0, 1.2f), kNativeMotionContinuous},
      {"turns 100 degrees", Entry(7), Entry(8, 100), kNativeMotionCameraJumped},
      {"turns 80 degrees", Entry(7), Entry(8, 80), kNativeMotionContinuous},
      {"turns back 100 degrees", Entry(7, 50), Entry(8, -50), kNativeMotionCameraJumped},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(CompareNativeMotionHistory(c.previous, c.current), c.expected) << c.name;
  }
}

TEST(NativeMotionContinuityTest, DerivesTheCameraPoseFromTheEntry) {
  struct Case {
    const char* name;
    float p11;
    double fov;
  };
  // The field of view is 2 * atan(1 / P11), so P11 = 1 gives pi / 2. P11 = 0 is a case of its own:
  // it gives 0, not the pi that dividing by zero would lead to.
  const Case cases[] = {
      {"P11 1", 1.0f, kPi / 2}, {"P11 0", 0.0f, 0.0}, {"P11 -1", -1.0f, -kPi / 2}, {"P11 NaN", NAN, kNaN}};
  for (const Case& c : cases) {
    NativeMotionHistoryEntry e = Entry(1, 0, 1, 2, 3);
    e.projection[5] = c.p11;
    const NativeMotionCameraPose pose = DeriveNativeMotionCameraPose(e);
    // NaN compares unequal to itself, so this case needs its own check.
    if (std::isnan(c.fov)) {
      EXPECT_TRUE(std::isnan(pose.field_of_view)) << c.name;
    } else {
      EXPECT_EQ(pose.field_of_view, static_cast<float>(c.fov)) << c.name;
    }
    // The pose is camera to world, the inverse of the view: with yaw 0 the rotation is the
    // identity and the position stands in the last row.
    const float expected[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 1, 2, 3, 1};
    for (int k = 0; k < 16; ++k) EXPECT_EQ(pose.matrix[k], expected[k]) << c.name << " [" << k << "]";
    for (float r : pose.reserved) EXPECT_EQ(r, 0.0f) << c.name;
  }
  const NativeMotionCameraPose turned = DeriveNativeMotionCameraPose(Entry(1, 90, 4, 5, 6));
  // At 90 degrees the first row is (0, 0, -1) and the third is (1, 0, 0). The opposite signs would
  // mean that the rotation was left transposed.
  EXPECT_NEAR(turned.matrix[2], -1.0f, 1e-6f);
  EXPECT_NEAR(turned.matrix[8], 1.0f, 1e-6f);
  EXPECT_NEAR(turned.matrix[12], 4.0f, 1e-5f);
  EXPECT_NEAR(turned.matrix[14], 6.0f, 1e-5f);

  const NativeMotionCameraPose singular = DeriveNativeMotionCameraPose(ZeroView(Entry(1)));
  // Compares bits because a NaN never equals itself. The field of view below stays 1, as it comes
  // from the projection and not from the view that failed to invert.
  for (float v : singular.matrix) EXPECT_EQ(std::bit_cast<std::uint32_t>(v), 0x7FC00000u);
  EXPECT_FLOAT_EQ(singular.field_of_view, 1.0f);
}

NativeMatrix4d Diagonal(double a, double b = 1, double c = 1, double d = 1) {
  return {a, 0, 0, 0, 0, b, 0, 0, 0, 0, c, 0, 0, 0, 0, d};
}

TEST(NativeMotionReprojectionTest, InvertMatrixRefusesSingularAndNonFiniteMatrices) {
  NativeMatrix4d with_nan = Diagonal(1);
  with_nan[7] = kNaN;
  NativeMatrix4d with_infinity = Diagonal(1);
  with_infinity[7] = std::numeric_limits<double>::infinity();
  const NativeMatrix4d repeated_row = {1, 2, 3, 4, 1, 2, 3, 4, 0, 0, 1, 0, 0, 0, 0, 1};
  struct Case {
    const char* name;
    NativeMatrix4d m;
    bool inverts;
  };
  // Diagonal(a) has the determinant a, so the limit lies between 1e-301 and 1e-299. The case with
  // -2 shows that the magnitude counts and not the sign.
  const Case cases[] = {
      {"identity", Diagonal(1), true},
      {"determinant 1e-299", Diagonal(1e-299), true},
      {"determinant 1e-301", Diagonal(1e-301), false},
      {"negative determinant", Diagonal(-2), true},
      {"NaN entry", with_nan, false},
      {"infinite entry", with_infinity, false},
      {"repeated row", repeated_row, false},
      {"all zero", NativeMatrix4d{}, false},
  };
  for (const Case& c : cases) EXPECT_EQ(InvertMatrix(c.m).has_value(), c.inverts) << c.name;

  // The determinant is 25, and the matrix is not symmetric, so an inverse returned transposed
  // would fail the product check.
  const NativeMatrix4d m = {2, 1, 0, 0, 0, 3, 1, 0, 1, 0, 4, 0, 5, 6, 7, 1};
  const std::optional<NativeMatrix4d> inverse = InvertMatrix(m);
  ASSERT_TRUE(inverse);
  const NativeMatrix4d product = MultiplyMatrices(m, *inverse);
  const NativeMatrix4d identity = Diagonal(1);
  for (int k = 0; k < 16; ++k) EXPECT_NEAR(product[k], identity[k], 1e-12) << k;
}

TEST(NativeMotionReprojectionTest, TheSkyIgnoresCameraTranslation) {
  // The camera moves from the origin to (3, 0, 1) without turning. Infinitely far points then stay
  // put, so the sky matrix is the identity, while the geometry matrix must differ from it.
  const std::optional<NativeReprojectionMatrices> r = NativeReprojection(Entry(8, 0, 3, 0, 1), Entry(7));
  ASSERT_TRUE(r);
  const NativeMatrix4d identity = Diagonal(1);
  double geometry_difference = 0;
  for (int k = 0; k < 16; ++k) {
    EXPECT_NEAR(r->sky[k], identity[k], 1e-9) << k;
    geometry_difference += std::fabs(r->geometry[k] - identity[k]);
  }
  EXPECT_GT(geometry_difference, 0.1);

  NativeMotionHistoryEntry singular = Entry(8);
  for (float& v : singular.projection) v = 0;
  EXPECT_FALSE(NativeReprojection(singular, Entry(7)));
}

TEST(FrameTimeHistogramTest, FilesFrameTimesIntoBuckets) {
  struct Case {
    double milliseconds;
    std::uint64_t bucket;
  };
  // Buckets are 0.25 ms wide up to 50 ms (0 to 199), 1 ms up to 100 ms (200 to 249) and 10 ms up
  // to 1000 ms (250 to 339); 340 takes the rest, infinity included. So 999.9 lands in 250 + 89 =
  // 339. Negative times and NaN go to bucket 0.
  const Case cases[] = {{0, 0},       {-1, 0},      {kNaN, 0},     {0.24, 0},
                        {0.25, 1},    {49.99, 199}, {50, 200},     {50.999, 200},
                        {99.5, 249},  {100, 250},   {109.99, 250}, {110, 251},
                        {999.9, 339}, {1000, 340},  {1e9, 340},    {std::numeric_limits<double>::infinity(), 340}};
  for (const Case& c : cases) EXPECT_EQ(FrameTimeHistogramBucket(c.milliseconds), c.bucket) << c.milliseconds;
}

TEST(FrameTimeHistogramTest, NamesEachBucketByItsStartAndTheStartMapsBack) {
  struct Case {
    std::uint64_t bucket;
    double start;
  };
  // A bucket number past the last one, such as 1000, gets the start of the last bucket.
  const Case cases[] = {{0, 0},     {1, 0.25},  {199, 49.75}, {200, 50},   {249, 99},
                        {250, 100}, {339, 990}, {340, 1000},  {1000, 1000}};
  for (const Case& c : cases) EXPECT_EQ(FrameTimeHistogramBucketStart(c.bucket), c.start) << c.bucket;
  // Starts are multiples of 0.25 and exact in a double, so each must fall into its own bucket and
  // not the one before.
  for (std::uint64_t b = 0; b < kFrameTimeHistogramBuckets; ++b) {
    EXPECT_EQ(FrameTimeHistogramBucket(FrameTimeHistogramBucketStart(b)), b) << b;
  }
}

// A published image of one region, read the way the tree-image reader
// reads it.
struct FakeTreeReader {
  std::uint32_t start = 0;
  std::vector<std::uint8_t> bytes;
  // Lets a test tell one read of 16 bytes from four reads of 4.
  int reads = 0;
};

// The word reader finds this overload through the type of its argument, so its name and parameters
// have to fit that call.
const std::uint8_t* ReadNativeTreeImage(FakeTreeReader& reader, std::uint32_t address, std::uint64_t length) {
  ++reader.reads;
  const std::uint64_t offset = static_cast<std::uint64_t>(address) - reader.start;
  // The address is tested first because one below the start wraps to a huge offset, and adding the
  // length to that could wrap back into range.
  if (address < reader.start || offset + length > reader.bytes.size()) {
    throw std::runtime_error("native full-frame tree read outside its published image");
  }
  return reader.bytes.data() + offset;
}

TEST(NativeTreeImageWordsTest, ReadsFourBigEndianWords) {
  constexpr std::uint32_t kNode = 0x40001000;
  demo::BigEndianWriter image;
  // The four words begin 32 bytes into the node; the 7 after them must not be read. The float 1.0
  // comes back as its raw bits, 0x3F800000.
  image.Zeros(32).U32(1).F32(1.0f).U32(0xDEADBEEF).U32(0x80000000).U32(7);
  FakeTreeReader reader{kNode, image.Take()};
  std::uint32_t words[4] = {};
  EXPECT_EQ(ReadNativeTreeImageWords(words, reader, kNode + 32), words);
  const std::uint32_t expected[4] = {1, 0x3F800000, 0xDEADBEEF, 0x80000000};
  for (int i = 0; i < 4; ++i) EXPECT_EQ(words[i], expected[i]) << i;
  EXPECT_EQ(reader.reads, 1);
}

TEST(NativeTreeImageWordsTest, AReadPastThePublishedImageRaisesTheReadersError) {
  constexpr std::uint32_t kNode = 0x40001000;
  FakeTreeReader reader{kNode, std::vector<std::uint8_t>(48)};
  std::uint32_t words[4] = {};
  // The last of the 16 bytes is one past the image.
  try {
    ReadNativeTreeImageWords(words, reader, kNode + 33);
    ADD_FAILURE() << "no error";
  } catch (const std::runtime_error& error) {
    EXPECT_STREQ(error.what(), "native full-frame tree read outside its published image");
  }
}

TEST(NativeRenderRegistryTest, AFreshRegistryHasItsBudgetsAndNothingElse) {
  const NativeRenderRegistry registry(32, 32);
  EXPECT_EQ(registry.refresh_budget, 32u);
  EXPECT_EQ(registry.probe_budget, 32u);
  EXPECT_FALSE(registry.active);
  EXPECT_TRUE(registry.events.empty());
  for (const auto* map : {&registry.known_objects, &registry.retry_due}) {
    EXPECT_TRUE(map->empty());
    // The standard library may round a requested bucket count up, so only the lower bound is
    // checked.
    EXPECT_GE(map->bucket_count(), NativeRenderRegistry::kInitialBuckets);
    EXPECT_EQ(map->max_load_factor(), 1.0f);
  }
  EXPECT_TRUE(registry.refresh_ring.empty());
  EXPECT_TRUE(registry.probe_ring.empty());
  EXPECT_EQ(registry.refresh_cursor, 0u);
  EXPECT_EQ(registry.probe_cursor, 0u);
  EXPECT_FALSE(registry.list_walked);
  EXPECT_FALSE(registry.tables_changed);
  EXPECT_TRUE(registry.records.empty());
  EXPECT_EQ(registry.entries.size(), 0u);
  EXPECT_EQ(registry.snapshot, nullptr);
}

TEST(NativeRenderRegistryTest, AddressesHashWithFnv1aOverTheirBytesLowestFirst) {
  // The address 0x01020304 is hashed from its low byte up, so the order is 04, 03, 02, 01 on any
  // host.
  const std::uint8_t bytes[4] = {0x04, 0x03, 0x02, 0x01};
  EXPECT_EQ(NativeRenderRegistryAddressHash{}(0x01020304u), static_cast<std::size_t>(Fnv1a64(bytes)));
  // Address 0 gets no shortcut: its four zero bytes are hashed like any others.
  const std::uint8_t zero[4] = {};
  EXPECT_EQ(NativeRenderRegistryAddressHash{}(0u), static_cast<std::size_t>(Fnv1a64(zero)));
}

}  // namespace
}  // namespace qel::native
