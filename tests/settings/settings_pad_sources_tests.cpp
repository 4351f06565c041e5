/*
 * Checks the places where pad data crosses into other libraries: pad state fed to Dear ImGui as
 * key events, the XInput library loaded from the Windows system folder, and SDL gamepads read into
 * PadState. The ImGui tests run without a window, and the SDL test attaches a virtual joystick
 * instead of needing hardware. Tests that depend on the machine skip themselves when SDL gamepads
 * or the system's XInput library are unavailable. Loader search path, SDL subsystem and rumble
 * counter are process-wide, so the tests that change them also put them back or reset them.
 */
#include "settings/settings_pad_sources.h"

#include <gtest/gtest.h>
#include <imgui.h>
#include <imgui_internal.h>
#include <windows.h>

#include <cwctype>
#include <string>

#include <SDL3/SDL.h>

#include "settings/controller_rumble.h"

namespace qel {
namespace {

// A headless ImGui context; each Frame() applies the queued input events.
class SettingsPadFeedTest : public testing::Test {
 protected:
  void SetUp() override {
    context_ = ImGui::CreateContext();
    ImGuiIO& io = ImGui::GetIO();
    // Without a file name ImGui neither reads nor writes its window settings on disk.
    io.IniFilename = nullptr;
    io.DisplaySize = ImVec2(800.0f, 600.0f);
    unsigned char* pixels = nullptr;
    int width = 0;
    int height = 0;
    // NewFrame requires a built font atlas, and asking for the pixels builds it; the pixels
    // themselves are not used.
    io.Fonts->GetTexDataAsAlpha8(&pixels, &width, &height);
  }
  void TearDown() override { ImGui::DestroyContext(context_); }
  void Frame() {
    ImGui::NewFrame();
    ImGui::EndFrame();
  }

  ImGuiContext* context_ = nullptr;
};

TEST_F(SettingsPadFeedTest, ButtonsAndTheLeftStickBecomeGamepadKeys) {
  ImGuiIO& io = ImGui::GetIO();
  PadState state;
  state.left_x = 32767;                              // full right
  state.left_y = static_cast<std::int16_t>(-9174);   // 28 % down: nothing
  state.right_trigger = 255;
  state.left_trigger = 71;                           // 27.8 %: nothing
  state.right_x = -32768;                            // not passed on
  // The buttons come from the mask argument and not from the state, whose buttons field is still 0
  // here. That lets a caller pass a mask with ignored buttons removed. The stick share is -9174 /
  // 32767 = 0.27998, just inside the dead band of 0.28. Of the three bits, 0x1000 and 0x0200 put
  // their keys down, while 0x4000 is expected to leave FaceLeft up.
  FeedPadToImGui(io, true, 0x1000 | 0x4000 | 0x0200, state);
  Frame();
  EXPECT_TRUE(io.BackendFlags & ImGuiBackendFlags_HasGamepad);
  struct Key {
    ImGuiKey key;
    bool down;
  };
  const Key keys[] = {
      {ImGuiKey_GamepadFaceDown, true},      {ImGuiKey_GamepadFaceLeft, false},  {ImGuiKey_GamepadR1, true},
      {ImGuiKey_GamepadFaceRight, false},    {ImGuiKey_GamepadLStickRight, true}, {ImGuiKey_GamepadLStickLeft, false},
      {ImGuiKey_GamepadLStickDown, false},   {ImGuiKey_GamepadR2, true},         {ImGuiKey_GamepadL2, false},
      {ImGuiKey_GamepadRStickLeft, false},
  };
  for (const Key& k : keys) EXPECT_EQ(ImGui::IsKeyDown(k.key), k.down) << ImGui::GetKeyName(k.key);
  EXPECT_FLOAT_EQ(ImGui::GetKeyData(ImGuiKey_GamepadLStickRight)->AnalogValue, 1.0f);
  EXPECT_FLOAT_EQ(ImGui::GetKeyData(ImGuiKey_GamepadLStickDown)->AnalogValue, 0.0f);

  // No pad: the flag goes and every key is let go.
  FeedPadToImGui(io, false, 0, PadState{});
  Frame();
  EXPECT_FALSE(io.BackendFlags & ImGuiBackendFlags_HasGamepad);
  for (const Key& k : keys) EXPECT_FALSE(ImGui::IsKeyDown(k.key)) << ImGui::GetKeyName(k.key);
}

// Windows paths ignore case, and two calls may spell the same folder differently, so paths are
// compared in lower case.
std::wstring Lower(std::wstring text) {
  for (wchar_t& c : text) c = static_cast<wchar_t>(std::towlower(c));
  return text;
}

TEST(SettingsXInputModuleTest, XInputComesFromTheSystemFolderOnly) {
  wchar_t folder[MAX_PATH];
  // The returned length leaves out the terminating null, so it can be used directly as the
  // string's length.
  const UINT length = GetSystemDirectoryW(folder, MAX_PATH);
  ASSERT_GT(length, 0u);
  const std::filesystem::path path = SystemLibraryPath(L"xinput1_4.dll");
  EXPECT_TRUE(path.is_absolute());
  EXPECT_EQ(Lower(path.parent_path().wstring()), Lower(std::wstring(folder, length)));
  EXPECT_EQ(path.filename().wstring(), L"xinput1_4.dll");

  const XInputModule& module = ProgramXInputModule();
  if (module.module == nullptr) GTEST_SKIP() << "this system has no xinput1_4.dll in its system folder";
  wchar_t loaded[MAX_PATH];
  // Asks Windows which file the handle really belongs to, rather than relying on the path that was
  // requested.
  const DWORD loaded_length = GetModuleFileNameW(static_cast<HMODULE>(module.module), loaded, MAX_PATH);
  ASSERT_GT(loaded_length, 0u);
  EXPECT_EQ(Lower(std::filesystem::path(std::wstring(loaded, loaded_length)).parent_path().wstring()),
            Lower(std::wstring(folder, length)));
  EXPECT_NE(module.get_state, nullptr);
  // The same record every time.
  EXPECT_EQ(&ProgramXInputModule(), &module);
}

TEST(SettingsXInputModuleTest, ADecoyInTheLibrarySearchPathIsNotLoaded) {
  // A library without XInput's entry points under XInput's name, in a
  // folder the loader searches before the system folder.
  const std::filesystem::path folder = std::filesystem::temp_directory_path() / "qel_xinput_decoy";
  std::filesystem::create_directories(folder);
  const std::filesystem::path decoy = folder / "xinput1_4.dll";
  std::error_code error;
  // The decoy is built beside the tests.
  wchar_t self[MAX_PATH];
  const DWORD self_length = GetModuleFileNameW(nullptr, self, MAX_PATH);
  ASSERT_GT(self_length, 0u);
  const std::filesystem::path built = std::filesystem::path(std::wstring(self, self_length)).parent_path() / QEL_XINPUT_DECOY;
  std::filesystem::copy_file(built, decoy, std::filesystem::copy_options::overwrite_existing, error);
  ASSERT_FALSE(error) << error.message();
  // Puts the folder ahead of the system folder in the library search that a bare file name goes
  // through.
  ASSERT_TRUE(SetDllDirectoryW(folder.c_str()));
  HMODULE bare = LoadLibraryW(L"xinput1_4.dll");
  // The bare load is the control: unless it picks up the decoy, recognised by its marker export, a
  // correct result from LoadSystemLibrary would prove nothing, and the test is skipped.
  const bool bare_takes_decoy = bare != nullptr && GetProcAddress(bare, "QelDecoyMarker") != nullptr;
  if (bare != nullptr) FreeLibrary(bare);
  HMODULE ours = static_cast<HMODULE>(LoadSystemLibrary(L"xinput1_4.dll"));
  // Restored before the skip and the assertions below, since each of them can leave the test early
  // and the setting affects the whole process.
  SetDllDirectoryW(nullptr);
  if (!bare_takes_decoy) {
    if (ours != nullptr) FreeLibrary(ours);
    GTEST_SKIP() << "this system's loader takes its own xinput1_4.dll even by bare name";
  }
  ASSERT_NE(ours, nullptr);
  EXPECT_EQ(GetProcAddress(ours, "QelDecoyMarker"), nullptr);
  EXPECT_NE(GetProcAddress(ours, "XInputGetState"), nullptr);
  FreeLibrary(ours);
}

TEST(SettingsXInputModuleTest, WithoutAnyBackEndThereAreNoPadsAndNothingToStop) {
  // The tests start no SDL subsystem and ask for no XInput.
  ASSERT_EQ(SDL_WasInit(SDL_INIT_GAMEPAD), 0u);
  EXPECT_EQ(ActiveInputBackend(), PadBackend::kNone);
  // Starts with a leftover entry to show that a refresh empties the list even when no back end can
  // fill it.
  std::vector<SettingsPad> pads = {{"stale", {}}};
  RefreshSettingsPads(pads);
  EXPECT_TRUE(pads.empty());
  StopControllerRumble();
}

// Counts the calls that set both motors to zero. It is a global because the SDL callback is a
// plain function and its user data is not used here.
int rumble_stops = 0;
bool SDLCALL CountRumble(void*, Uint16 low, Uint16 high) {
  if (low == 0 && high == 0) ++rumble_stops;
  return true;
}

TEST(SettingsSdlPadsTest, AnOpenGamepadIsReadInTheDialogsLayoutAndItsRumbleStopped) {
  if (!SDL_InitSubSystem(SDL_INIT_GAMEPAD)) GTEST_SKIP() << "no SDL gamepads: " << SDL_GetError();
  SDL_VirtualJoystickDesc desc;
  SDL_INIT_INTERFACE(&desc);
  desc.type = SDL_JOYSTICK_TYPE_GAMEPAD;
  // Declaring every gamepad axis and button makes the joystick's indices equal to SDL's gamepad
  // enum values, which the calls below rely on.
  desc.naxes = SDL_GAMEPAD_AXIS_COUNT;
  desc.nbuttons = SDL_GAMEPAD_BUTTON_COUNT;
  desc.name = "QELVANE test pad";
  desc.Rumble = &CountRumble;
  const SDL_JoystickID id = SDL_AttachVirtualJoystick(&desc);
  ASSERT_NE(id, 0u) << SDL_GetError();
  EXPECT_EQ(ActiveInputBackend(), PadBackend::kSdl);

  // Nothing opened it yet: the dialog does not list it.
  std::vector<SettingsPad> pads;
  RefreshSettingsPads(pads);
  EXPECT_TRUE(pads.empty());

  SDL_Gamepad* gamepad = SDL_OpenGamepad(id);
  ASSERT_NE(gamepad, nullptr) << SDL_GetError();
  SDL_Joystick* joystick = SDL_GetGamepadJoystick(gamepad);
  // SDL holds values set on a virtual joystick until its next joystick update. The test runs no
  // update itself, so RefreshSettingsPads has to bring one about before it reads.
  SDL_SetJoystickVirtualButton(joystick, SDL_GAMEPAD_BUTTON_SOUTH, true);
  SDL_SetJoystickVirtualButton(joystick, SDL_GAMEPAD_BUTTON_DPAD_LEFT, true);
  SDL_SetJoystickVirtualAxis(joystick, SDL_GAMEPAD_AXIS_LEFTX, 1234);
  SDL_SetJoystickVirtualAxis(joystick, SDL_GAMEPAD_AXIS_LEFTY, -32768);
  SDL_SetJoystickVirtualAxis(joystick, SDL_GAMEPAD_AXIS_RIGHTY, 100);
  // A virtual trigger axis covers the full signed range: -32768 is released and becomes 0, and
  // 32767 is fully pulled and becomes 255. Raw 0 would be a half-pulled trigger, so the released
  // one is set explicitly.
  SDL_SetJoystickVirtualAxis(joystick, SDL_GAMEPAD_AXIS_LEFT_TRIGGER, 32767);
  SDL_SetJoystickVirtualAxis(joystick, SDL_GAMEPAD_AXIS_RIGHT_TRIGGER, -32768);
  RefreshSettingsPads(pads);
  ASSERT_EQ(pads.size(), 1u);
  EXPECT_EQ(pads[0].name, "QELVANE test pad");
  EXPECT_EQ(pads[0].state.buttons, 0x1000 | 0x0004);
  EXPECT_EQ(pads[0].state.left_x, 1234);
  // Up is positive; the one value without a negation takes the largest.
  EXPECT_EQ(pads[0].state.left_y, 32767);
  EXPECT_EQ(pads[0].state.right_y, -100);
  EXPECT_EQ(pads[0].state.left_trigger, 255);
  EXPECT_EQ(pads[0].state.right_trigger, 0);

  // Clears the counter so that just the stops from here on count. The start command has non-zero
  // strengths and does not raise it.
  rumble_stops = 0;
  SDL_RumbleGamepad(gamepad, 0x4000, 0x4000, 1000);
  StopControllerRumble();
  EXPECT_GE(rumble_stops, 1);

  // The pad is closed before its device goes away and the subsystem stops last. Leaving SDL
  // running would break the test that requires no gamepad subsystem, whichever order they run in.
  SDL_CloseGamepad(gamepad);
  SDL_DetachVirtualJoystick(id);
  SDL_QuitSubSystem(SDL_INIT_GAMEPAD);
}

}  // namespace
}  // namespace qel
