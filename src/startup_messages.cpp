/*
 * Builds the text shown when the start fails or the renderer stops. Each builder returns finished
 * text: what failed, with the reason or the advice that suits the case. Hints are appended without
 * a separator, since they bring their own blank line.
 */
#include "startup_messages.h"

namespace qel {

const std::string_view kGpuHint =
    "\n\nThis port needs a GPU and driver with Direct3D 12 (feature level 11_0). Update the graphics driver and try "
    "again; if the GPU was lost or hung, closing other GPU-heavy programs or lowering the frame-rate cap can help.";

const std::string_view kD3D11GpuHint =
    "\n\nThis port needs a GPU and driver with Direct3D 11 (feature level 11_0) for the Direct3D 11 back end. Update "
    "the graphics driver and try again; if the GPU was lost or hung, closing other GPU-heavy programs or lowering the "
    "frame-rate cap can help.";

const std::string_view kDisplayHint =
    "\n\nThe window needs a desktop to open on: check that a display is connected and on and that the program runs "
    "in a desktop session (under Wine: that DISPLAY names a running X server), then try again.";

// Goes by prefix, so d3d12, d3d12-warp and any unrecognised name get the Direct3D 12 text.
std::string_view GpuHintFor(std::string_view scene_backend) {
  return scene_backend.starts_with("d3d11") ? kD3D11GpuHint : kGpuHint;
}

std::string PresentationFailedMessage(std::optional<std::string_view> exception_text, std::string_view hint) {
  std::string message;
  if (exception_text) {
    message = "The game window or the renderer could not be created:\n\n";
    message += *exception_text;
  } else {
    message = "The game window or the renderer could not be created.";
  }
  message += hint;
  return message;
}

// Reuses the presentation message with the display hint in place of a GPU one. The temporary
// string lives until the call returns and the result is a string of its own, so the view passed in
// does not dangle.
std::string WindowFailedMessage(std::string_view reason) {
  return PresentationFailedMessage("The window could not be created: " + std::string(reason) + ".", kDisplayHint);
}

std::string RuntimeFailedMessage(const std::filesystem::path& game_folder) {
  return "The game could not be started from:\n" + game_folder.string() +
         "\n\nThe log says why. If the folder is wrong, start the game with --qel_game_path=<folder>, naming the "
         "extracted game folder (the one holding default.xex).";
}

std::string RuntimeExceptionMessage(std::string_view exception_text) {
  return "The game could not be started:\n\n" + std::string(exception_text);
}

std::string RendererStoppedMessage(std::string_view reason, std::string_view hint) {
  // The views are copied into strings because operator+ may not accept a string_view.
  return "The renderer stopped because of an error:\n\n" + std::string(reason) + std::string(hint) +
         "\n\nThe game will now close.";
}

// Collects the known names while searching, so the list is complete once no match is found:
// "d3d12, d3d12-warp, d3d11". The comparison is exact and case-sensitive, so D3D12 is refused.
std::optional<std::string> UnknownSceneBackendMessage(std::string_view name) {
  std::string known;
  for (const std::string_view backend : kKnownSceneBackends) {
    if (backend == name) return std::nullopt;
    if (!known.empty()) known += ", ";
    known += backend;
  }
  // No GPU hint: nothing was tried on the GPU.
  return "The scene back end '" + std::string(name) +
         "' given by qel_native_scene_backend is not known.\n\nThe known "
         "ones are " +
         known + "; start with --qel_native_scene_backend=d3d12 or remove the setting.";
}

}  // namespace qel
