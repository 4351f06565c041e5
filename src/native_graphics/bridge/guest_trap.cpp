// The guest's trap instructions never stop the program: translated code
// calls ppc_trap where a trap's condition holds and goes on afterwards.
// This only logs. The program must link this library as a whole archive,
// so that no other definition of ppc_trap is pulled in.

#include <spdlog/spdlog.h>

#include <string_view>

#include "kuv/logging.h"
#include "native_graphics/bridge/guest_context.h"
#include "qelvane_pch.h"

namespace {

spdlog::logger* CpuLogger() {
  static const kuv::LogCategoryId category = kuv::RegisterLogCategory("cpu");
  return kuv::GetLoggerRaw(category);
}

}  // namespace

void ppc_trap(PPCContext& ctx, std::uint8_t* base, std::uint16_t type) {
  spdlog::logger* const logger = CpuLogger();
  if (logger == nullptr) return;
  const spdlog::source_loc where{"generated/default/qelvane_pch", __LINE__, "ppc_trap"};
  switch (type) {
    case 0:
    case 22:
      logger->log(where, spdlog::level::warn, "tw/td trap hit (type {})", type);
      break;
    case 20:
    case 26:
      // The debug-print service: r3 the text's guest address, r4 its length.
      if (logger->should_log(spdlog::level::debug)) {
        const std::string_view text(reinterpret_cast<const char*>(qel::native::GuestHostAddress(base, ctx.r3.u32)),
                                    ctx.r4.u16);
        logger->log(where, spdlog::level::debug, "(service trap) {}", text);
      }
      break;
    case 25:
      break;
    default:
      logger->log(where, spdlog::level::warn, "Unknown trap type {}", type);
      break;
  }
}
