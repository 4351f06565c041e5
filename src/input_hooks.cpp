/*
 * Defines the program's settings as global option variables, each with a default, a category, a
 * help text and sometimes a limit on its values. Other code reads them through accessors such as
 * FLAGS_qel_rumble_storage_(). The controller hooks do so on each pad call instead of keeping a
 * copy, so a changed dead zone, remap or rumble setting acts from the next call. The key bindings
 * form a category of their own, and the mouse buttons name actions instead of keys.
 */
#include "app_options.h"

// The application's options, registered in this order during static
// initialisation and unregistered in the reverse order at exit.

KUV_DEFINE_string(qel_game_path, "", "QELVANE", "Folder containing the extracted game disc (default.xex)");
// A closed set of words. The chord and remap options further down have no such list, because their
// text follows a grammar that their own parsers check.
KUV_DEFINE_string(qel_display_mode, "windowed", "QELVANE", "Display mode: windowed or borderless",
                  .allowed({"windowed", "borderless"}));
// The range has to include 0, since that is the value for no cap.
KUV_DEFINE_int32(qel_fps_cap, 0, "QELVANE", "Frame rate cap (0 = off)", .range(0, 480));
KUV_DEFINE_bool(qel_show_settings, false, "QELVANE", "Open the settings screen at startup");
// A second variable with its own value, not another name for the same storage: setting it does not
// by itself change qel_show_settings.
KUV_DEFINE_bool(settings, false, "QELVANE", "Alias of qel_show_settings (--settings)");
KUV_DEFINE_bool(qel_setup_done, false, "QELVANE", "First-run setup completed");
KUV_DEFINE_string(qel_aspect, "native", "QELVANE",
                  "Aspect handling (native_display_layout): native fills the window (Hor+ when wider than 16:9, "
                  "Vert+ when narrower), ultrawide fills it with pure Hor+ (narrower windows lose the sides), "
                  "letterbox renders 16:9 with bars, stretch renders 16:9 stretched to the window. The render "
                  "size follows at startup",
                  .allowed({"native", "ultrawide", "letterbox", "stretch"}));
KUV_DEFINE_string(qel_hud_safe_area, "16:9", "QELVANE",
                  "HUD, menus and text when the frame is not 16:9: 16:9 keeps them in the centred 16:9 area at "
                  "their own shape (pillarbox/letterbox; flat-colour fades still cover the frame); full spreads "
                  "the 1280x720 canvas over the whole frame, stretched, which keeps 2D markers placed from 3D "
                  "positions on target. Identical on a 16:9 frame. Applies live",
                  .allowed({"16:9", "full"}));
KUV_DEFINE_bool(qel_show_fps, false, "QELVANE", "Show the frame-rate overlay");
KUV_DEFINE_bool(qel_frametime_log, false, "QELVANE", "Log frame-time statistics (min/avg/max/1% low) every 5 s");
KUV_DEFINE_bool(qel_native_memory_log, false, "QELVANE",
                "Log process memory (private bytes, working set, handles) and the simulation tick count every 5 s "
                "beside the FPS line, for soak runs (tools/soak-report)");
// Gates the log lines of the pad hook and of the guest call wrappers. The wrapped guest routines
// run either way, and calls made while it is off use up none of a wrapper's limited log lines.
KUV_DEFINE_bool(qel_trace_input, false, "QELVANE", "Log verbose guest input and XAM diagnostics");
// When false, the vibration hook zeroes the guest's motor record and still calls the guest
// routine, so the game gets its usual result code.
KUV_DEFINE_bool(qel_rumble, true, "QELVANE", "Enable controller vibration");
KUV_DEFINE_int32(qel_frame_pacer_spin_us, 250, "QELVANE",
                 "Minimum busy-wait margin of the frame limiter in microseconds; the margin adapts above it to "
                 "the timer's observed oversleep",
                 .range(0, 2000));
KUV_DEFINE_bool(qel_menu_pause, true, "QELVANE", "Pause the game while the F1 settings menu is open");
KUV_DEFINE_bool(qel_menu_mute_audio, true, "QELVANE", "Silence the game while the F1 settings menu is open");
KUV_DEFINE_bool(qel_menu_pause_audio_engine, false, "QELVANE",
                "Also suspend the audio engine while the F1 menu pauses the game, so music resumes where it "
                "stopped (experimental)");
// A chord needs two different buttons. ParsePadChord turns "back+start" into 0x0020 | 0x0010 =
// 0x0030; "off" is not a button name, so it gives 0, which means no chord.
KUV_DEFINE_string(qel_menu_pad_chord, "back+start", "QELVANE",
                  "Controller buttons that open the settings menu, joined by '+' (a b x y start back lb rb ls rs "
                  "up down left right), or off");
// The upper limit of 90 matches the 0.9 clamp in the pad filters. Travel beyond the zone is
// stretched to the full range: with 10, a stick pushed to 55% reads (0.55 - 0.10) / 0.90 = 50%.
KUV_DEFINE_int32(qel_pad_left_deadzone, 0, "QELVANE",
                 "Left stick inner dead zone in percent of full travel (0 = the game's own only); rescaled",
                 .range(0, 90));
KUV_DEFINE_int32(qel_pad_right_deadzone, 0, "QELVANE",
                 "Right stick inner dead zone in percent of full travel (0 = the game's own only); rescaled",
                 .range(0, 90));
// Applies to both triggers. With 50 the cut lies at 127.5 of 255, so a reading of 127 becomes 0
// and 200 becomes 72.5 * 255 / 127.5 = 145.
KUV_DEFINE_int32(qel_pad_trigger_threshold, 0, "QELVANE",
                 "Trigger travel in percent that reads as released (0 = off); rescaled", .range(0, 90));
// The target is what the game sees and the source is what the player presses: "a=b" makes B act as
// A, and B still acts as B too until "b" gets another source. Items that cannot be parsed are
// skipped one by one, and the rest still apply.
KUV_DEFINE_string(qel_pad_remap_p1, "", "QELVANE",
                  "Player 1 controller remap: comma-separated target=source (a b x y lb rb lt rt ls rs back start "
                  "up down left right, none; targets also reload), swap_sticks, invert_lx/ly/rx/ry. Empty = default");
// Players 3 and 4 have no such option; their reads get the dead zones but no remap.
KUV_DEFINE_string(qel_pad_remap_p2, "", "QELVANE", "Player 2 controller remap, same grammar as qel_pad_remap_p1");
KUV_DEFINE_double(qel_menu_scale, 1.0, "QELVANE",
                  "Size of the settings menu and overlay relative to the window height", .range(0.5, 2.0));
KUV_DEFINE_int32(qel_perf_overlay_detail, 1, "QELVANE",
                 "Performance overlay (F2): 0 frame rate, 1 adds a frame-time graph, 2 adds CPU and GPU time",
                 .range(0, 2));
KUV_DEFINE_bool(qel_frame_pacer_before_present, true, "QELVANE",
                "With the frame-rate unlock active and VSync off, pace capped frames before the guest present "
                "(steady present cadence) rather than after it (up to one period less latency, present times "
                "follow each frame's work)");

// Key bindings: the help text is the label of the row in kKeyBindings.
KUV_DEFINE_string(kbm_move_forward, "W", "QELVANE/Keys", "Move forward");
KUV_DEFINE_string(kbm_move_back, "S", "QELVANE/Keys", "Move back");
KUV_DEFINE_string(kbm_strafe_left, "A", "QELVANE/Keys", "Strafe left");
KUV_DEFINE_string(kbm_strafe_right, "D", "QELVANE/Keys", "Strafe right");
KUV_DEFINE_string(kbm_fire, "X", "QELVANE/Keys", "Fire");
KUV_DEFINE_string(kbm_zoom, "Z", "QELVANE/Keys", "Weapon zoom");
KUV_DEFINE_string(kbm_jump, "Space", "QELVANE/Keys", "Jump / roll, menu confirm");
KUV_DEFINE_string(kbm_next_weapon, "Q", "QELVANE/Keys", "Next weapon");
KUV_DEFINE_string(kbm_vehicle, "E", "QELVANE/Keys", "Enter vehicle (pad Y)");
KUV_DEFINE_string(kbm_pad_x, "R", "QELVANE/Keys", "Pad X");
KUV_DEFINE_string(kbm_cancel, "Backspace", "QELVANE/Keys", "Menu cancel (pad B)");
KUV_DEFINE_string(kbm_lstick_press, "F", "QELVANE/Keys", "Left stick press");
KUV_DEFINE_string(kbm_rstick_press, "C", "QELVANE/Keys", "Right stick press");
KUV_DEFINE_string(kbm_menu_up, "Up", "QELVANE/Keys", "Menu up");
KUV_DEFINE_string(kbm_menu_down, "Down", "QELVANE/Keys", "Menu down");
KUV_DEFINE_string(kbm_menu_left, "Left", "QELVANE/Keys", "Menu left");
KUV_DEFINE_string(kbm_menu_right, "Right", "QELVANE/Keys", "Menu right");
KUV_DEFINE_string(kbm_start, "Return", "QELVANE/Keys", "Start (title screen, pause)");
KUV_DEFINE_string(kbm_back, "Tab", "QELVANE/Keys", "Back (retire)");
KUV_DEFINE_string(kbm_reload, "G", "QELVANE/Keys", "Reload (manual reload, not in original game)");

// The mouse defaults are the kbm_ option names without their prefix, not key names.
KUV_DEFINE_string(qel_mouse_left, "fire", "QELVANE", "Action for the left mouse button");
KUV_DEFINE_string(qel_mouse_right, "zoom", "QELVANE", "Action for the right mouse button");
KUV_DEFINE_string(qel_mouse_middle, "next_weapon", "QELVANE", "Action for the middle mouse button");
