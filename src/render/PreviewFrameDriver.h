#pragma once
// Drives the live preview from the display's refresh. A pacing thread stands in for the display
// link: it wakes at absolute deadlines one refresh period apart (the period of the screen's
// `QScreen::refreshRate`) and turns each wake into a `PreviewDisplayTick`. Between that thread and
// the main thread stands the tick bridge: it keeps only the newest undelivered tick, keeps at most
// one delivery queued on the main thread, drops ticks of a run that has ended, and tells the pacing
// recorder what it did with each. Every start opens a new run generation that the ticks carry.
//
//   PreviewFrameDriver driver;
//   driver.setTickHandler([&](const PreviewDisplayTick& tick) { area.handleTick(tick); });   // main thread
//   driver.setTargetScreen(window->screen());
//   driver.start();
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <thread>

#include "render/PreviewDisplayTick.h"
#include "render/PreviewPacingDiagnostics.h"

class QObject;
class QScreen;

namespace qf {

class PreviewDisplayLinkTickBridge : public std::enable_shared_from_this<PreviewDisplayLinkTickBridge> {
public:
  using RecordDisposition = std::function<void(const PreviewDisplayTick&, PreviewPacingTickDisposition)>;
  using RecordAcceptedInvalidation = std::function<void(std::uint64_t generation)>;
  using Deliver = std::function<void(const PreviewDisplayTick&)>;
  // Runs a task later on the main thread.
  using PostToMain = std::function<void(std::function<void()>)>;

  PreviewDisplayLinkTickBridge(RecordDisposition recordDisposition, RecordAcceptedInvalidation recordAcceptedInvalidation, Deliver deliver,
                               PostToMain postToMain);

  void activate(std::uint64_t generation);
  void invalidate(std::uint64_t generation);
  // Any thread: coalesced into at most one pending main-thread delivery.
  void enqueue(PreviewDisplayTick tick);
  // Main thread: delivered at once, never coalesced.
  void deliverNow(PreviewDisplayTick tick);

private:
  void scheduleDelivery();
  void drain();

  const RecordDisposition recordDisposition_;
  const RecordAcceptedInvalidation recordAcceptedInvalidation_;
  const Deliver deliver_;
  const PostToMain postToMain_;
  std::mutex mutex_;
  std::optional<std::uint64_t> activeGeneration_;
  std::uint64_t nextSequence_ = 0;
  std::optional<PreviewDisplayTick> latestTick_;
  bool deliveryScheduled_ = false;
};

class PreviewFrameDriver {
public:
  // The refresh rate used when the screen reports none.
  static constexpr double kDefaultRefreshHz = 60.0;

  PreviewFrameDriver();
  ~PreviewFrameDriver();
  PreviewFrameDriver(const PreviewFrameDriver&) = delete;
  PreviewFrameDriver& operator=(const PreviewFrameDriver&) = delete;

  // Main thread. True when ticking runs (also when it already ran).
  bool start();
  void stop();
  bool isRunning() const { return isRunning_; }
  std::uint64_t runGeneration() const { return runGeneration_; }
  PreviewPacingDiagnostics& pacingDiagnostics() { return *pacingDiagnostics_; }
  std::shared_ptr<PreviewPacingDiagnostics> sharedPacingDiagnostics() const { return pacingDiagnostics_; }

  // Ticks arrive here on the main thread, in delivery order.
  void setTickHandler(std::function<void(const PreviewDisplayTick&)> handler) { tickHandler_ = std::move(handler); }
  // Follows the screen's refresh rate (logged once per change); none: the default rate.
  void setTargetScreen(QScreen* screen);
  // Paces to an explicit rate (a screen without a reported rate, tests, benchmarks).
  void setRefreshRate(double hz);
  double refreshRate() const { return refreshHz_.load(); }

  PreviewDisplayLinkTickBridge& tickBridge() { return *tickBridge_; }

private:
  void deliver(const PreviewDisplayTick& tick);
  void pacingLoop(std::uint64_t generation);

  std::shared_ptr<PreviewPacingDiagnostics> pacingDiagnostics_;
  std::unique_ptr<QObject> mainContext_;
  std::shared_ptr<bool> alive_;
  std::shared_ptr<PreviewDisplayLinkTickBridge> tickBridge_;
  std::function<void(const PreviewDisplayTick&)> tickHandler_;
  bool isRunning_ = false;
  std::uint64_t runGeneration_ = 0;
  std::optional<std::uint32_t> targetDisplayID_;
  std::atomic<double> refreshHz_{kDefaultRefreshHz};
  std::set<std::string> loggedFailures_;

  std::mutex threadMutex_;
  std::condition_variable threadWake_;
  bool stopThread_ = false;
  std::thread thread_;
};

}  // namespace qf
