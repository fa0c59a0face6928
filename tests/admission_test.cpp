#include "admission.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

namespace cresk {
namespace {

TEST(AdmissionGate, AFileAloneGivesUpAtOnceUnlessAnotherFinishedMeanwhile) {
  AdmissionGate gate;
  uint64_t seen = gate.enter();
  EXPECT_FALSE(gate.retryLater(&seen));  // nothing else could make room
  EXPECT_FALSE(gate.waitForFinish());    // and nothing is running now

  // Another file finished during the try: its room is worth a second try.
  uint64_t first = gate.enter();
  uint64_t second = gate.enter();
  (void)second;
  gate.finish();
  EXPECT_TRUE(gate.retryLater(&first));
  EXPECT_FALSE(gate.retryLater(&first));
}

TEST(AdmissionGate, AnExhaustedFileWaitsForTheNextFinishAndNewFilesWaitBehindIt) {
  AdmissionGate gate;
  uint64_t holder = gate.enter();
  (void)holder;
  std::atomic<int> stage{0};
  std::thread exhausted([&] {
    uint64_t seen = gate.enter();
    stage = 1;
    EXPECT_TRUE(gate.retryLater(&seen));  // returns only once `holder` is done
    stage = 2;
    gate.finish();
  });
  while (stage.load() == 0) std::this_thread::yield();
  // The room is now what was running at the failure: one file, the holder.
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  EXPECT_EQ(stage.load(), 1);
  gate.finish();
  exhausted.join();
  EXPECT_EQ(stage.load(), 2);
  // Each finish makes room for one more than before.
  uint64_t a = gate.enter();
  uint64_t b = gate.enter();
  (void)a;
  (void)b;
  gate.finish();
  gate.finish();
  EXPECT_FALSE(gate.waitForFinish());
}

TEST(AdmissionGate, ManyExhaustedFilesAllEndWithoutADeadlock) {
  // Every try fails; the files must still all end, each either retrying
  // after some other file made room or giving up when none could.
  AdmissionGate gate;
  std::atomic<int> gaveUp{0};
  std::vector<std::thread> files;
  for (int i = 0; i < 32; ++i) {
    files.emplace_back([&] {
      uint64_t seen = gate.enter();
      while (gate.retryLater(&seen)) {
      }
      ++gaveUp;
    });
  }
  for (std::thread& t : files) t.join();
  EXPECT_EQ(gaveUp.load(), 32);
}

}  // namespace
}  // namespace cresk
