#pragma once

namespace kuv::system {

// What the runtime owns as its audio system; kuv::audio::AudioSystem is the
// implementation, reached by casting.
class IAudioSystem {
 public:
  virtual ~IAudioSystem() = default;
};

}  // namespace kuv::system
