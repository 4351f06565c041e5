/*
 * Checks the size of vertex declaration bytes, copies them into a shared immutable object and
 * files it by owner.
 */
#include "native_graphics/resources/native_declaration.h"

#include <stdexcept>

namespace qel::native {
namespace {

// Room for 768 / 12 = 64 elements.
constexpr std::size_t kDeclarationLimit = 768;
constexpr std::size_t kElementSize = 12;

}  // namespace

std::shared_ptr<const NativeDeclaration> MakeNativeDeclaration(NativeByteSpan bytes) {
  if (bytes.size() > kDeclarationLimit || bytes.size() % kElementSize != 0) {
    throw std::runtime_error("invalid native declaration extent");
  }
  auto declaration = std::make_shared<NativeDeclaration>();
  declaration->bytes.assign(bytes.begin(), bytes.end());
  return declaration;
}

void RegisterNativeDeclaration(NativeDeclarationRegistry& registry, std::uint32_t owner, NativeByteSpan bytes) {
  if (owner == 0) throw std::runtime_error("null native declaration owner");
  // The right side is evaluated first, so a refused extent leaves the registry unchanged. Holders
  // of a replaced declaration keep their copy alive.
  registry[owner] = MakeNativeDeclaration(bytes);
}

}  // namespace qel::native
