#pragma once

// A headless ImGui context for drawing tests: no renderer, the font atlas
// built, frames of 1/60 s run one after another with mouse input queued.

#include <imgui.h>

#include <functional>

namespace qel::test {

class ImGuiFrames {
 public:
  // `fonts` adds fonts to the atlas before it is built.
  explicit ImGuiFrames(ImVec2 display = ImVec2(1280.0f, 720.0f), const std::function<void(ImFontAtlas&)>& fonts = {}) {
    context_ = ImGui::CreateContext();
    ImGuiIO& io = ImGui::GetIO();
    if (fonts) fonts(*io.Fonts);
    io.IniFilename = nullptr;
    io.LogFilename = nullptr;
    io.DisplaySize = display;
    io.DeltaTime = 1.0f / 60.0f;
    unsigned char* pixels = nullptr;
    int width = 0;
    int height = 0;
    io.Fonts->GetTexDataAsAlpha8(&pixels, &width, &height);
  }
  ~ImGuiFrames() { ImGui::DestroyContext(context_); }
  ImGuiFrames(const ImGuiFrames&) = delete;
  ImGuiFrames& operator=(const ImGuiFrames&) = delete;

  // One frame with `draw` inside the window "test" that fills the display.
  void Frame(const std::function<void()>& draw) {
    ImGui::NewFrame();
    ImGui::SetNextWindowPos(ImVec2(0.0f, 0.0f));
    ImGui::SetNextWindowSize(ImGui::GetIO().DisplaySize);
    ImGui::Begin("test", nullptr, ImGuiWindowFlags_NoDecoration | ImGuiWindowFlags_NoSavedSettings);
    draw();
    ImGui::End();
    ImGui::Render();
  }
  // One frame drawn by `draw` alone, outside any window.
  void BareFrame(const std::function<void()>& draw) {
    ImGui::NewFrame();
    draw();
    ImGui::Render();
  }

  // A click at `at`: the mouse moves there, presses in the next frame and
  // lets go in the one after.
  void Click(ImVec2 at, const std::function<void()>& draw) {
    ImGuiIO& io = ImGui::GetIO();
    // A move, even after keyboard navigation hid the mouse's hover.
    io.AddMousePosEvent(at.x + 1.0f, at.y);
    Frame(draw);
    io.AddMousePosEvent(at.x, at.y);
    Frame(draw);
    io.AddMouseButtonEvent(0, true);
    Frame(draw);
    io.AddMouseButtonEvent(0, false);
    Frame(draw);
  }

  ImGuiContext* context() const { return context_; }

 private:
  ImGuiContext* context_ = nullptr;
};

}  // namespace qel::test
