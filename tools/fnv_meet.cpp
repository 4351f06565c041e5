// Finds 22 printable bytes that carry a 64-bit FNV-1a state from one value to
// another: a meet in the middle between a forward walk over 11 bytes and a
// backward walk over 11 bytes, run as a parallel collision search with
// distinguished points so it needs no 2^32-entry table.
//
//   fnv_meet <start state hex> <end state hex> [threads]
//
// Prints the 22 bytes on one line. Built and run by fnv_fingerprint_pad.py.
#include <atomic>
#include <chrono>
#include <cinttypes>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <unordered_map>
#include <vector>

namespace {

constexpr std::uint64_t kPrime = 0x100000001B3ull;
constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789_-";
constexpr int kHalf = 11;  // 11 six-bit symbols cover all 64 bits of a point
constexpr int kDistinguishedBits = 20;
constexpr std::uint64_t kChainLimit = 40ull << kDistinguishedBits;

std::uint64_t InversePrime() {
  std::uint64_t inverse = 1;  // Newton's iteration for the odd prime's inverse mod 2^64
  for (int i = 0; i < 6; ++i) inverse *= 2 - kPrime * inverse;
  return inverse;
}

const std::uint64_t kInversePrime = InversePrime();

struct Walk {
  std::uint64_t start;
  std::uint64_t end;
  std::uint64_t salt;
};

void Encode(std::uint64_t point, char out[kHalf]) {
  for (int i = 0; i < kHalf; ++i) out[i] = kAlphabet[(point >> (6 * i)) & 63];
}

bool TakesForwardWalk(std::uint64_t point, std::uint64_t salt) {
  std::uint64_t z = point ^ salt;
  z = (z ^ (z >> 31)) * 0x9E3779B97F4A7C15ull;
  return (z >> 63) != 0;
}

std::uint64_t Forward(std::uint64_t state, const char bytes[kHalf]) {
  for (int i = 0; i < kHalf; ++i) state = (state ^ static_cast<std::uint8_t>(bytes[i])) * kPrime;
  return state;
}

std::uint64_t Backward(std::uint64_t state, const char bytes[kHalf]) {
  for (int i = kHalf - 1; i >= 0; --i) state = (state * kInversePrime) ^ static_cast<std::uint8_t>(bytes[i]);
  return state;
}

std::uint64_t Step(const Walk& walk, std::uint64_t point) {
  char bytes[kHalf];
  Encode(point, bytes);
  return TakesForwardWalk(point, walk.salt) ? Forward(walk.start, bytes) : Backward(walk.end, bytes);
}

struct Trail {
  std::uint64_t seed;
  std::uint64_t length;
};

// Walks two trails that end in one distinguished point to the step where they
// merge; returns the answer when one came forward and the other backward.
std::optional<std::string> Resolve(const Walk& walk, Trail a, Trail b) {
  if (a.length < b.length) std::swap(a, b);
  std::uint64_t x = a.seed;
  std::uint64_t y = b.seed;
  for (std::uint64_t i = 0; i < a.length - b.length; ++i) x = Step(walk, x);
  if (x == y) return std::nullopt;  // one trail runs through the other's seed
  for (;;) {
    const std::uint64_t nx = Step(walk, x);
    const std::uint64_t ny = Step(walk, y);
    if (nx == ny) break;
    x = nx;
    y = ny;
  }
  const bool x_forward = TakesForwardWalk(x, walk.salt);
  if (x_forward == TakesForwardWalk(y, walk.salt)) return std::nullopt;
  const std::uint64_t head = x_forward ? x : y;
  const std::uint64_t tail = x_forward ? y : x;
  char bytes[2 * kHalf];
  Encode(head, bytes);
  Encode(tail, bytes + kHalf);
  if (Forward(Forward(walk.start, bytes), bytes + kHalf) != walk.end) return std::nullopt;
  return std::string(bytes, sizeof bytes);
}

// One round under one salt; a round that only finds same-side merges gives up
// after a few, since it would keep finding the same ones.
std::optional<std::string> SearchRound(const Walk& walk, unsigned thread_count) {
  std::mutex mutex;
  std::unordered_map<std::uint64_t, Trail> ends;
  std::optional<std::string> answer;
  std::atomic<bool> done{false};
  std::atomic<std::uint64_t> points{0};
  std::uint64_t useless = 0;
  constexpr std::uint64_t kMask = (1ull << kDistinguishedBits) - 1;

  auto work = [&](unsigned index) {
    std::uint64_t seed = 0x243F6A8885A308D3ull * (index + 1) + walk.salt;
    while (!done.load(std::memory_order_relaxed)) {
      seed = seed * 6364136223846793005ull + 1442695040888963407ull;
      std::uint64_t point = seed;
      std::uint64_t length = 0;
      while ((point & kMask) != 0 && length < kChainLimit) {
        point = Step(walk, point);
        ++length;
      }
      if ((point & kMask) != 0) continue;
      points.fetch_add(1, std::memory_order_relaxed);
      std::unique_lock lock(mutex);
      auto [it, inserted] = ends.try_emplace(point, Trail{seed, length});
      if (inserted) continue;
      const Trail other = it->second;
      lock.unlock();
      if (auto found = Resolve(walk, Trail{seed, length}, other)) {
        std::scoped_lock hold(mutex);
        answer = std::move(found);
        done = true;
      } else {
        std::scoped_lock hold(mutex);
        if (++useless >= 3) done = true;
      }
    }
  };

  std::vector<std::thread> threads;
  for (unsigned i = 0; i < thread_count; ++i) threads.emplace_back(work, i);
  std::thread progress([&] {
    for (int tick = 0; !done; ++tick) {
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
      if (tick % 50 != 49) continue;
      std::scoped_lock hold(mutex);
      std::fprintf(stderr, "[fnv_meet] %" PRIu64 " trails ended, %" PRIu64 " same-side merges\n",
                   points.load(), useless);
    }
  });
  for (std::thread& thread : threads) thread.join();
  progress.join();
  return answer;
}

std::string Search(Walk walk, unsigned thread_count) {
  for (;;) {
    if (auto answer = SearchRound(walk, thread_count)) return *answer;
    walk.salt = walk.salt * 0x9E3779B97F4A7C15ull + 1;
    std::fprintf(stderr, "[fnv_meet] new round\n");
  }
}

std::uint64_t ParseHex(const char* text) {
  char* end = nullptr;
  const std::uint64_t value = std::strtoull(text, &end, 16);
  if (end == text || *end != '\0') {
    std::fprintf(stderr, "fnv_meet: not a hexadecimal state: %s\n", text);
    std::exit(2);
  }
  return value;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3 || argc > 4) {
    std::fprintf(stderr, "usage: fnv_meet <start state hex> <end state hex> [threads]\n");
    return 2;
  }
  const unsigned threads = argc == 4 ? static_cast<unsigned>(std::strtoul(argv[3], nullptr, 10)) : 4;
  const Walk walk{ParseHex(argv[1]), ParseHex(argv[2]), 0x6A09E667F3BCC909ull};
  std::printf("%s\n", Search(walk, threads == 0 ? 1 : threads).c_str());
  return 0;
}
