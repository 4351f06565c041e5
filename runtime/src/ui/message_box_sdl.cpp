/*
 * Logs a message and then, unless the message_boxes option is off, shows it in an SDL message box.
 */
#include <string>

#include <SDL3/SDL.h>
#include <spdlog/spdlog.h>

#include "kuv/cvar_define.h"
#include "kuv/logging.h"
#include "kuv/message_box.h"

KUV_DEFINE_bool(message_boxes, true, "UI",
                "Show start-up failures in a message box (false: log them only, for unattended runs)");

namespace kuv {

void ShowSimpleMessageBox(int type, std::string_view text, std::string_view title) {
  GetLogger("core")->info("Message box: {}", text);
  if (!FLAGS_message_boxes_storage_()) return;
  // A type that is neither error nor warning gets the information box.
  const SDL_MessageBoxFlags flags = type == kMessageBoxError     ? SDL_MESSAGEBOX_ERROR
                                    : type == kMessageBoxWarning ? SDL_MESSAGEBOX_WARNING
                                                                 : SDL_MESSAGEBOX_INFORMATION;
  // SDL wants null-terminated strings, which a string_view does not promise, so both are copied.
  const std::string title_text(title);
  const std::string message(text);
  SDL_ShowSimpleMessageBox(flags, title_text.c_str(), message.c_str(), nullptr);
}

}  // namespace kuv
