/*
 * Drives the pauser against a fake audio system that counts pauses and resumes. Requests are
 * carried out by a worker, so the tests call WaitIdle before they read the fake's counts.
 */
#include "menu/audio_engine_pauser.h"

#include <gtest/gtest.h>

#include "menu/fake_audio_system.h"

namespace qel {
namespace {

TEST(AudioEnginePauser, CarriesOutRequestsInOrderAndDropsRepeats) {
  FakeAudioSystem audio;
  AudioEnginePauser pauser;
  EXPECT_FALSE(pauser.LastRequestWasPause());

  pauser.Request(&audio, false);  // already running: dropped
  pauser.Request(&audio, true);
  pauser.Request(&audio, true);
  pauser.Request(&audio, false);
  pauser.Request(&audio, true);
  pauser.WaitIdle();

  // Of the five requests, the first resume and the second of the two equal pauses are dropped.
  // Pause, resume, pause remain: three queued, two pauses, one resume.
  EXPECT_EQ(pauser.RequestsQueued(), 3u);
  EXPECT_TRUE(pauser.LastRequestWasPause());
  EXPECT_EQ(audio.pauses.load(), 2);
  EXPECT_EQ(audio.resumes.load(), 1);
  EXPECT_TRUE(audio.IsPaused());
}

TEST(AudioEnginePauser, IgnoresAMissingAudioSystem) {
  AudioEnginePauser pauser;
  pauser.Request(nullptr, true);
  pauser.WaitIdle();
  EXPECT_FALSE(pauser.LastRequestWasPause());
  EXPECT_EQ(pauser.RequestsQueued(), 0u);
}

TEST(AudioEnginePauser, StopsItsWorkerWhenDestroyed) {
  FakeAudioSystem audio;
  {
    AudioEnginePauser pauser;
    pauser.Request(&audio, true);
    pauser.WaitIdle();
  }
  // The worker is joined: nothing runs after the pauser went.
  EXPECT_EQ(audio.pauses.load(), 1);
}

}  // namespace
}  // namespace qel
