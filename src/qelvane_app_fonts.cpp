#include <filesystem>

#include <spdlog/spdlog.h>

#include "kuv/logging.h"
#include "qelvane_app.h"
#include "ui_style/ui_fonts.h"

namespace qel {

void QelvaneApp::SetupFonts(ImFontAtlas& atlas) {
  LoadInterfaceFonts(atlas);
  try {
    LoadConsoleFonts(atlas);
  } catch (const std::filesystem::filesystem_error& error) {
    // The console falls back to the atlas's first font; start-up goes on.
    kuv::GetLogger("core")->warn("Console font not loaded: {}", error.what());
  }
}

// The global style stays the runtime's: the program's own windows apply
// ApplyUiStyle around their drawing.
void QelvaneApp::SetupStyle(ImGuiStyle& style, kuv::ui::UIStyle& ui_style) { KuvApp::SetupStyle(style, ui_style); }

}  // namespace qel
