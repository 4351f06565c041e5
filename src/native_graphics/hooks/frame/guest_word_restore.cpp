/*
 * Puts captured guest words back and reports, per range, how many had to change. Ranges are walked
 * from last to first, and each word is compared, then exchanged if it differs. Errors are caught
 * word by word and logged, while the first message travels through a shared optional and is thrown
 * once the whole walk is over.
 */
#include "native_graphics/hooks/frame/guest_word_restore.h"

#include <exception>
#include <optional>
#include <stdexcept>

#include <spdlog/spdlog.h>

#include "kuv/logging.h"
#include "native_graphics/bridge/guest_reader.h"
#include "native_graphics/bridge/guest_writes.h"

namespace qel::native {
namespace {

void LogFailure(const NativeGuestWordRange& range, std::uint32_t word, const char* what) {
  static const kuv::LogCategoryId core = kuv::RegisterLogCategory("core");
  spdlog::logger* logger = kuv::GetLoggerRaw(core);
  if (logger == nullptr) return;
  logger->log(spdlog::source_loc{"src/native_graphics/hooks/frame/guest_word_restore.cpp", 0, "RestoreGuestWords"},
              spdlog::level::err, "Native shadow frame could not restore {} at {:#010x} (word at {:#010x}): {}",
              range.name, range.address, word, what);
}

// Every word of the range is tried: a word that cannot be written is
// logged and the next one still goes back. The first failure is kept.
std::uint32_t RestoreRange(const NativeGuestWordRange& range, const GuestReader& reader,
                           std::optional<std::string>& first_failure) {
  std::uint32_t changed = 0;
  for (std::size_t i = 0; i < range.words.size(); ++i) {
    const std::uint64_t at = std::uint64_t{range.address} + 4ull * i;
    try {
      if (at + 4 > 0x100000000ull) throw std::runtime_error("guest shader reference overflow");
      const auto address = static_cast<std::uint32_t>(at);
      // A word that already matches is not resolved for writing, so it cannot fail there and does
      // not count as changed.
      if (ReadGuestU32(reader, address) == range.words[i]) continue;
      ExchangeGuestU32(ResolveGuestWriteBytes(reader, address, 4, 4), range.words[i]);
      changed += 1;
    } catch (const std::exception& error) {
      LogFailure(range, static_cast<std::uint32_t>(at), error.what());
      if (!first_failure) first_failure = error.what();
      // Addresses rise with i, so each later word would overflow too; stopping here logs the
      // overflow once per range.
      if (at + 4 > 0x100000000ull) break;
    }
  }
  return changed;
}

}  // namespace

std::vector<RestoredGuestRange> RestoreGuestWords(const std::vector<NativeGuestWordRange>& ranges,
                                                  const GuestReader& reader) {
  std::vector<RestoredGuestRange> report(ranges.size());
  std::optional<std::string> first_failure;
  // If two ranges hold address 0x100 as 1 and then as 2, the 2 goes back first and the 1 replaces
  // it. Indexing by k still leaves the report in captured order.
  for (std::size_t k = ranges.size(); k-- > 0;) {
    const NativeGuestWordRange& range = ranges[k];
    report[k] = {range.name, range.address, static_cast<std::uint32_t>(range.words.size()), 0};
    report[k].changed = RestoreRange(range, reader, first_failure);
  }
  if (first_failure) throw std::runtime_error(*first_failure);
  return report;
}

}  // namespace qel::native
