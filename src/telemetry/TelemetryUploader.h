#pragma once
// The sending half of both telemetry clients: a bounded queue of items and one worker thread that
// posts them in batches over HTTPS with libcurl. Callers only queue (a short lock, no I/O); the
// worker encodes items when it sends them, so the privacy hooks run off the caller's thread. When
// the queue is full the oldest item is dropped and counted. A failed send is not retried here: the
// items' completions learn the outcome (crash records stay on disk for the next launch).
#include "platform/system/Json.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <expected>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace qf {

class TelemetryUploader {
public:
  struct Item {
    // Runs on the worker when the item is sent; nothing means the item is skipped.
    std::function<std::optional<Json>()> encode;
    // Told whether the item reached the server (2xx); runs on the worker. Optional.
    std::function<void(bool sent)> completion;
  };

  struct Settings {
    std::string label;  // log and thread name
    std::string url;
    std::string key;  // sent as "Authorization: Bearer <key>" when not empty
    std::size_t capacity = 1000;
    std::size_t batchSize = 20;
    // A partial batch waits this long for more items; zero sends as soon as an item is queued.
    std::chrono::milliseconds flushInterval{30'000};
    // One item posts the item itself; a batch posts what `wrapBatch` makes of the list.
    std::function<Json(Json items)> wrapBatch;
    std::chrono::milliseconds connectTimeout{10'000};
    std::chrono::milliseconds requestTimeout{30'000};
  };

  // Production sends only over https; plain http is accepted for a loopback host (127.0.0.1, ::1,
  // localhost), whose traffic never leaves the machine. The reason when `url` is refused.
  static std::optional<std::string> refusalReason(const std::string& url);

  // Starts the worker; fails with the refusal reason for a URL that may not be used.
  static std::expected<std::unique_ptr<TelemetryUploader>, std::string> make(Settings settings);
  ~TelemetryUploader();
  TelemetryUploader(const TelemetryUploader&) = delete;
  TelemetryUploader& operator=(const TelemetryUploader&) = delete;

  // Any thread; never blocks on the network.
  void enqueue(Item item);
  // Asks for everything queued to be sent now and waits until the queue is empty and no request is
  // in flight, at most `timeout`. Any thread but the worker.
  bool flush(std::chrono::milliseconds timeout);
  std::size_t pendingCount() const;
  // Items dropped because the queue was full or their request failed.
  std::size_t droppedCount() const;

private:
  explicit TelemetryUploader(Settings settings);
  void run();
  bool post(const std::string& body, std::string& error);

  Settings settings_;
  mutable std::mutex mutex_;
  std::condition_variable wake_;
  std::condition_variable idle_;
  std::deque<Item> queue_;
  bool stopping_ = false;
  std::atomic<bool> stopRequested_{false};  // read by curl's progress callback
  bool flushRequested_ = false;
  bool inFlight_ = false;
  std::size_t dropped_ = 0;
  bool reportedOverflow_ = false;
  std::thread worker_;
};

}  // namespace qf
