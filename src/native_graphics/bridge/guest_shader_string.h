#pragma once

// Zero-terminated guest strings (shader, parameter and texture names).

#include <cstdint>
#include <string>

namespace qel::native {

class GuestReader;

// A string of fewer than `limit` characters at `address`, read page by page
// so that no page is touched before the previous one ended without a zero.
// Throws "unterminated guest shader string" without a zero within the limit.
std::string ReadGuestShaderString(const GuestReader& reader, std::uint32_t address, std::uint64_t limit);

}  // namespace qel::native
