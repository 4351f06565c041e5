/*
 * Joins the path without checking that the folder exists.
 */
#include "ui_style/console_font_folder.h"

namespace qel {

std::filesystem::path ConsoleFontFolder(const char* windir) {
  return std::filesystem::path(windir ? windir : "C:\\Windows") / "Fonts";
}

}  // namespace qel
