// SHA-256 as FIPS 180-4 describes it.

#include <algorithm>
#include <array>
#include <atomic>
#include <bit>
#include <cstring>
#include <stdexcept>
#include <utility>

#include "native_graphics/cache/native_sha256.h"
#include "native_graphics/cache/native_sha256_blocks.h"

namespace qel::native {
namespace {

constexpr std::array<std::uint32_t, 8> kInitialState = {
    0x6a09e667, 0xbb67ae85, 0x3c6ef372, 0xa54ff53a, 0x510e527f, 0x9b05688c, 0x1f83d9ab, 0x5be0cd19,
};

constexpr std::size_t kBlockBytes = 64;

// Built byte by byte, so host byte order and alignment do not matter: 61 62 63 80 loads as
// 0x61626380.
std::uint32_t LoadBigEndian32(const std::uint8_t* bytes) {
  return (std::uint32_t{bytes[0]} << 24) | (std::uint32_t{bytes[1]} << 16) | (std::uint32_t{bytes[2]} << 8) |
         std::uint32_t{bytes[3]};
}

// Mixes one 64-byte block into the eight state words. The sums rely on uint32_t wrapping modulo
// 2^32. The state is both input and output, so blocks must come in message order.
void CompressOne(std::uint32_t* state, const std::uint8_t* block) {
  std::array<std::uint32_t, 64> schedule{};
  for (std::size_t i = 0; i < 16; ++i) schedule[i] = LoadBigEndian32(block + i * 4);
  for (std::size_t i = 16; i < 64; ++i) {
    const std::uint32_t s0 = std::rotr(schedule[i - 15], 7) ^ std::rotr(schedule[i - 15], 18) ^ (schedule[i - 15] >> 3);
    const std::uint32_t s1 = std::rotr(schedule[i - 2], 17) ^ std::rotr(schedule[i - 2], 19) ^ (schedule[i - 2] >> 10);
    schedule[i] = schedule[i - 16] + s0 + schedule[i - 7] + s1;
  }
  std::uint32_t a = state[0], b = state[1], c = state[2], d = state[3];
  std::uint32_t e = state[4], f = state[5], g = state[6], h = state[7];
  for (std::size_t i = 0; i < 64; ++i) {
    const std::uint32_t sum1 = std::rotr(e, 6) ^ std::rotr(e, 11) ^ std::rotr(e, 25);
    const std::uint32_t choice = (e & f) ^ (~e & g);
    const std::uint32_t t1 = h + sum1 + choice + kSha256RoundConstants[i] + schedule[i];
    const std::uint32_t sum0 = std::rotr(a, 2) ^ std::rotr(a, 13) ^ std::rotr(a, 22);
    const std::uint32_t majority = (a & b) ^ (a & c) ^ (b & c);
    const std::uint32_t t2 = sum0 + majority;
    // The variables shift by one place, h first, so that each old value is read before it is
    // overwritten.
    h = g;
    g = f;
    f = e;
    e = d + t1;
    d = c;
    c = b;
    b = a;
    a = t1 + t2;
  }
  // The working variables are added to the words the block started from, not stored over them; the
  // next block chains on the result.
  state[0] += a;
  state[1] += b;
  state[2] += c;
  state[3] += d;
  state[4] += e;
  state[5] += f;
  state[6] += g;
  state[7] += h;
}

std::atomic<bool>& ExtensionsAllowed() {
  static std::atomic<bool> allowed{true};
  return allowed;
}

// The processor is asked once, while the test switch is read on each call. Relaxed order is enough
// because the flag guards no other data and both block functions give the same digest.
bool UseExtensions() {
  static const bool present = Sha256ExtensionsPresent();
  return present && ExtensionsAllowed().load(std::memory_order_relaxed);
}

void Compress(std::array<std::uint32_t, 8>& state, const std::uint8_t* blocks, std::size_t count = 1) {
  if (UseExtensions()) {
    CompressSha256BlocksWithExtensions(state.data(), blocks, count);
  } else {
    CompressSha256BlocksPortably(state.data(), blocks, count);
  }
}

}  // namespace

void CompressSha256BlocksPortably(std::uint32_t* state, const std::uint8_t* blocks, std::size_t count) {
  for (; count > 0; --count, blocks += kBlockBytes) CompressOne(state, blocks);
}

bool SetSha256ExtensionsAllowedForTesting(bool allowed) {
  ExtensionsAllowed().store(allowed);
  return Sha256ExtensionsPresent();
}

// Between calls, pending holds the 0 to 63 trailing bytes that do not yet fill a block, and words
// covers the blocks before them.
struct Sha256::State {
  std::array<std::uint32_t, 8> words = kInitialState;
  std::array<std::uint8_t, kBlockBytes> pending{};
  std::size_t pending_bytes = 0;
  // Message length in bytes; the padding stores it in bits modulo 2^64.
  std::uint64_t total_bytes = 0;
};

Sha256::Sha256() : state_(std::make_unique<State>()) {}

Sha256::Sha256(std::unique_ptr<State> state) : state_(std::move(state)) {}

Sha256::~Sha256() = default;

Sha256::Sha256(Sha256&& other) noexcept = default;

Sha256& Sha256::operator=(Sha256&& other) noexcept = default;

// Duplicates the chaining words, the pending bytes and the length together: after a 100-byte
// prefix that is the result of one compressed block plus 36 pending bytes.
Sha256 Sha256::Copy() const {
  if (finished_) throw std::logic_error("SHA-256 used after Finish");
  return Sha256(std::make_unique<State>(*state_));
}

namespace {
// Counts message bytes given to Update, not padding. Copy adds nothing, so a shared prefix counts
// once.
thread_local std::uint64_t bytes_hashed_on_this_thread = 0;
}  // namespace

std::uint64_t Sha256BytesHashedOnThisThreadForTest() { return bytes_hashed_on_this_thread; }

// Tops up a partial block, then compresses whole blocks straight from the caller's memory, then
// keeps the rest. With 10 bytes pending, 150 more split into 54 that fill the block, 64 compressed
// in place and 32 left pending.
Sha256& Sha256::Update(const void* bytes, std::size_t length) {
  if (finished_) throw std::logic_error("SHA-256 used after Finish");
  if (length == 0) return *this;
  bytes_hashed_on_this_thread += length;
  const auto* cursor = static_cast<const std::uint8_t*>(bytes);
  State& state = *state_;
  state.total_bytes += length;
  if (state.pending_bytes > 0) {
    const std::size_t take = std::min(length, kBlockBytes - state.pending_bytes);
    std::memcpy(state.pending.data() + state.pending_bytes, cursor, take);
    state.pending_bytes += take;
    cursor += take;
    length -= take;
    if (state.pending_bytes < kBlockBytes) return *this;
    Compress(state.words, state.pending.data());
    state.pending_bytes = 0;
  }
  if (const std::size_t blocks = length / kBlockBytes; blocks > 0) {
    Compress(state.words, cursor, blocks);
    cursor += blocks * kBlockBytes;
    length -= blocks * kBlockBytes;
  }
  if (length > 0) {
    // The partial block is empty by now, so the rest starts at its front.
    std::memcpy(state.pending.data(), cursor, length);
    state.pending_bytes = length;
  }
  return *this;
}

void Sha256::Finish(NativeDigest& output) {
  if (finished_) throw std::logic_error("SHA-256 finished twice");
  output.fill(0);
  finished_ = true;
  State& state = *state_;
  const std::uint64_t bit_length = state.total_bytes * 8;
  state.pending[state.pending_bytes++] = 0x80;
  // The length needs the block's last 8 bytes. A 55-byte message makes 56 with the marker byte and
  // still fits; a 56-byte one makes 57, so this block is zero-filled and compressed, and the
  // length goes into another.
  if (state.pending_bytes > kBlockBytes - 8) {
    std::memset(state.pending.data() + state.pending_bytes, 0, kBlockBytes - state.pending_bytes);
    Compress(state.words, state.pending.data());
    state.pending_bytes = 0;
  }
  std::memset(state.pending.data() + state.pending_bytes, 0, kBlockBytes - 8 - state.pending_bytes);
  for (std::size_t i = 0; i < 8; ++i) {
    // Written big-endian, from the last byte back: 3 message bytes are 24 bits, so byte 63 gets
    // 0x18 and bytes 56 to 62 get 0.
    state.pending[kBlockBytes - 1 - i] = static_cast<std::uint8_t>(bit_length >> (8 * i));
  }
  Compress(state.words, state.pending.data());
  for (std::size_t i = 0; i < 8; ++i) {
    for (std::size_t j = 0; j < 4; ++j) {
      output[i * 4 + j] = static_cast<std::uint8_t>(state.words[i] >> (24 - 8 * j));
    }
  }
}

}  // namespace qel::native
