/*
 * Walks a guest list of effect objects and sorts each into draws, a counter or a failure record.
 * CollectNativeEffects reads the cull view and build context once, then passes every object to
 * BuildNativeEffectItem, which culls, checks flags and sort mode, finds the class and builds its
 * draws. Sort mode 0 items stay in list order; the others are filed under a key and ordered at the
 * end. Guest memory is only read, except for one class's countdown word.
 */
#include "native_graphics/effects/native_effect_collection.h"

#include <algorithm>
#include <atomic>
#include <cstring>
#include <exception>
#include <stdexcept>

#include "kuv/byte_order.h"
#include "native_graphics/bridge/guest_reader.h"
#include "native_graphics/bridge/guest_writes.h"
#include "native_graphics/effects/native_effect_bucket_key.h"
#include "native_graphics/effects/native_effect_class_draws.h"
#include "native_graphics/effects/native_effect_classes.h"
#include "native_graphics/effects/native_effect_fused.h"
#include "native_graphics/bridge/guest_address_math.h"

namespace qel::native {
namespace {

constexpr std::uint32_t kCountdownWord = 0x264;
constexpr std::uint16_t kFirstDrawnKey = 256;

// Tests a sphere of radius r around the box centre first, and the oriented box only if the sphere
// crosses a boundary. vz_out is set ahead of every return after the reads, because the caller
// builds the sort key from it.
bool Culled(const GuestReader& reader, std::uint32_t object, const NativeEffectCullView& cull, float& vz_out) {
  const std::uint8_t* box_bytes = reader.Bytes(GuestOffset(object, 0x120), 64);
  NativeOrientedBox box{};
  float rows[16];
  for (int i = 0; i < 16; ++i) {
    const std::uint32_t word = kuv::LoadBE32(box_bytes + 4 * i);
    std::memcpy(&rows[i], &word, 4);
  }
  std::memcpy(box.centre, rows, sizeof(box.centre));
  std::memcpy(box.axis, rows + 4, sizeof(box.axis));
  const float r = ReadGuestFloat(reader, GuestOffset(object, 0x160));
  const float limit = ReadGuestFloat(reader, GuestOffset(object, 0x4C));
  const float px = rows[0], py = rows[1], pz = rows[2], pw = rows[3];
  const float* m = cull.frustum.view;
  // The centre as a row vector times the view matrix, translation in elements 12 to 14. The
  // nesting of the fused operations decides the rounding, so reordering terms can change results
  // at the limits.
  const float vz = EffectFma(px, m[2], EffectFma(pw, m[14], EffectFma(py, m[6], pz * m[10])));
  const float vx = EffectFma(pw, m[12], EffectFma(py, m[4], EffectFma(px, m[0], pz * m[8])));
  const float vy = EffectFma(px, m[1], EffectFma(pw, m[13], EffectFma(py, m[5], pz * m[9])));
  vz_out = vz;
  // Visible depths are negative here: with a factor of 1 and a limit of 40, vz = -50 gives 50 and
  // is culled.
  if (vz * -cull.distanceFactor > limit) return true;
  bool straddles = false;
  const float zmin = cull.frustum.nearZ;
  const float zmax = cull.frustum.farZ;
  // nearZ serves as the lower bound. With nearZ = -100 and r = 5, vz = -97 straddles and vz = -106
  // is outside.
  if (vz < zmin + r) {
    straddles = true;
    if (vz < zmin - r) return true;
  }
  if (vz > zmax - r) {
    straddles = true;
    if (vz > zmax + r) return true;
  }
  for (int i = 0; i < 4; ++i) {
    const float* plane = cull.frustum.planes[i];
    // Positive distances lie outside. The first two planes use x and z, the last two y and z, and
    // none has an offset, so all pass through the view origin.
    const float d = i < 2 ? EffectFma(plane[0], vx, plane[2] * vz) : EffectFma(plane[1], vy, plane[2] * vz);
    if (d > -r) {
      straddles = true;
      if (d > r) return true;
    }
  }
  return straddles && TestOrientedBoxAgainstFrustum(cull.frustum, box) == kNativeBoxOutside;
}

// Counts every object, but lists each draw function once and each pair of vtable and draw function
// once with its own tally.
void NoteUnknownClass(const GuestReader& reader, std::uint32_t object, std::uint32_t draw_function,
                      NativeEffectCollection& collection) {
  ++collection.unsupported;
  auto& functions = collection.unknownDrawFunctions;
  if (std::find(functions.begin(), functions.end(), draw_function) == functions.end()) {
    functions.push_back(draw_function);
  }
  const std::uint32_t vtable = ReadGuestU32(reader, object);
  for (NativeEffectUnknownClass& known : collection.unknownClasses) {
    if (known.vtable == vtable && known.drawFunction == draw_function) {
      ++known.count;
      return;
    }
  }
  collection.unknownClasses.push_back({vtable, draw_function, 1});
}

}  // namespace

NativeEffectCullView ReadNativeEffectCullView(const GuestReader& reader, std::uint32_t view) {
  GuestOffset(view, 0x13);
  const std::uint32_t camera = ReadGuestU32(reader, GuestOffset(view, 0x10));
  // The last byte of the block read below: 0x120 + 104 - 1 = 0x187.
  GuestOffset(camera, 0x187);
  NativeEffectCullView cull;
  const std::array<float, 16> matrix = ReadGuestMatrix(reader, GuestOffset(camera, 0x60));
  std::copy(matrix.begin(), matrix.end(), cull.frustum.view);
  const std::uint8_t* block = reader.Bytes(GuestOffset(camera, 0x120), 104);
  float words[26];
  for (int i = 0; i < 26; ++i) {
    const std::uint32_t word = kuv::LoadBE32(block + 4 * i);
    std::memcpy(&words[i], &word, 4);
  }
  // Guards the copy below: 16 floats of view matrix and 26 from the block make 42, so a changed
  // struct fails to compile.
  static_assert(sizeof(NativeViewFrustum) == sizeof(float) * 42);
  std::memcpy(cull.frustum.unread, words, sizeof(words));
  cull.distanceFactor = ReadGuestFloat(reader, GuestOffset(view, 0x08));
  return cull;
}

// Gives an empty identity for a null object, a null vtable or any failed read, so it can be used
// where throwing is not allowed.
NativeEffectClassIdentity ReadGuestEffectClassIdentity(const GuestReader& reader, std::uint32_t object) noexcept {
  try {
    if (object == 0) return {};
    const std::uint32_t vtable = ReadGuestU32(reader, object);
    if (vtable == 0) return {};
    return {vtable, ReadGuestU32(reader, GuestOffset(vtable, 0x10))};
  } catch (...) {
    return {};
  }
}

// Highest key first, ties by sequence: (300, 5), (900, 7), (300, 2) become (900, 7), (300, 2),
// (300, 5).
void OrderNativeEffectItems(std::vector<NativeEffectItem>& items) {
  std::stable_sort(items.begin(), items.end(), [](const NativeEffectItem& a, const NativeEffectItem& b) {
    if (a.bucketKey != b.bucketKey) return a.bucketKey > b.bucketKey;
    return a.sequence < b.sequence;
  });
}

void DecrementGuestCounter(const GuestReader& reader, std::uint32_t address) {
  std::uint8_t* host = ResolveGuestWriteBytes(reader, address, 4, 4);
  std::atomic_ref<std::uint32_t> word(*reinterpret_cast<std::uint32_t*>(host));
  std::uint32_t seen = word.load();
  // The word is kept in guest byte order, so it is swapped, reduced and swapped back. A failed
  // exchange reloads seen, so a concurrent change is not lost. Zero wraps to 0xFFFFFFFF.
  while (!word.compare_exchange_weak(seen, kuv::ByteSwap(static_cast<std::uint32_t>(kuv::ByteSwap(seen) - 1)))) {
  }
}

void BuildNativeEffectItem(const GuestReader& reader, std::uint32_t object, std::uint32_t view,
                           const NativeEffectCullView& cull, const NativeEffectBuildContext& context,
                           std::uint32_t& sequence, bool frame_advances, NativeEffectCollection& collection,
                           std::uint32_t& draw_function) {
  float vz = 0;
  if (Culled(reader, object, cull, vz)) {
    ++collection.culled;
    return;
  }
  if (*reader.Bytes(GuestOffset(object, 0x40), 1) != 0 || *reader.Bytes(GuestOffset(object, 0x41), 1) != 0) {
    ++collection.hidden;
    return;
  }
  const std::uint32_t mode = ReadGuestU32(reader, GuestOffset(object, 0x34));
  if (mode > 2) {
    ++collection.badSortMode;
    return;
  }
  const std::uint32_t vtable = ReadGuestU32(reader, object);
  // Handed out through the reference before the later steps can throw, so the caller's failure
  // record can name it.
  draw_function = ReadGuestU32(reader, GuestOffset(vtable, 0x10));
  const std::uint8_t kind = NativeEffectClassKind(draw_function);
  NativeEffectItem item;
  item.object = object;
  item.drawFunction = draw_function;
  item.classKind = kind;
  if (mode != 0) {
    item.bucketKey = MakeNativeEffectBucketKey(reader, view, object, vz);
    // Taken before the class and key checks, so items dropped by those still use up a number.
    item.sequence = sequence++;
  }
  if (kind == 0) {
    NoteUnknownClass(reader, object, draw_function, collection);
    return;
  }
  if (mode != 0 && item.bucketKey < kFirstDrawnKey) {
    ++collection.undrawnKeys;
    return;
  }
  std::string failure;
  bool failed = false;
  // A build error is held back, not passed on at once, so that the countdown below happens even
  // when the draws fail.
  try {
    item.draws = BuildNativeEffectClassDraws(reader, object, kind, context);
  } catch (const std::exception& error) {
    failed = true;
    failure = error.what();
    if (failure.empty()) failure = "native effect build failed";
  }
  // Culled, hidden and undrawn objects returned earlier, so their word is not counted down. When
  // the frame does not advance, the word is left alone and the object is tallied as held.
  if (kind == kNativeEffectCountdownKind) {
    if (frame_advances) {
      DecrementGuestCounter(reader, GuestOffset(object, kCountdownWord));
    } else {
      ++collection.held;
    }
  }
  if (failed) throw std::runtime_error(failure);
  (mode == 0 ? collection.immediate : collection.filed).push_back(std::move(item));
}

NativeEffectCollection CollectNativeEffects(const GuestReader& reader, std::uint32_t head, std::uint32_t view,
                                            const NativeMatrix& camera_view, std::uint32_t& sequence,
                                            bool frame_advances) {
  NativeEffectCollection collection;
  const NativeEffectCullView cull = ReadNativeEffectCullView(reader, view);
  const NativeEffectBuildContext context = ReadNativeEffectBuildContext(reader, camera_view);
  std::uint32_t node = ReadGuestU32(reader, head);
  const std::uint32_t end = ReadGuestU32(reader, GuestOffset(head, 0xC));
  std::uint32_t nodes = 0;
  while (node != end) {
    // A list that loops back without meeting end would run forever. This throw is outside the try
    // below, so it abandons the whole collection.
    if (++nodes > kNativeEffectListLimit) throw std::runtime_error("native effect list does not terminate");
    const std::uint32_t object = ReadGuestU32(reader, GuestOffset(node, 0x8));
    ++collection.visited;
    std::uint32_t draw_function = 0;
    // Confines an error to its object: it is recorded and the walk goes on.
    try {
      BuildNativeEffectItem(reader, object, view, cull, context, sequence, frame_advances, collection, draw_function);
    } catch (const std::exception& error) {
      std::uint32_t vtable = 0;
      // The vtable read may be the very thing that failed, so a second failure just leaves zero in
      // the record.
      try {
        vtable = ReadGuestU32(reader, object);
      } catch (const std::exception&) {
      }
      collection.failures.push_back({object, vtable, draw_function, error.what()});
    }
    node = ReadGuestU32(reader, node);
  }
  OrderNativeEffectItems(collection.filed);
  return collection;
}

}  // namespace qel::native
