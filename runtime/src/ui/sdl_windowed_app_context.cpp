/*
 * Runs the SDL event loop for the UI and hands events to the registered handlers. A user event
 * type registered in Initialize is the wake signal: pushing it makes a waiting loop run the
 * pending functions or notice a quit request.
 */
#include "kuv/ui/sdl_windowed_app_context.h"

#include <SDL3/SDL.h>
#include <spdlog/spdlog.h>

#include "kuv/logging.h"

namespace kuv::ui {

SDLWindowedAppContext::~SDLWindowedAppContext() {
  if (initialized_) SDL_Quit();
}

bool SDLWindowedAppContext::Initialize() {
  SDL_SetAppMetadata("QELVANE", nullptr, "qelvane");
  if (!SDL_Init(SDL_INIT_VIDEO | SDL_INIT_EVENTS)) {
    GetLogger("core")->error("SDL could not be initialised: {}", SDL_GetError());
    return false;
  }
  // Set before the event type is registered, so that a failure there still leads to SDL_Quit in
  // the destructor.
  initialized_ = true;
  wake_event_ = SDL_RegisterEvents(1);
  if (wake_event_ == 0) {
    GetLogger("core")->error("SDL has no user event left for the UI queue");
    return false;
  }
  return true;
}

int SDLWindowedAppContext::RunMainMessageLoop() {
  // Functions queued before wake_event_ was registered pushed no event, so they are run before the
  // first wait.
  ExecutePendingFunctionsFromUIThread(false);
  SDL_Event event;
  while (!quit_requested_.load()) {
    if (SDL_WaitEvent(&event)) Dispatch(event);
  }
  return 0;
}

void SDLWindowedAppContext::PumpEvents() {
  SDL_Event event;
  while (SDL_PollEvent(&event)) Dispatch(event);
}

void SDLWindowedAppContext::Dispatch(const SDL_Event& event) {
  if (event.type == wake_event_) {
    ExecutePendingFunctionsFromUIThread(false);
    return;
  }
  // A handler may remove itself; iterate over a copy.
  const auto handlers = handlers_;
  for (const Handler& entry : handlers) entry.handler(event);
}

void SDLWindowedAppContext::QuitFromUIThread() {
  // The flag is set before the push: the loop tests it again once the wake event has been
  // dispatched.
  quit_requested_ = true;
  NotifyUILoopOfPendingFunctions();
}

std::uint64_t SDLWindowedAppContext::AddEventHandler(EventHandler handler) {
  const std::uint64_t id = next_handler_id_++;
  handlers_.push_back({id, std::move(handler)});
  return id;
}

void SDLWindowedAppContext::RemoveEventHandler(std::uint64_t id) {
  std::erase_if(handlers_, [id](const Handler& entry) { return entry.id == id; });
}

void SDLWindowedAppContext::NotifyUILoopOfPendingFunctions() {
  if (wake_event_ == 0) return;
  SDL_Event event{};
  event.type = wake_event_;
  SDL_PushEvent(&event);
}

}  // namespace kuv::ui
