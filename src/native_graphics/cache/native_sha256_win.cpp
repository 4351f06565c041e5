/*
 * Computes SHA-256 through the Windows CNG provider. The constructor creates a hash object from
 * one shared provider handle, Update feeds it in pieces, Finish extracts the digest once, and the
 * destructor destroys the hash object. A failing CNG call surfaces as std::runtime_error, and use
 * after Finish as std::logic_error.
 */
#include <windows.h>

#include <bcrypt.h>

#include <algorithm>
#include <stdexcept>

#include "native_graphics/cache/native_sha256.h"

namespace qel::native {
namespace {

// CNG takes a ULONG per call.
constexpr std::size_t kMaxBytesPerCall = 0x40000000;

// Opened once and kept for the life of the process: digests may still be
// taken while static objects are destroyed.
BCRYPT_ALG_HANDLE Sha256Provider() {
  // A failed open is remembered as null too, so later constructions throw without trying again.
  static const BCRYPT_ALG_HANDLE provider = [] {
    BCRYPT_ALG_HANDLE opened = nullptr;
    if (BCryptOpenAlgorithmProvider(&opened, BCRYPT_SHA256_ALGORITHM, nullptr, 0) < 0) return BCRYPT_ALG_HANDLE{};
    return opened;
  }();
  return provider;
}

}  // namespace

struct Sha256::State {
  BCRYPT_HASH_HANDLE hash = nullptr;
};

Sha256::Sha256() : state_(std::make_unique<State>()) {
  const BCRYPT_ALG_HANDLE provider = Sha256Provider();
  if (provider == nullptr || BCryptCreateHash(provider, &state_->hash, nullptr, 0, nullptr, 0, 0) < 0) {
    throw std::runtime_error("SHA-256 creation failed");
  }
}

Sha256::~Sha256() {
  if (state_->hash != nullptr) BCryptDestroyHash(state_->hash);
}

Sha256& Sha256::Update(const void* bytes, std::size_t length) {
  if (finished_) throw std::logic_error("SHA-256 used after Finish");
  // BCryptHashData takes a non-const pointer but only reads the input.
  auto* cursor = static_cast<UCHAR*>(const_cast<void*>(bytes));
  while (length > 0) {
    const std::size_t chunk = std::min(length, kMaxBytesPerCall);
    if (BCryptHashData(state_->hash, cursor, static_cast<ULONG>(chunk), 0) < 0) {
      throw std::runtime_error("SHA-256 update failed");
    }
    cursor += chunk;
    length -= chunk;
  }
  return *this;
}

void Sha256::Finish(NativeDigest& output) {
  if (finished_) throw std::logic_error("SHA-256 finished twice");
  output.fill(0);
  // Set before the call, so a hash whose finish failed cannot be extended or finished again.
  finished_ = true;
  if (BCryptFinishHash(state_->hash, output.data(), static_cast<ULONG>(output.size()), 0) < 0) {
    throw std::runtime_error("SHA-256 finish failed");
  }
}

}  // namespace qel::native
