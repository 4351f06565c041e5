/*
 * Counts draws by contract in two bounded, ordered tables, one for refused and one for submitted
 * draws, and prints them as text. The draw totals rise on every call, even with a full table,
 * while a new contract is stored only below the limit. As both tables are sorted by contract, the
 * snapshot and the catalog come out in key order, not in order of arrival.
 */
#include "native_graphics/materials/native_draw_contracts.h"

#include <algorithm>
#include <iterator>

#include <fmt/format.h>

namespace qel::native {
namespace {

constexpr std::int64_t kLimitCeiling = 1048576;
// Indexed by the contract's path number, so the order here must follow the numbering in the
// header.
constexpr std::array<std::string_view, kNativeContractPaths> kPathNames = {"indexed", "immediate", "font",   "movie",
                                                                          "xui",     "utility",   "output"};

}  // namespace

std::uint64_t ClampNativeContractLimit(std::int64_t option) {
  // Clamped while still signed: -5 becomes 1, where a cast first would give a huge limit.
  return static_cast<std::uint64_t>(std::clamp<std::int64_t>(option, 1, kLimitCeiling));
}

bool TallyNativeContractRejection(NativeContractCoverage& coverage, const NativeDrawContract& contract,
                                  std::string_view reason) {
  ++coverage.rejected_draws;
  // A path of 7 or more counts in the total but has no slot here.
  if (contract.path < kNativeContractPaths) ++coverage.path_rejections[contract.path];
  // One search serves twice: it finds an equal key, or the position that emplace_hint needs for a
  // new one.
  const auto found = coverage.rejected.lower_bound(contract);
  if (found != coverage.rejected.end() && found->first == contract) {
    ++found->second.draws;
    return false;
  }
  // Tested after the lookup, so known contracts keep counting when the table is full. The omitted
  // count is of draws: one unknown contract refused three times adds 3.
  if (coverage.rejected.size() >= coverage.limit) {
    ++coverage.omitted_rejections;
    return false;
  }
  coverage.rejected.emplace_hint(found, contract, NativeContractRejection{std::string(reason), 1});
  ++coverage.distinct_rejected;
  return true;
}

bool RecordNativeSubmittedContract(NativeContractCoverage& coverage, const NativeDrawContract& contract) {
  ++coverage.submitted_draws;
  const auto found = coverage.submitted.lower_bound(contract);
  // A repeat raises only the draw total, since the set keeps no count per contract.
  if (found != coverage.submitted.end() && *found == contract) return false;
  if (coverage.submitted.size() >= coverage.limit) {
    ++coverage.omitted_submissions;
    return false;
  }
  coverage.submitted.emplace_hint(found, contract);
  ++coverage.submitted_contracts;
  return true;
}

std::vector<NativeContractRejectionEntry> SnapshotNativeContractRejections(const NativeContractCoverage& coverage) {
  std::vector<NativeContractRejectionEntry> entries;
  entries.reserve(coverage.rejected.size());
  for (const auto& [contract, rejection] : coverage.rejected) {
    entries.push_back({contract, rejection.reason, rejection.draws});
  }
  return entries;
}

std::string_view NativeContractPathName(std::uint32_t path) {
  return path < kNativeContractPaths ? kPathNames[path] : std::string_view("unknown");
}

void FormatNativeContractLine(std::string& out, std::string_view word, const NativeDrawContract& c,
                              std::uint64_t draws) {
  auto to = std::back_inserter(out);
  fmt::format_to(to, "{} {} {:016x} {:016x} {:016x} {} {} {} {}", word, NativeContractPathName(c.path),
                 c.vertex_shader_source, c.pixel_shader_source, c.declaration_key, c.topology, c.stride,
                 c.index_width, c.element_count);
  // A count of 0 leaves the field out, which is how submitted contracts are written.
  if (draws != 0) fmt::format_to(to, " draws={}", draws);
  out.push_back('\n');
}

std::string FormatNativeContractCatalog(const NativeContractCoverage& coverage) {
  std::string out = "# qelvane native draw contracts v1\n";
  for (const auto& [key, bytes] : coverage.declarations) {
    fmt::format_to(std::back_inserter(out), "declaration {:016x} ", key);
    for (const std::uint8_t byte : bytes) fmt::format_to(std::back_inserter(out), "{:02x}", byte);
    out.push_back('\n');
  }
  for (const auto& [contract, rejection] : coverage.rejected) {
    FormatNativeContractLine(out, "rejected", contract, rejection.draws);
  }
  for (const NativeDrawContract& contract : coverage.submitted) FormatNativeContractLine(out, "submitted", contract, 0);
  return out;
}

}  // namespace qel::native
