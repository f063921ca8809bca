#pragma once
// A small HTTP/1.1 server on 127.0.0.1 for the telemetry tests: it accepts POSTs on a free port,
// records each request and answers with the status the test chooses. A test can hold every answer
// (a server that does not respond) and release it later.
#include "platform/system/Json.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace qf::test {

class LoopbackHttpServer {
public:
  struct Request {
    std::string method;
    std::string path;
    std::map<std::string, std::string> headers;  // names lower-cased
    std::string body;
    Json json() const;  // the body as JSON (null when it is not)
  };

  LoopbackHttpServer();
  ~LoopbackHttpServer();

  std::uint16_t port() const { return port_; }
  std::string url(const std::string& path = "/") const;

  // The status of the following answers (200 by default).
  void setStatus(int status);
  // While held, requests are read and recorded but not answered.
  void holdResponses(bool hold);

  std::vector<Request> requests() const;
  // Waits until at least `count` requests arrived; false after `timeout`.
  bool waitForRequests(std::size_t count, std::chrono::milliseconds timeout = std::chrono::seconds(10)) const;

private:
  void acceptLoop();
  void serve(int client);

  int listener_ = -1;
  std::uint16_t port_ = 0;
  std::atomic<bool> stopping_{false};
  mutable std::mutex mutex_;
  mutable std::condition_variable changed_;
  std::vector<Request> requests_;
  int status_ = 200;
  bool hold_ = false;
  std::vector<std::thread> connections_;
  std::thread acceptor_;
};

}  // namespace qf::test
