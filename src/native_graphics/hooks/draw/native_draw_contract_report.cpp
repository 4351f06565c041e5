/*
 * Describes draws as contracts, tallies the refused and submitted ones in a ledger on the bridge,
 * and reports that ledger to the log and to an export file. A contract names shaders by source
 * hash and the vertex declaration by a hash of its bytes, so it does not depend on guest
 * addresses. Building a contract also files the declaration's bytes in the ledger, which the
 * export later draws on. The coverage clock holds the request threshold and the interval between
 * reports.
 */
#include "native_graphics/hooks/draw/native_draw_contract_report.h"

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <system_error>

#include <spdlog/spdlog.h>

#include "kuv/logging.h"
#include "native_graphics/native_bridge.h"
#include "native_graphics/options/native_renderer_options.h"
#include "native_graphics/resources/native_bridge_resources.h"
#include "native_graphics/resources/native_declaration.h"

namespace qel::native {
namespace {

constexpr std::uint64_t kCoverageRequests = 1024;
constexpr auto kCoverageInterval = std::chrono::seconds(10);

std::uint64_t SourceOf(Bridge& bridge, std::uint32_t shader) {
  const auto& shaders = ResourcesLocked(bridge).registries.shaders;
  const auto found = shaders.find(shader);
  // A missing record gives 0 and not an error, so a draw with an unknown shader can still be
  // reported.
  return found == shaders.end() ? 0 : found->second.source_hash;
}

}  // namespace

std::uint64_t HashNativeDeclarationBytes(std::span<const std::uint8_t> bytes) {
  std::uint64_t hash = 0xCBF29CE484222325ull;
  for (const std::uint8_t byte : bytes) {
    hash ^= byte;
    hash *= 0x100000001B3ull;
  }
  // An empty span returns the starting value unchanged. Mapping 0 to 1 means a hashed declaration
  // cannot carry the key 0.
  return hash == 0 ? 1 : hash;
}

NativeDrawContract BuildNativeDrawContract(Bridge& bridge, std::uint32_t path, std::uint32_t vertex_shader,
                                           std::uint32_t pixel_shader, std::optional<std::uint32_t> declaration,
                                           std::uint32_t topology, std::uint32_t stride, std::uint32_t index_width) {
  NativeDrawContract contract;
  contract.path = path;
  contract.vertex_shader_source = SourceOf(bridge, vertex_shader);
  contract.pixel_shader_source = SourceOf(bridge, pixel_shader);
  contract.topology = topology;
  contract.stride = stride;
  contract.index_width = index_width;
  if (declaration) {
    const auto& published = ResourcesLocked(bridge).declarations;
    const auto found = published.find(*declaration);
    // An unpublished or null declaration is passed over, and the contract keeps its default key
    // and element count.
    if (found != published.end() && found->second) {
      const std::vector<std::uint8_t>& bytes = found->second->bytes;
      contract.declaration_key = HashNativeDeclarationBytes(bytes);
      // Each element takes 12 bytes, so 36 bytes count as 3; a remainder short of 12 is dropped.
      contract.element_count = static_cast<std::uint32_t>(bytes.size() / 12);
      try {
        // Bytes already filed under this key stay as they are, so repeated draws with one
        // declaration add nothing. The key and count are set before this step and survive an
        // exception from it.
        ResourcesLocked(bridge).contract_rejections.declarations.try_emplace(contract.declaration_key, bytes);
      } catch (const std::exception&) {
        // The contract keeps its hash without a catalogue entry.
      }
    }
  }
  return contract;
}

bool ReportNativeContractRejection(Bridge& bridge, const NativeDrawContract& contract, std::string_view reason) {
  NativeContractCoverage& ledger = ResourcesLocked(bridge).contract_rejections;
  // The limit is taken from the option on each call, here and for submissions, so a changed
  // setting applies from the next tallied draw.
  ledger.limit = ClampNativeContractLimit(FLAGS_qel_native_contract_limit_storage_());
  // False means the tally did not newly keep this contract, which stops a draw repeated every
  // frame from filling the log.
  if (!TallyNativeContractRejection(ledger, contract, reason)) return false;
  if (const auto core = kuv::GetLogger("core")) {
    core->warn("Native contract rejected: path={}, VS_source={:#x}, PS_source={:#x}, declaration={:#x}, elements={}, "
               "topology={}, stride={}, index_width={}, reason={} (this draw is missing from the frame)",
               NativeContractPathName(contract.path), contract.vertex_shader_source, contract.pixel_shader_source,
               contract.declaration_key, contract.element_count, contract.topology, contract.stride,
               contract.index_width, reason);
  }
  // Returned even when there is no logger: the result speaks of the ledger, not of the log line.
  return true;
}

void RecordNativeContractSubmission(Bridge& bridge, const NativeDrawContract& contract) {
  NativeContractCoverage& ledger = ResourcesLocked(bridge).contract_rejections;
  ledger.limit = ClampNativeContractLimit(FLAGS_qel_native_contract_limit_storage_());
  RecordNativeSubmittedContract(ledger, contract);
}

bool WriteNativeContractCatalogue(const std::string& path, const std::string& text) {
  const std::filesystem::path target(path);
  std::filesystem::path temporary = target;
  // The suffix goes onto the full name, so "a.txt" becomes "a.txt.tmp" in the same directory, and
  // the final rename does not have to cross file systems.
  temporary += ".tmp";
  {
    // The enclosing block closes the stream before the rename, because some platforms refuse to
    // move a file that is still open.
    std::ofstream out(temporary, std::ios::binary | std::ios::trunc);
    if (!out) return false;
    out.write(text.data(), static_cast<std::streamsize>(text.size()));
    // Buffered bytes may fail only when they reach the disk, so the flush has to come before the
    // stream is tested.
    out.flush();
    if (!out) {
      // Closed before the removal for the same reason as before the rename. The removal's own
      // error is ignored, since the result is already false.
      out.close();
      std::error_code ignored;
      std::filesystem::remove(temporary, ignored);
      return false;
    }
  }
  std::error_code error;
  std::filesystem::rename(temporary, target, error);
  if (error) {
    std::error_code ignored;
    std::filesystem::remove(temporary, ignored);
    return false;
  }
  return true;
}

void LogNativeContractCoverage(Bridge& bridge, std::uint64_t errors) {
  const auto core = kuv::GetLogger("core");
  // Without the logger the export is skipped as well, not just the lines.
  if (!core) return;
  const NativeContractCoverage& ledger = ResourcesLocked(bridge).contract_rejections;
  // Omitted rejections count too, so a ledger that reached its limit cannot pass as clean.
  // `errors` is printed but has no part in this.
  const bool clean = ledger.rejected_draws == 0 && ledger.omitted_rejections == 0;
  core->info("Native contract coverage: rejected_draws={}, distinct_rejected={}, omitted={}, errors={}, clean={}, "
             "submitted_contracts={} (clean requires zero rejected and zero omitted)",
             ledger.rejected_draws, ledger.distinct_rejected, ledger.omitted_rejections, errors, clean,
             ledger.submitted_contracts);
  const std::string& path = FLAGS_qel_native_contract_export_storage_();
  if (!path.empty()) {
    const std::string text = FormatNativeContractCatalog(ledger);
    if (WriteNativeContractCatalogue(path, text)) {
      core->info("Native contract export: {}, declarations={}, bytes={}", path, ledger.declarations.size(),
                 text.size());
    } else {
      core->error("Native contract export failed: {}", path);
    }
  }
  // The gap lines follow whether or not the export succeeded, so the log still holds the rejected
  // contracts when the file could not be written.
  for (const NativeContractRejectionEntry& entry : SnapshotNativeContractRejections(ledger)) {
    core->info("Native contract gap: path={}, VS_source={:#x}, PS_source={:#x}, declaration={:#x}, elements={}, "
               "topology={}, draws={}, reason={}",
               NativeContractPathName(entry.contract.path), entry.contract.vertex_shader_source,
               entry.contract.pixel_shader_source, entry.contract.declaration_key, entry.contract.element_count,
               entry.contract.topology, entry.draws, entry.reason);
  }
}

bool NativeCoverageClock::Due(std::uint64_t requests, std::chrono::steady_clock::time_point now) {
  // Too few requests leave `last_` untouched, so the first call with 1,024 or more is due at once,
  // whatever the time.
  if (requests < kCoverageRequests) return false;
  // Exactly 10 s is due: after a report at 0 s, a call at 9 s gives false and one at 10 s gives
  // true. Refused calls do not push the next report back.
  if (last_ && now - *last_ < kCoverageInterval) return false;
  last_ = now;
  return true;
}

}  // namespace qel::native
