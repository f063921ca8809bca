#pragma once
// Fetches the update feed over HTTPS with libcurl on a worker thread and checks it: TLS verified,
// https only, redirects followed only within https on the same host and port, at most 1 MiB, at
// most 30 seconds. The verified offer or the error comes back on the owner's thread. One fetch
// at a time; a fetch asked for while one runs is answered with the running one's result.
// Destroying the client abandons a running fetch within about a second.
#include "settings/UpdateFeed.h"

#include <QObject>

#include <atomic>
#include <chrono>
#include <expected>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace qf {

class UpdateFeedClient : public QObject {
  Q_OBJECT
public:
  using Result = std::expected<UpdateOffer, UpdateFeedError>;

  struct Options {
    std::string url;                         // empty: this build has no feed
    std::string publicKey = UpdateFeed::builtInPublicKey();
    std::string certificateAuthorityFile;    // empty: the system's authorities
    std::size_t maximumBytes = 1024 * 1024;
    std::chrono::milliseconds timeout{30'000};
    int maximumRedirects = 3;
  };

  explicit UpdateFeedClient(Options options, QObject* parent = nullptr);
  ~UpdateFeedClient() override;

  bool hasFeed() const { return !options_.url.empty(); }
  bool isFetching() const { return worker_.joinable() && !finished_->load(); }
  // `done` runs on this object's thread.
  void fetch(std::function<void(const Result&)> done);

  // Fetches and verifies on the calling thread (the worker's body).
  static Result fetchNow(const Options& options, const std::atomic<bool>& cancelled);

private:
  void deliver(const Result& result);

  Options options_;
  std::vector<std::function<void(const Result&)>> waiting_;
  std::shared_ptr<std::atomic<bool>> cancelled_ = std::make_shared<std::atomic<bool>>(false);
  std::shared_ptr<std::atomic<bool>> finished_ = std::make_shared<std::atomic<bool>>(true);
  std::thread worker_;
};

}  // namespace qf
