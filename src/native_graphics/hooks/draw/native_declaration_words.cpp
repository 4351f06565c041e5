#include "native_graphics/hooks/draw/native_declaration_words.h"

#include <stdexcept>

#include "kuv/byte_order.h"

namespace qel::native {

std::array<std::uint32_t, 6> ReadNativeDeclarationWords(std::span<const std::uint8_t> declaration,
                                                        std::uint64_t offset) {
  constexpr std::uint64_t kBytes = 24;
  // Subtracting from the size cannot wrap where offset + 24 could.
  if (offset > declaration.size() || declaration.size() - offset < kBytes) {
    throw std::runtime_error("native declaration read outside owned extent");
  }
  std::array<std::uint32_t, 6> words{};
  const std::uint8_t* at = declaration.data() + offset;
  for (std::size_t i = 0; i < words.size(); ++i, at += 4) {
    words[i] = kuv::LoadBE32(at);
  }
  return words;
}

std::array<std::uint32_t, 6> ReadNativeDeclarationWords(const NativeDeclaration& declaration, std::uint64_t offset) {
  return ReadNativeDeclarationWords(std::span<const std::uint8_t>(declaration.bytes), offset);
}

}  // namespace qel::native
