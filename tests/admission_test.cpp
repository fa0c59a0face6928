#include "admission.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "test_support.h"

namespace cresk {
namespace {

using testing_support::ScopedEnv;

// Every file the gate lets start now, in order.
std::vector<size_t> admitAll(AdmissionGate& gate) {
  std::vector<size_t> started;
  while (std::optional<size_t> k = gate.admit()) started.push_back(*k);
  return started;
}

TEST(AdmissionGate, StartsEveryFileInOrderUpToTheLimit) {
  AdmissionGate all(4);
  EXPECT_EQ(admitAll(all), (std::vector<size_t>{0, 1, 2, 3}));
  EXPECT_FALSE(all.done());
  for (int i = 0; i < 4; ++i) all.finished();
  EXPECT_TRUE(all.done());

  // A limit is never probed past, however many files finish.
  AdmissionGate two(5, 2);
  EXPECT_EQ(admitAll(two), (std::vector<size_t>{0, 1}));
  two.finished();
  EXPECT_EQ(admitAll(two), (std::vector<size_t>{2}));
  two.finished();
  two.finished();
  EXPECT_EQ(admitAll(two), (std::vector<size_t>{3, 4}));
  EXPECT_EQ(two.running(), 2);
}

TEST(AdmissionGate, ClosedStartsNoMoreAndIsDoneWhenTheRunningAre) {
  AdmissionGate gate(5, 2);
  EXPECT_EQ(admitAll(gate), (std::vector<size_t>{0, 1}));
  ASSERT_TRUE(gate.exhausted(1));  // back at the front of the queue
  EXPECT_EQ(gate.close(), (std::vector<size_t>{1, 2, 3, 4}));
  EXPECT_EQ(admitAll(gate), std::vector<size_t>{});
  EXPECT_FALSE(gate.done());
  gate.finished();
  EXPECT_TRUE(gate.done());
  EXPECT_EQ(gate.close(), std::vector<size_t>{});
}

TEST(AdmissionGate, AFileAloneGivesUpUnlessAnotherFinishedSinceItStarted) {
  AdmissionGate alone(1);
  ASSERT_EQ(alone.admit(), 0u);
  EXPECT_FALSE(alone.exhausted(0));  // nothing could ever make room
  EXPECT_EQ(alone.running(), 1);     // still counted until reported finished
  alone.finished();
  EXPECT_TRUE(alone.done());

  // The other file finished during the try: its room is worth a second one.
  AdmissionGate pair(2);
  EXPECT_EQ(admitAll(pair), (std::vector<size_t>{0, 1}));
  pair.finished();
  EXPECT_TRUE(pair.exhausted(1));
  EXPECT_EQ(admitAll(pair), (std::vector<size_t>{1}));
  EXPECT_FALSE(pair.exhausted(1));

  // Both turned away at once: the last to be reported may have been turned
  // away by the share the first held, given back since, so it waits too;
  // then each runs alone.
  AdmissionGate both(2);
  EXPECT_EQ(admitAll(both), (std::vector<size_t>{0, 1}));
  EXPECT_TRUE(both.exhausted(0));
  EXPECT_TRUE(both.exhausted(1));
  EXPECT_EQ(admitAll(both), (std::vector<size_t>{1}));
  EXPECT_FALSE(both.exhausted(1));
}

TEST(AdmissionGate, AnExhaustedFileWaitsAtTheFrontForTheNextFinish) {
  AdmissionGate gate(6, 3);
  EXPECT_EQ(admitAll(gate), (std::vector<size_t>{0, 1, 2}));
  // File 2 is turned away while 0 and 1 run: room for those two only.
  EXPECT_TRUE(gate.exhausted(2));
  EXPECT_EQ(admitAll(gate), std::vector<size_t>{});
  gate.finished();
  // One finish makes room for the one gone and one more: file 2 first.
  EXPECT_EQ(admitAll(gate), (std::vector<size_t>{2, 3}));
}

TEST(AdmissionGate, OneFinishAdmitsAsManyWaitingFilesAsThereIsRoomFor) {
  AdmissionGate gate(10);
  EXPECT_EQ(admitAll(gate).size(), 10u);
  // Files 5 to 9 turned away, one after another: room for the five still
  // running.
  for (size_t k = 9; k >= 5; --k) EXPECT_TRUE(gate.exhausted(k));
  EXPECT_EQ(gate.running(), 5);
  EXPECT_EQ(admitAll(gate), std::vector<size_t>{});
  // One finish leaves four running and probes for one more than five.
  gate.finished();
  EXPECT_EQ(admitAll(gate), (std::vector<size_t>{5, 6}));
}

TEST(AdmissionGate, FilesThatAreAlwaysTurnedAwayStillAllEnd) {
  // Every try fails; each file must end, retried after some other file
  // made room or given up when none could.
  AdmissionGate gate(32);
  int gaveUp = 0;
  for (int round = 0; round < 1000 && !gate.done(); ++round) {
    for (size_t k : admitAll(gate)) {
      if (!gate.exhausted(k)) {
        gate.finished();
        ++gaveUp;
      }
    }
  }
  EXPECT_TRUE(gate.done());
  EXPECT_EQ(gaveUp, 32);
}

TEST(Jobs, ReadFromTheEnvironment) {
  struct Case {
    const char* Value;
    bool Ok;
    int64_t Jobs;
  };
  const Case cases[] = {
      {nullptr, true, INT64_MAX}, {"", true, INT64_MAX}, {"1", true, 1},
      {"08", true, 8},            {"99999999999999999999999", true, INT64_MAX},
      {"0", false, 0},            {"-2", false, 0},     {"+2", false, 0},
      {" 2", false, 0},           {"2 ", false, 0},     {"2x", false, 0},
      {"x", false, 0},
  };
  for (const Case& c : cases) {
    ScopedEnv env("CRESK_JOBS", c.Value);
    int64_t jobs = 0;
    std::string err;
    const std::string shown = c.Value == nullptr ? "(unset)" : c.Value;
    ASSERT_EQ(jobsFromEnvironment(&jobs, &err), c.Ok) << shown;
    if (c.Ok) {
      EXPECT_EQ(jobs, c.Jobs) << shown;
    } else {
      EXPECT_EQ(err, "invalid CRESK_JOBS \"" + shown + "\": want a number of files above 0");
    }
  }
}

}  // namespace
}  // namespace cresk
