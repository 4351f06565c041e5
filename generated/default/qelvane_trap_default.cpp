// The trap handler until the host layer supplies its own: the same log
// lines in the category "cpu". It is a library of its own, linked after the
// translated code, so a definition in the program's objects wins and this
// one is never pulled in. (Weak symbols are no help: MinGW's linker does
// not resolve them out of archives.)

#include <spdlog/spdlog.h>

#include <string_view>

#include "kuv/logging.h"
#include "qelvane_pch.h"

namespace {

spdlog::logger* CpuLogger() {
  static const kuv::LogCategoryId category = kuv::RegisterLogCategory("cpu");
  return kuv::GetLoggerRaw(category);
}

}  // namespace

void ppc_trap(PPCContext& ctx, std::uint8_t* base, std::uint16_t type) {
  spdlog::logger* logger = CpuLogger();
  if (logger == nullptr) return;
  const spdlog::source_loc where{"generated/default/qelvane_pch", __LINE__, "ppc_trap"};
  switch (type) {
    case 0:
    case 22:
      logger->log(where, spdlog::level::warn, "tw/td trap hit (type {})", type);
      break;
    case 20:
    case 26:
      if (logger->should_log(spdlog::level::debug)) {
        const std::string_view text(reinterpret_cast<const char*>(ppc_host_address(base, ctx.r3.u32)), ctx.r4.u16);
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
