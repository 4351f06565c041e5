#include "kuv/ui/imgui_drawer.h"

#include <algorithm>
#include <vector>

#include <imgui.h>
#include <imgui_internal.h>

#include "kuv/ui/immediate_drawer.h"
#include "kuv/ui/virtual_key.h"
#include "kuv/ui/window.h"

namespace kuv::ui {
namespace {

static_assert(sizeof(ImDrawIdx) == sizeof(std::uint16_t), "the immediate drawer takes 16-bit indices");

// Letters, digits, the space bar, punctuation and the keypad's digits and
// signs: the keys whose meaning in a text field is the character they type.
bool TypesCharacter(ImGuiKey key) {
  return (key >= ImGuiKey_A && key <= ImGuiKey_Z) || (key >= ImGuiKey_0 && key <= ImGuiKey_9) ||
         (key >= ImGuiKey_Apostrophe && key <= ImGuiKey_GraveAccent) ||
         (key >= ImGuiKey_Keypad0 && key <= ImGuiKey_KeypadAdd) || key == ImGuiKey_Space;
}

ImGuiKey VirtualKeyToImGuiKey(int key) {
  if (key >= 'A' && key <= 'Z') return static_cast<ImGuiKey>(ImGuiKey_A + (key - 'A'));
  if (key >= '0' && key <= '9') return static_cast<ImGuiKey>(ImGuiKey_0 + (key - '0'));
  if (key >= vk::kF1 && key <= vk::kF24) return static_cast<ImGuiKey>(ImGuiKey_F1 + (key - vk::kF1));
  if (key >= vk::kNumpad0 && key <= vk::kNumpad0 + 9) {
    return static_cast<ImGuiKey>(ImGuiKey_Keypad0 + (key - vk::kNumpad0));
  }
  switch (key) {
    case vk::kBackspace:
      return ImGuiKey_Backspace;
    case vk::kTab:
      return ImGuiKey_Tab;
    case vk::kReturn:
      return ImGuiKey_Enter;
    case vk::kShift:
      return ImGuiKey_LeftShift;
    case vk::kControl:
      return ImGuiKey_LeftCtrl;
    case vk::kAlt:
      return ImGuiKey_LeftAlt;
    case vk::kPause:
      return ImGuiKey_Pause;
    case vk::kCapsLock:
      return ImGuiKey_CapsLock;
    case vk::kEscape:
      return ImGuiKey_Escape;
    case vk::kSpace:
      return ImGuiKey_Space;
    case vk::kPageUp:
      return ImGuiKey_PageUp;
    case vk::kPageDown:
      return ImGuiKey_PageDown;
    case vk::kEnd:
      return ImGuiKey_End;
    case vk::kHome:
      return ImGuiKey_Home;
    case vk::kLeft:
      return ImGuiKey_LeftArrow;
    case vk::kUp:
      return ImGuiKey_UpArrow;
    case vk::kRight:
      return ImGuiKey_RightArrow;
    case vk::kDown:
      return ImGuiKey_DownArrow;
    case vk::kPrintScreen:
      return ImGuiKey_PrintScreen;
    case vk::kInsert:
      return ImGuiKey_Insert;
    case vk::kDelete:
      return ImGuiKey_Delete;
    case vk::kLeftWindows:
      return ImGuiKey_LeftSuper;
    case vk::kRightWindows:
      return ImGuiKey_RightSuper;
    case vk::kApps:
      return ImGuiKey_Menu;
    case vk::kMultiply:
      return ImGuiKey_KeypadMultiply;
    case vk::kAdd:
      return ImGuiKey_KeypadAdd;
    case vk::kSubtract:
      return ImGuiKey_KeypadSubtract;
    case vk::kDecimal:
      return ImGuiKey_KeypadDecimal;
    case vk::kDivide:
      return ImGuiKey_KeypadDivide;
    case vk::kNumLock:
      return ImGuiKey_NumLock;
    case vk::kScrollLock:
      return ImGuiKey_ScrollLock;
    case vk::kSemicolon:
      return ImGuiKey_Semicolon;
    case vk::kEquals:
      return ImGuiKey_Equal;
    case vk::kComma:
      return ImGuiKey_Comma;
    case vk::kMinus:
      return ImGuiKey_Minus;
    case vk::kPeriod:
      return ImGuiKey_Period;
    case vk::kSlash:
      return ImGuiKey_Slash;
    case vk::kBacktick:
      return ImGuiKey_GraveAccent;
    case vk::kLeftBracket:
      return ImGuiKey_LeftBracket;
    case vk::kBackslash:
      return ImGuiKey_Backslash;
    case vk::kRightBracket:
      return ImGuiKey_RightBracket;
    case vk::kApostrophe:
      return ImGuiKey_Apostrophe;
    default:
      return ImGuiKey_None;
  }
}

// Ours: 1 left, 2 right, 3 middle, 4 and 5; ImGui's: 0 left, 1 right, 2 middle, 3, 4.
int ImGuiMouseButton(int button) { return button >= 1 && button <= 5 ? button - 1 : -1; }

constexpr float kFirstFrameSeconds = 1.0f / 60.0f;

}  // namespace

class ImGuiDrawer::ContextScope {
 public:
  explicit ContextScope(ImGuiContext* context) : previous_(ImGui::GetCurrentContext()) {
    ImGui::SetCurrentContext(context);
  }
  ~ContextScope() { ImGui::SetCurrentContext(previous_); }
  ContextScope(const ContextScope&) = delete;
  ContextScope& operator=(const ContextScope&) = delete;

 private:
  ImGuiContext* previous_;
};

ImGuiDrawer::ImGuiDrawer(Window* window, int z_order, FontCallback font_callback, StyleCallback style_callback)
    : window_(window) {
  context_ = ImGui::CreateContext();
  ContextScope scope(context_);
  ImGuiIO& io = ImGui::GetIO();
  io.IniFilename = nullptr;
  io.LogFilename = nullptr;
  io.BackendPlatformName = "kuv";
  io.BackendRendererName = "kuv immediate drawer";
  io.BackendFlags |= ImGuiBackendFlags_RendererHasVtxOffset;
  // The window owns the system cursor (the game may hide it).
  io.ConfigFlags |= ImGuiConfigFlags_NoMouseCursorChange;
  ImGui::StyleColorsDark();
  if (style_callback) style_callback(ImGui::GetStyle(), ui_style_);
  if (font_callback) font_callback(*io.Fonts);
  if (io.Fonts->Fonts.empty()) io.Fonts->AddFontDefault();
  unsigned char* pixels = nullptr;
  int width = 0;
  int height = 0;
  io.Fonts->GetTexDataAsRGBA32(&pixels, &width, &height);
  if (window_) {
    window_->AddInputListener(this, z_order);
    window_->AddListener(this);
  }
}

ImGuiDrawer::~ImGuiDrawer() {
  if (window_) {
    window_->RemoveInputListener(this);
    window_->RemoveListener(this);
  }
  // Owned dialogs unregister themselves as they go; the others are only detached.
  owned_dialogs_.clear();
  for (ImGuiDialog* dialog : dialogs_) dialog->drawer_ = nullptr;
  dialogs_.clear();
  font_texture_.reset();
  ImGui::DestroyContext(context_);
}

void ImGuiDrawer::SetImmediateDrawer(ImmediateDrawer* drawer) {
  if (drawer == immediate_drawer_) return;
  ContextScope scope(context_);
  ImGuiIO& io = ImGui::GetIO();
  io.Fonts->SetTexID(nullptr);
  font_texture_.reset();
  immediate_drawer_ = drawer;
  if (!immediate_drawer_) return;
  unsigned char* pixels = nullptr;
  int width = 0;
  int height = 0;
  io.Fonts->GetTexDataAsRGBA32(&pixels, &width, &height);
  font_texture_ =
      immediate_drawer_->CreateTexture(static_cast<std::uint32_t>(width), static_cast<std::uint32_t>(height),
                                       ImmediateTextureFilter::kLinear, false, pixels);
  io.Fonts->SetTexID(font_texture_.get());
}

void ImGuiDrawer::AddDialog(ImGuiDialog* dialog) {
  if (!dialog || HasDialog(dialog)) return;
  dialog->drawer_ = this;
  dialogs_.push_back(dialog);
}

void ImGuiDrawer::AddOwnedDialog(std::unique_ptr<ImGuiDialog> dialog) {
  if (!dialog) return;
  AddDialog(dialog.get());
  owned_dialogs_.push_back(std::move(dialog));
}

void ImGuiDrawer::RemoveDialog(ImGuiDialog* dialog) { std::erase(dialogs_, dialog); }

bool ImGuiDrawer::HasDialog(const ImGuiDialog* dialog) const {
  return std::find(dialogs_.begin(), dialogs_.end(), dialog) != dialogs_.end();
}

// Reached without making the context current: other threads read it too.
ImGuiIO& ImGuiDrawer::GetIO() { return context_->IO; }

void ImGuiDrawer::Draw(const AppUIDrawContext& context) {
  if (drawing_ || context.width() == 0 || context.height() == 0) return;
  ContextScope scope(context_);
  ImGuiIO& io = ImGui::GetIO();
  io.DisplaySize = ImVec2(static_cast<float>(context.width()), static_cast<float>(context.height()));
  io.DisplayFramebufferScale = ImVec2(1.0f, 1.0f);
  const auto now = std::chrono::steady_clock::now();
  float delta = kFirstFrameSeconds;
  if (last_frame_) delta = std::chrono::duration<float>(now - *last_frame_).count();
  last_frame_ = now;
  io.DeltaTime = delta > 0.0f ? delta : 1e-6f;
  if (mouse_position_pending_) {
    io.AddMousePosEvent(mouse_x_, mouse_y_);
    mouse_position_pending_ = false;
  }

  drawing_ = true;
  ImGui::NewFrame();
  try {
    const std::vector<ImGuiDialog*> snapshot = dialogs_;
    for (ImGuiDialog* dialog : snapshot) {
      if (HasDialog(dialog)) dialog->Draw();
    }
  } catch (...) {
    // Leave ImGui ready for the next frame: close what the dialog left open.
    ImGui::ErrorCheckEndFrameRecover(nullptr);
    ImGui::EndFrame();
    drawing_ = false;
    throw;
  }
  ImGui::Render();
  drawing_ = false;
  want_capture_mouse_ = io.WantCaptureMouse;
  want_capture_keyboard_ = io.WantCaptureKeyboard;
  RenderDrawData(context);
  DeleteClosedOwnedDialogs();
}

void ImGuiDrawer::RenderDrawData(const AppUIDrawContext& context) {
  const ImDrawData* data = ImGui::GetDrawData();
  if (!immediate_drawer_ || !data || data->TotalVtxCount == 0) return;
  AppUIDrawContext pass_context(context.presenter(), context.width(), context.height());
  immediate_drawer_->Begin(pass_context, data->DisplaySize.x, data->DisplaySize.y);
  try {
    std::vector<ImmediateVertex> vertices;
    for (const ImDrawList* list : data->CmdLists) {
      vertices.resize(static_cast<std::size_t>(list->VtxBuffer.Size));
      for (int i = 0; i < list->VtxBuffer.Size; ++i) {
        const ImDrawVert& source = list->VtxBuffer[i];
        vertices[i] = {source.pos.x - data->DisplayPos.x, source.pos.y - data->DisplayPos.y, source.uv.x, source.uv.y,
                       source.col};
      }
      ImmediateDrawBatch batch;
      batch.vertices = vertices.data();
      batch.vertex_count = list->VtxBuffer.Size;
      batch.indices = list->IdxBuffer.Data;
      batch.index_count = list->IdxBuffer.Size;
      immediate_drawer_->BeginBatch(batch);
      for (const ImDrawCmd& command : list->CmdBuffer) {
        if (command.UserCallback) {
          if (command.UserCallback != ImDrawCallback_ResetRenderState) command.UserCallback(list, &command);
          continue;
        }
        ImmediateDraw draw;
        draw.primitive_type = ImmediatePrimitiveType::kTriangles;
        draw.count = static_cast<std::int32_t>(command.ElemCount);
        draw.index_offset = static_cast<std::int32_t>(command.IdxOffset);
        draw.base_vertex = static_cast<std::int32_t>(command.VtxOffset);
        draw.texture = static_cast<ImmediateTexture*>(command.GetTexID());
        draw.scissor = true;
        draw.scissor_left = command.ClipRect.x - data->DisplayPos.x;
        draw.scissor_top = command.ClipRect.y - data->DisplayPos.y;
        draw.scissor_right = command.ClipRect.z - data->DisplayPos.x;
        draw.scissor_bottom = command.ClipRect.w - data->DisplayPos.y;
        immediate_drawer_->Draw(draw);
      }
      immediate_drawer_->EndBatch();
    }
  } catch (...) {
    immediate_drawer_->End();
    throw;
  }
  immediate_drawer_->End();
}

void ImGuiDrawer::DeleteClosedOwnedDialogs() {
  // Moved out first: a dialog's destructor may touch the drawer.
  std::vector<std::unique_ptr<ImGuiDialog>> closed;
  for (auto& dialog : owned_dialogs_) {
    if (!dialog->is_open()) closed.push_back(std::move(dialog));
  }
  std::erase(owned_dialogs_, nullptr);
  closed.clear();
}

void ImGuiDrawer::OnKey(const KeyEvent& e, bool down) {
  if (dialogs_.empty()) return;
  ContextScope scope(context_);
  ImGuiIO& io = ImGui::GetIO();
  const ImGuiKey key = VirtualKeyToImGuiKey(e.virtual_key);
  // While a text field takes the typing, a key that types reaches it as its
  // character. Its own presses would interleave key changes with the text,
  // and ImGui then takes one character a frame: at a low frame rate typing
  // would crawl. Releases still pass, so no key is left down.
  if (down && io.WantTextInput && !e.ctrl && !e.alt && TypesCharacter(key)) return;
  // A modifier's own event carries the state from before or after it,
  // depending on the platform: trust the key.
  io.AddKeyEvent(ImGuiMod_Ctrl, e.virtual_key == vk::kControl ? down : e.ctrl);
  io.AddKeyEvent(ImGuiMod_Shift, e.virtual_key == vk::kShift ? down : e.shift);
  io.AddKeyEvent(ImGuiMod_Alt, e.virtual_key == vk::kAlt ? down : e.alt);
  if (key != ImGuiKey_None) io.AddKeyEvent(key, down);
}

void ImGuiDrawer::OnKeyDown(KeyEvent& e) { OnKey(e, true); }

void ImGuiDrawer::OnKeyUp(KeyEvent& e) { OnKey(e, false); }

void ImGuiDrawer::OnKeyChar(KeyEvent& e) {
  if (dialogs_.empty() || e.virtual_key <= 0) return;
  ContextScope scope(context_);
  ImGui::GetIO().AddInputCharacter(static_cast<unsigned int>(e.virtual_key));
}

void ImGuiDrawer::OnMouseDown(MouseEvent& e) {
  OnMouseMove(e);
  const int button = ImGuiMouseButton(e.button);
  if (dialogs_.empty() || button < 0) return;
  ContextScope scope(context_);
  ImGui::GetIO().AddMouseButtonEvent(button, true);
}

void ImGuiDrawer::OnMouseMove(MouseEvent& e) {
  mouse_x_ = static_cast<float>(e.x);
  mouse_y_ = static_cast<float>(e.y);
  if (dialogs_.empty()) {
    mouse_position_pending_ = true;
    return;
  }
  ContextScope scope(context_);
  ImGui::GetIO().AddMousePosEvent(mouse_x_, mouse_y_);
}

void ImGuiDrawer::OnMouseUp(MouseEvent& e) {
  OnMouseMove(e);
  const int button = ImGuiMouseButton(e.button);
  if (dialogs_.empty() || button < 0) return;
  ContextScope scope(context_);
  ImGui::GetIO().AddMouseButtonEvent(button, false);
}

void ImGuiDrawer::OnMouseWheel(MouseEvent& e) {
  if (dialogs_.empty()) return;
  ContextScope scope(context_);
  // ImGui scrolls left for a positive horizontal value.
  ImGui::GetIO().AddMouseWheelEvent(-e.wheel_x, e.wheel_y);
}

void ImGuiDrawer::OnGotFocus(UIEvent& /*e*/) {
  ContextScope scope(context_);
  ImGui::GetIO().AddFocusEvent(true);
}

void ImGuiDrawer::OnLostFocus(UIEvent& /*e*/) {
  ContextScope scope(context_);
  // Also releases every key ImGui thinks is held.
  ImGui::GetIO().AddFocusEvent(false);
}

ImGuiDialog::ImGuiDialog(ImGuiDrawer* drawer) : drawer_(drawer) {
  if (drawer_) drawer_->AddDialog(this);
}

ImGuiDialog::~ImGuiDialog() {
  if (drawer_) drawer_->RemoveDialog(this);
}

void ImGuiDialog::Draw() {
  if (closed_) return;
  if (!shown_) {
    shown_ = true;
    OnShow();
    if (closed_) return;
  }
  OnDraw(GetIO());
}

void ImGuiDialog::Close() {
  if (closed_) return;
  closed_ = true;
  if (drawer_) drawer_->RemoveDialog(this);
  OnClose();
}

ImGuiIO& ImGuiDialog::GetIO() {
  if (drawer_) return drawer_->GetIO();
  return ImGui::GetIO();
}

}  // namespace kuv::ui
