#pragma once

// Status codes of the runtime and the guest kernel, in the console's
// encoding: every value at or above 0x40000000 counts as failure.

#include <cstdint>

namespace kuv {

constexpr std::uint32_t kStatusSuccess = 0x00000000;
constexpr std::uint32_t kStatusTimeout = 0x00000102;
constexpr std::uint32_t kStatusUnsuccessful = 0xC0000001;
constexpr std::uint32_t kStatusInvalidHandle = 0xC0000008;
constexpr std::uint32_t kStatusInvalidParameter = 0xC000000D;
constexpr std::uint32_t kStatusNoSuchFile = 0xC000000F;
constexpr std::uint32_t kStatusNoMemory = 0xC0000017;
constexpr std::uint32_t kStatusIllegalInstruction = 0xC000001D;
constexpr std::uint32_t kStatusObjectTypeMismatch = 0xC0000024;
constexpr std::uint32_t kStatusObjectNameInvalid = 0xC0000033;
constexpr std::uint32_t kStatusThreadIsTerminating = 0xC000004B;
constexpr std::uint32_t kStatusInvalidImageFormat = 0xC000007B;
constexpr std::uint32_t kStatusNotSupported = 0xC00000BB;

constexpr bool StatusFailed(std::uint32_t status) { return status >= 0x40000000; }

}  // namespace kuv
