#pragma once

// Draw-contract coverage: every draw the native path refuses is kept under
// its contract (path, shaders, declaration, topology, stride, index width,
// element count) with its first reason, optionally every submitted
// contract too, and the whole can be written as a catalog that an offline
// geometry check replays. Used by the draw's guest thread; no lock.

#include <array>
#include <compare>
#include <cstdint>
#include <map>
#include <set>
#include <string>
#include <string_view>
#include <vector>

namespace qel::native {

// 0 indexed, 1 immediate, 2 font, 3 movie, 4 xui, 5 utility, 6 output.
inline constexpr std::uint32_t kNativeContractPaths = 7;
inline constexpr std::uint64_t kNativeContractLimitDefault = 4096;

struct NativeDrawContract {
  std::uint32_t path = 0;
  std::uint64_t vertex_shader_source = 0;
  std::uint64_t pixel_shader_source = 0;
  std::uint64_t declaration_key = 0;
  std::array<std::uint32_t, 6> further{};
  std::uint32_t topology = 0;
  std::uint32_t stride = 0;
  std::uint32_t index_width = 0;
  std::uint32_t element_count = 0;
  // Field by field as unsigned numbers.
  auto operator<=>(const NativeDrawContract&) const = default;
};

struct NativeContractRejection {
  std::string reason;
  std::uint64_t draws = 0;
};

struct NativeContractCoverage {
  std::map<std::uint64_t, std::vector<std::uint8_t>> declarations;
  std::map<NativeDrawContract, NativeContractRejection> rejected;
  std::set<NativeDrawContract> submitted;
  std::uint64_t rejected_draws = 0;
  std::uint64_t submitted_draws = 0;
  std::uint64_t distinct_rejected = 0;
  std::uint64_t submitted_contracts = 0;
  std::uint64_t omitted_rejections = 0;
  std::uint64_t omitted_submissions = 0;
  std::array<std::uint64_t, kNativeContractPaths> path_rejections{};
  // Entries of each table at most; the rejection report sets it from
  // qel_native_contract_limit before each tally.
  std::uint64_t limit = kNativeContractLimitDefault;
};

struct NativeContractRejectionEntry {
  NativeDrawContract contract;
  std::string reason;
  std::uint64_t draws = 0;
};

// The option's value as a limit: 1..1,048,576.
std::uint64_t ClampNativeContractLimit(std::int64_t option);

// True when the contract was new and kept.
bool TallyNativeContractRejection(NativeContractCoverage& coverage, const NativeDrawContract& contract,
                                  std::string_view reason);
bool RecordNativeSubmittedContract(NativeContractCoverage& coverage, const NativeDrawContract& contract);
// The rejected table in key order.
std::vector<NativeContractRejectionEntry> SnapshotNativeContractRejections(const NativeContractCoverage& coverage);

// "indexed" .. "output", "unknown" above 6.
std::string_view NativeContractPathName(std::uint32_t path);
// "<word> <path> <vs> <ps> <declaration> <topology> <stride> <index width>
// <elements>[ draws=<n>]\n", the three keys as 16 lower-case hex digits.
void FormatNativeContractLine(std::string& out, std::string_view word, const NativeDrawContract& contract,
                              std::uint64_t draws);
// The header, the declarations, the rejected, then the submitted contracts.
std::string FormatNativeContractCatalog(const NativeContractCoverage& coverage);

}  // namespace qel::native
