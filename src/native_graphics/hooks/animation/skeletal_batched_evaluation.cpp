/*
 * Evaluates all the records of one slot, with rotations computed in groups of four lanes.
 * Translations and scales go straight into each record, while rotations wait in a RotationBatch
 * until a flush writes their rows, or are copied from the cache on a hit. The order matters: the
 * batch must be flushed before blending reads the rows, and blending must finish before the last
 * loop builds node matrices from the records. Guest memory is addressed through base throughout,
 * with a byte-by-byte path where a block cannot be reached through one host pointer.
 */
#include <immintrin.h>

#include <cstring>

#include "native_graphics/hooks/animation/skeletal_evaluation.h"
#include "native_graphics/hooks/animation/skeletal_slot_records.h"
#include "native_graphics/world/native_skeletal_lanes.h"

namespace qel::native {
namespace {

// Must stay a multiple of four: the padding added by a flush then always fits in the arrays.
constexpr std::uint32_t kBatchLanes = 64;

// Up to 64 queued rotations, four lanes to a group; in the evaluating
// call's own frame.
struct RotationBatch {
  std::array<NativeRotationLanes, kBatchLanes / 4> groups;
  std::array<std::uint32_t, kBatchLanes> record_address;
  // A null pointer here sends the flush to record_address, one byte at a time.
  std::array<std::uint8_t*, kBatchLanes> record_pointer;
  std::array<SkeletalRotationCacheEntry*, kBatchLanes> cache_entry;
  std::uint32_t count = 0;
};

// The record's host bytes, or null when its 96 bytes straddle 0xE0000000
// (or the end of the address space).
std::uint8_t* RecordPointer(std::uint8_t* base, std::uint32_t record) {
  // The end is computed in 64 bits so that a record near the top of the address space cannot wrap.
  // A record at 0xDFFFFFC0 ends at 0xE0000020 and so gives null.
  const std::uint64_t end = std::uint64_t{record} + kSlotRecordBytes;
  if (end > 0x100000000ull || (record < 0xE0000000u && end > 0xE0000000u)) return nullptr;
  return PPCHostAddress(base, record);
}

void QueueLane(RotationBatch& batch, const std::array<std::int32_t, 3>& a, const std::array<std::int32_t, 3>& b,
               double divisor, const std::array<double, 3>& preset, bool use_preset, std::uint32_t record,
               std::uint8_t* pointer, SkeletalRotationCacheEntry* entry) {
  // Lane 6 lands in group 1 at position 2. There is no bounds check, so the caller has to flush
  // once 64 lanes are queued.
  const std::uint32_t lane = batch.count++;
  NativeRotationLanes& group = batch.groups[lane / 4];
  const std::uint32_t l = lane % 4;
  for (int c = 0; c < 3; ++c) {
    group.key_a[c][l] = a[c];
    group.key_b[c][l] = b[c];
    group.preset[c][l] = preset[c];
  }
  group.divisor[l] = divisor;
  // All bits set marks a lane that takes its angles from preset; zero marks one that takes them
  // from the two keys.
  group.preset_mask[l] = use_preset ? ~0ull : 0;
  batch.record_address[lane] = record;
  batch.record_pointer[lane] = pointer;
  batch.cache_entry[lane] = entry;
}

// A constant part stored through a double: a signalling NaN comes out quiet.
std::uint32_t ThroughDouble(std::uint32_t bits) {
  // Setting the top fraction bit quiets a NaN and keeps the rest of its payload: 0x7F800001
  // becomes 0x7FC00001.
  const bool nan = (bits & 0x7F800000u) == 0x7F800000u && (bits & 0x007FFFFFu) != 0;
  return nan ? bits | 0x00400000u : bits;
}

void CopyConstant3(std::uint8_t* base, std::uint32_t from, std::uint32_t to) {
  // Copies three words only, so the fourth word of the destination keeps its value.
  for (std::uint32_t c = 0; c < 12; c += 4) SetGuestWord(base, to + c, ThroughDouble(GuestWord(base, from + c)));
}

// Big-endian words of 16 bytes to host floats and back.
inline __m128i SwapWords(__m128i v) {
  // Reversing the bytes within each word is its own inverse, so one shuffle serves both
  // directions.
  return _mm_shuffle_epi8(v, _mm_setr_epi8(3, 2, 1, 0, 7, 6, 5, 4, 11, 10, 9, 8, 15, 14, 13, 12));
}

// The node local matrix from the record with whole-row operations: rows 0
// to 2 times their scale component, each w the row's own; row 3 the
// translation's 16 bytes. Byte by byte where the record or the matrix
// straddles 0xE0000000.
void WriteNodeLocalRows(std::uint8_t* base, std::uint32_t record, std::uint32_t local) {
  std::uint8_t* from = RecordPointer(base, record);
  const std::uint64_t local_end = std::uint64_t{local} + 64;
  std::uint8_t* to = local_end > 0x100000000ull || (local < 0xE0000000u && local_end > 0xE0000000u)
                         ? nullptr
                         : PPCHostAddress(base, local);
  alignas(16) std::array<std::uint8_t, 96> in;
  if (from != nullptr) {
    std::memcpy(in.data(), from, in.size());
  } else {
    for (std::uint32_t i = 0; i < 96; ++i) in[i] = *PPCHostAddress(base, record + i);
  }
  // The aligned loads from this buffer require kRecordScale and kRecordRows to be multiples of 16.
  const __m128 scale = _mm_castsi128_ps(SwapWords(_mm_load_si128(reinterpret_cast<const __m128i*>(in.data() + kRecordScale))));
  alignas(16) std::array<std::uint8_t, 64> out;
  // Each factor repeats one scale component, x, y or z, across all four lanes, ready to multiply a
  // whole row.
  const __m128 factors[3] = {_mm_shuffle_ps(scale, scale, 0x00), _mm_shuffle_ps(scale, scale, 0x55),
                             _mm_shuffle_ps(scale, scale, 0xAA)};
  for (int i = 0; i < 3; ++i) {
    const __m128i bytes = _mm_load_si128(reinterpret_cast<const __m128i*>(in.data() + kRecordRows + 16 * i));
    // The fourth lane is multiplied too, but the blend mask 0xC0 then takes bytes 12 to 15 from
    // the unscaled input, so w keeps its exact bit pattern.
    const __m128 scaled = _mm_mul_ps(_mm_castsi128_ps(SwapWords(bytes)), factors[i]);
    // w keeps the row's own bits.
    const __m128i row = _mm_blend_epi16(SwapWords(_mm_castps_si128(scaled)), bytes, 0xC0);
    _mm_store_si128(reinterpret_cast<__m128i*>(out.data() + 16 * i), row);
  }
  // Copied without conversion, so the fourth word travels along unchanged.
  std::memcpy(out.data() + 48, in.data() + kRecordTranslation, 16);
  if (to != nullptr) {
    std::memcpy(to, out.data(), out.size());
  } else {
    for (std::uint32_t i = 0; i < 64; ++i) *PPCHostAddress(base, local + i) = out[i];
  }
}

// One lane of a blend group from a record or bone (x, y, z of the
// translation, scale and rows), and the blended lane back into its record.
void LoadBlendLane(std::uint8_t* base, std::uint32_t at, std::uint32_t lane, NativeBlendLanes& lanes) {
  // Only x, y and z are loaded, and StoreBlendLane writes only those back, so blending leaves the
  // fourth words in the record alone.
  for (std::uint32_t c = 0; c < 3; ++c) {
    lanes.translation[c][lane] = GuestSingle(base, at + kRecordTranslation + 4 * c);
    lanes.scale[c][lane] = GuestSingle(base, at + kRecordScale + 4 * c);
    for (std::uint32_t r = 0; r < 3; ++r) lanes.rows[r][c][lane] = GuestSingle(base, at + kRecordRows + 16 * r + 4 * c);
  }
}
void StoreBlendLane(std::uint8_t* base, std::uint32_t record, std::uint32_t lane, const NativeBlendLanes& lanes) {
  for (std::uint32_t c = 0; c < 3; ++c) {
    SetGuestSingle(base, record + kRecordTranslation + 4 * c, lanes.translation[c][lane]);
    SetGuestSingle(base, record + kRecordScale + 4 * c, lanes.scale[c][lane]);
    for (std::uint32_t r = 0; r < 3; ++r) SetGuestSingle(base, record + kRecordRows + 16 * r + 4 * c, lanes.rows[r][c][lane]);
  }
}

// Evaluates every queued lane four at a time (filler lanes up to a
// multiple of four, never stored), stores the rows and fills the lanes'
// cache entries; the batch is empty afterwards.
void FlushRotationBatch(std::uint8_t* base, RotationBatch& batch, double fraction, double one, double zero) {
  if (batch.count == 0) return;
  // Taken before padding, because filler lanes have a null pointer and address 0 and storing one
  // would write near guest address 0. With 5 lanes queued, 3 fillers make two groups, and the
  // second group stores only its first lane.
  const std::uint32_t queued_real = batch.count;
  while (batch.count % 4 != 0) {
    QueueLane(batch, {0, 0, 0}, {0, 0, 0}, one, {zero, zero, zero}, true, 0, nullptr, nullptr);
  }
  // Includes the fillers: it decides how many groups are computed, while queued_real decides how
  // many lanes are stored.
  const std::uint32_t real = batch.count;
  for (std::uint32_t g = 0; g * 4 < real; ++g) {
    std::array<std::array<float, 12>, 4> rows;
    BuildNativeRotationLanes(batch.groups[g], fraction, one, zero, rows);
    for (std::uint32_t l = 0; l < 4 && g * 4 + l < queued_real; ++l) {
      const std::uint32_t lane = g * 4 + l;
      std::array<std::uint8_t, 48> bytes;
      // Twelve floats make three rows of four, so this store replaces the rows' fourth words as
      // well.
      for (int k = 0; k < 12; ++k) kuv::StoreBE32(bytes.data() + 4 * k, std::bit_cast<std::uint32_t>(rows[l][k]));
      if (std::uint8_t* record = batch.record_pointer[lane]) {
        std::memcpy(record + kRecordRows, bytes.data(), bytes.size());
      } else {
        for (std::uint32_t i = 0; i < 48; ++i) {
          *PPCHostAddress(base, batch.record_address[lane] + kRecordRows + i) = bytes[i];
        }
      }
      // The cache keeps the big-endian bytes as stored in the record, which makes a later hit a
      // plain copy.
      if (SkeletalRotationCacheEntry* entry = batch.cache_entry[lane]) entry->rows = bytes;
    }
  }
  batch.count = 0;
}

}  // namespace

SlotEvaluation EvaluateSlotBatched(std::uint8_t* base, std::uint32_t slot, SkeletalRotationCache* cache) {
  SlotEvaluation result;
  const std::uint32_t palette = GuestWord(base, slot + kSlotPaletteWord);
  // Without a palette nothing is written, and the result keeps its default values.
  if (palette == 0) return result;
  const std::uint32_t one_bits = GuestWord(base, kGuestOneAddress);
  const std::uint32_t zero_bits = GuestWord(base, kGuestZeroAddress);
  const double one = static_cast<double>(std::bit_cast<float>(one_bits));
  const double zero = static_cast<double>(std::bit_cast<float>(zero_bits));
  // The key and its fraction are chosen once and shared by all the records, which is why a flush
  // can apply one fraction to the whole batch.
  const SlotKey key = SelectSlotKey(GuestSingle(base, slot + kSlotTimeWord), GuestSingle(base, slot + kSlotEndWord), one);
  // The rows of constant angles are a pure function of their bits only
  // under these constants and rounding to nearest without flushing.
  if (cache != nullptr && ((_mm_getcsr() & 0xE040u) != 0 || zero_bits != 0 || one_bits != 0x3F800000u)) {
    cache = nullptr;
  }
  const std::uint32_t records = GuestWord(base, slot + kSlotRecordsWord);
  const std::uint32_t count = GuestWord(base, slot + kSlotCountWord);
  result.records = count;
  RotationBatch batch;
  for (std::uint32_t j = 0; j < count; ++j) {
    const std::uint32_t record = records + kSlotRecordBytes * j;
    const std::uint32_t bone = GuestWord(base, record + kRecordBoneWord);
    _mm_prefetch(reinterpret_cast<const char*>(PPCHostAddress(base, bone)), _MM_HINT_T0);
    // The bone eight records back was prefetched earlier, so its matrix address should be cheap to
    // read by now. This brings in the matrix that the last loop will write.
    if (j >= 8) {
      const std::uint32_t earlier = GuestWord(base, records + kSlotRecordBytes * (j - 8) + kRecordBoneWord);
      const std::uint32_t local = GuestWord(base, earlier + kBoneLocalWord);
      _mm_prefetch(reinterpret_cast<const char*>(PPCHostAddress(base, local)), _MM_HINT_T0);
      // The 64-byte matrix may span two cache lines, so its last byte is prefetched as well.
      _mm_prefetch(reinterpret_cast<const char*>(PPCHostAddress(base, local + 63)), _MM_HINT_T0);
    }
    const std::uint32_t channel = GuestWord(base, record + kRecordChannelWord);
    const std::uint32_t flags = GuestWord(base, channel + kChannelFlagsWord);
    const bool keyed = (flags & (kFlagTranslationKeys | kFlagRotationKeys | kFlagScaleKeys)) != 0;
    std::uint32_t e0 = keyed ? KeyEntry(base, channel, key.key) : 0;
    std::uint32_t e1 = keyed ? KeyEntry(base, channel, key.key + 1) : 0;
    // A constant takes precedence when both flags are set, and the same holds for rotation and
    // scale.
    if ((flags & kFlagTranslationConstant) != 0) {
      CopyConstant3(base, channel + kChannelConstantTranslation, record + kRecordTranslation);
    } else if ((flags & kFlagTranslationKeys) != 0) {
      SetGuestSingles3(base, record + kRecordTranslation,
                  KeyedSlotPart(base, palette, e0, e1, key.fraction, one, channel + kChannelTranslationDivisor));
    }
    // The step depends on the keys flag alone, even if the constant was used, because keyed parts
    // follow one another in translation, rotation, scale order. With translation and scale keys
    // but no rotation keys, scale is read at e0 + 2; with all three it is at e0 + 4.
    if ((flags & kFlagTranslationKeys) != 0) {
      e0 += 2;
      e1 += 2;
    }
    if ((flags & kFlagRotationConstant) != 0) {
      const std::array<std::uint32_t, 3> bits = {GuestWord(base, channel + kChannelConstantAngles),
                                                 GuestWord(base, channel + kChannelConstantAngles + 4),
                                                 GuestWord(base, channel + kChannelConstantAngles + 8)};
      const std::array<double, 3> angles = {static_cast<double>(std::bit_cast<float>(bits[0])),
                                            static_cast<double>(std::bit_cast<float>(bits[1])),
                                            static_cast<double>(std::bit_cast<float>(bits[2]))};
      std::uint8_t* pointer = RecordPointer(base, record);
      SkeletalRotationCacheEntry* entry = nullptr;
      if (cache != nullptr) {
        entry = &cache->entries[SkeletalRotationCache::EntryOf(channel)];
        // Angles compare by bits, so changed constants under the same channel address count as a
        // miss.
        if (entry->channel == channel && entry->angles == bits) {
          cache->hits += 1;
          if (pointer != nullptr) {
            std::memcpy(pointer + kRecordRows, entry->rows.data(), entry->rows.size());
          } else {
            for (std::uint32_t i = 0; i < 48; ++i) *PPCHostAddress(base, record + kRecordRows + i) = entry->rows[i];
          }
          entry = nullptr;
        } else {
          cache->misses += 1;
          // The channel is cleared while the entry is being refilled and set again only after the
          // flush has stored its rows, so the entry is not marked with this channel while it still
          // holds old rows.
          entry->channel = 0;
          entry->angles = bits;
          QueueLane(batch, {0, 0, 0}, {0, 0, 0}, one, angles, true, record, pointer, entry);
          // Flushing at once completes the entry before a later record can look it up or claim it
          // for another channel. It also evaluates all the lanes queued earlier.
          FlushRotationBatch(base, batch, key.fraction, one, zero);
          entry->channel = channel;
        }
      } else {
        QueueLane(batch, {0, 0, 0}, {0, 0, 0}, one, angles, true, record, pointer, nullptr);
      }
    } else if ((flags & kFlagRotationKeys) != 0) {
      // Keyed rotations depend on the key and fraction as well as the channel, so they bypass the
      // cache.
      QueueLane(batch, PaletteVector(base, palette, e0), PaletteVector(base, palette, e1),
                GuestSingle(base, channel + kChannelRotationDivisor), {zero, zero, zero}, false, record,
                RecordPointer(base, record), nullptr);
    }
    if ((flags & kFlagRotationKeys) != 0) {
      e0 += 2;
      e1 += 2;
    }
    if ((flags & kFlagScaleConstant) != 0) {
      CopyConstant3(base, channel + kChannelConstantScale, record + kRecordScale);
    } else if ((flags & kFlagScaleKeys) != 0) {
      SetGuestSingles3(base, record + kRecordScale,
                  KeyedSlotPart(base, palette, e0, e1, key.fraction, one, channel + kChannelScaleDivisor));
    }
    // A record queues at most one lane, so the count cannot step past the limit between two of
    // these checks.
    if (batch.count == kBatchLanes) FlushRotationBatch(base, batch, key.fraction, one, zero);
  }
  // Writes the remaining rows before blending or the node matrices read them.
  FlushRotationBatch(base, batch, key.fraction, one, zero);
  if (*PPCHostAddress(base, slot + kSlotBlendingByte) != 0) {
    // Reported as soon as the byte is non-zero, even if step.blend_records then skips the loop.
    result.blended = true;
    const BlendStep step = StepSlotBlend(base, slot, count, one);
    // Groups of four records; the lanes of a short last group repeat its
    // first record and bone, of which only the real records are written.
    for (std::uint32_t g = 0; step.blend_records && g < count; g += 4) {
      NativeBlendLanes record_lanes;
      NativeBlendLanes bone_lanes;
      std::array<std::uint32_t, 4> lane_records;
      for (std::uint32_t l = 0; l < 4; ++l) {
        // With 6 records, the second group loads records 4, 5, 4 and 4 and stores only 4 and 5.
        const std::uint32_t record = records + kSlotRecordBytes * (g + l < count ? g + l : g);
        lane_records[l] = record;
        LoadBlendLane(base, record, l, record_lanes);
        LoadBlendLane(base, GuestWord(base, record + kRecordBoneWord), l, bone_lanes);
      }
      NativeBlendLanes blended;
      BlendNativeLanes(record_lanes, bone_lanes, step.k, one, zero, blended);
      for (std::uint32_t l = 0; l < 4 && g + l < count; ++l) StoreBlendLane(base, lane_records[l], l, blended);
    }
  }
  // A separate pass, because the matrices need the blended records. Bones with a zero enabled byte
  // still had their records evaluated but get no matrix, so nodes can be lower than records.
  for (std::uint32_t j = 0; j < count; ++j) {
    const std::uint32_t record = records + kSlotRecordBytes * j;
    const std::uint32_t bone = GuestWord(base, record + kRecordBoneWord);
    if (*PPCHostAddress(base, bone + kBoneEnabledByte) == 0) continue;
    WriteNodeLocalRows(base, record, GuestWord(base, bone + kBoneLocalWord));
    ++result.nodes;
  }
  return result;
}

}  // namespace qel::native
