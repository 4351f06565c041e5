#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <vector>

#include "kuv/ui/windowed_app_context.h"

union SDL_Event;

namespace kuv::ui {

// The UI loop on SDL3's event queue. Other threads wake it with a user
// event; windows receive the other events through their handlers.
class SDLWindowedAppContext final : public WindowedAppContext {
 public:
  SDLWindowedAppContext() = default;
  ~SDLWindowedAppContext() override;

  bool Initialize() override;
  int RunMainMessageLoop() override;
  void QuitFromUIThread() override;

  // Handles every event already queued (and the UI queue's wake-ups)
  // without waiting; for tests and loops that draw between events.
  void PumpEvents();

  using EventHandler = std::function<void(const SDL_Event&)>;
  // UI thread only.
  std::uint64_t AddEventHandler(EventHandler handler);
  void RemoveEventHandler(std::uint64_t id);

 protected:
  void NotifyUILoopOfPendingFunctions() override;

 private:
  void Dispatch(const SDL_Event& event);

  struct Handler {
    std::uint64_t id;
    EventHandler handler;
  };

  bool initialized_ = false;
  std::uint32_t wake_event_ = 0;
  std::atomic<bool> quit_requested_{false};
  std::vector<Handler> handlers_;
  std::uint64_t next_handler_id_ = 1;
};

}  // namespace kuv::ui
