#pragma once

// The draw-contract ledger as the draw overrides use it: a draw's contract
// built from the bridge's shader and declaration records, a refused
// contract reported (and told once), a submitted one recorded, and the
// periodic coverage lines with the catalogue export. Under the bridge gate
// and mutex.

#include <chrono>
#include <cstdint>
#include <optional>
#include <span>
#include <string>

#include "native_graphics/materials/native_draw_contracts.h"

namespace qel::native {

struct Bridge;

inline constexpr std::uint32_t kContractPathIndexed = 0;
inline constexpr std::uint32_t kContractPathImmediate = 1;
inline constexpr std::uint32_t kContractPathOutput = 6;

// 64-bit FNV-1a over the element bytes; 0 becomes 1.
std::uint64_t HashNativeDeclarationBytes(std::span<const std::uint8_t> bytes);

// The shaders' source identities from the bridge's shader records (0 for
// a shader without one); with a declaration, its published elements'
// hash and count, the elements kept in the catalogue.
NativeDrawContract BuildNativeDrawContract(Bridge& bridge, std::uint32_t path, std::uint32_t vertex_shader,
                                           std::uint32_t pixel_shader, std::optional<std::uint32_t> declaration,
                                           std::uint32_t topology, std::uint32_t stride, std::uint32_t index_width);
// Tallied under qel_native_contract_limit; a newly kept contract is logged.
// True when it was.
bool ReportNativeContractRejection(Bridge& bridge, const NativeDrawContract& contract, std::string_view reason);
void RecordNativeContractSubmission(Bridge& bridge, const NativeDrawContract& contract);

// The catalogue written beside `path` under a temporary name, then moved
// over it, so that a failed write keeps the previous file. False on any
// failure.
bool WriteNativeContractCatalogue(const std::string& path, const std::string& text);

// The contract coverage line, the export (qel_native_contract_export) and
// one gap line per rejected contract; `errors` is the override's count.
void LogNativeContractCoverage(Bridge& bridge, std::uint64_t errors);

// A coverage line is due at 1,024 requests and then once per 10 s.
class NativeCoverageClock final {
 public:
  bool Due(std::uint64_t requests, std::chrono::steady_clock::time_point now);

 private:
  std::optional<std::chrono::steady_clock::time_point> last_;
};

}  // namespace qel::native
