/*
 * Runs work on detached threads and checks that it leaves the calling thread, and that what it
 * throws ends up in the log and in the failure count. The count belongs to the whole process and
 * is never reset, so the tests compare it with a value taken beforehand.
 */
#include "platform/system/DetachedThread.h"

#include "platform/system/Json.h"
#include "platform/system/Log.h"

#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <future>
#include <stdexcept>
#include <thread>

using namespace qf;

namespace {

// Flushes first, so that lines already logged are in the files when they are read. Lines that do
// not parse as JSON or have no message are skipped.
std::string logMessages() {
  LogSystem::flush();
  std::string all;
  for (const auto& file : LogSystem::logFiles()) {
    std::ifstream in(file);
    for (std::string line; std::getline(in, line);)
      if (auto json = parseJson(line); json && json->contains("message")) all += (*json)["message"].get<std::string>() + "\n";
  }
  return all;
}

// Waits for the failure count to reach `count`; the bound only keeps a broken helper from hanging the run.
bool failuresReach(std::size_t count) {
  const auto giveUp = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (detachedThreadFailureCount() < count && std::chrono::steady_clock::now() < giveUp)
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  return detachedThreadFailureCount() >= count;
}

TEST(DetachedThread, RunsTheWorkOnAThreadOfItsOwn) {
  std::promise<std::thread::id> ran;
  auto where = ran.get_future();
  const std::size_t failuresBefore = detachedThreadFailureCount();
  startDetachedThread("test.plain", [&ran] { ran.set_value(std::this_thread::get_id()); });
  // `get` blocks until the work has stored its thread id, so no sleep is needed.
  EXPECT_NE(where.get(), std::this_thread::get_id());
  EXPECT_EQ(detachedThreadFailureCount(), failuresBefore);
}

TEST(DetachedThread, WhatTheWorkThrowsIsLoggedAndCountedAndTheProcessGoesOn) {
  const std::size_t before = detachedThreadFailureCount();
  startDetachedThread("test.thrower", [] { throw std::runtime_error("disk vanished"); });
  ASSERT_TRUE(failuresReach(before + 1));
  // An int is not a std::exception, so this one takes the catch-all branch and is logged as
  // "unknown exception".
  startDetachedThread("test.odd-thrower", [] { throw 42; });
  ASSERT_TRUE(failuresReach(before + 2));

  // A failure is counted only after its line is logged, so having seen both counts is enough to
  // expect both lines.
  const std::string log = logMessages();
  EXPECT_NE(log.find(R"([DETACHED_THREAD] task threw thread=test.thrower error="disk vanished")"), std::string::npos) << log;
  EXPECT_NE(log.find(R"([DETACHED_THREAD] task threw thread=test.odd-thrower error="unknown exception")"), std::string::npos)
      << log;

  // Still alive, and further threads still run.
  std::promise<void> later;
  startDetachedThread("test.after", [&later] { later.set_value(); });
  later.get_future().get();
  EXPECT_EQ(detachedThreadFailureCount(), before + 2);
}

}  // namespace
