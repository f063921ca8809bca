/*
 * Runs a tiny HTTP server on background threads: an acceptor thread gives every accepted
 * connection a thread of its own, which reads one request, records it and answers. The recorded
 * requests, the status and the hold flag are shared under mutex_. changed_ signals a new request,
 * a changed hold and shutdown alike, so its waiters test their own condition. Sockets are polled
 * in 50 ms steps, so idle threads still notice stopping_.
 */
#include "telemetry/testing/LoopbackHttpServer.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <stdexcept>
#include <sys/socket.h>
#include <unistd.h>

namespace qf::test {

Json LoopbackHttpServer::Request::json() const {
  auto parsed = parseJson(body);
  return parsed ? *parsed : Json();
}

LoopbackHttpServer::LoopbackHttpServer() {
  listener_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (listener_ < 0) throw std::runtime_error("socket failed");
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  address.sin_port = 0;  // a free port
  if (::bind(listener_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 || ::listen(listener_, 64) != 0)
    throw std::runtime_error("bind/listen failed");
  socklen_t length = sizeof address;
  ::getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &length);
  port_ = ntohs(address.sin_port);
  acceptor_ = std::thread([this] { acceptLoop(); });
}

LoopbackHttpServer::~LoopbackHttpServer() {
  {
    std::lock_guard lock(mutex_);
    // Set under the mutex: otherwise a connection thread could test the flag, miss the
    // notification and sleep on with its held answer.
    stopping_ = true;
  }
  changed_.notify_all();
  // The acceptor goes first because it alone appends to connections_; once it has ended, the
  // vector can be walked without a lock.
  if (acceptor_.joinable()) acceptor_.join();
  for (auto& connection : connections_)
    if (connection.joinable()) connection.join();
  ::close(listener_);
}

std::string LoopbackHttpServer::url(const std::string& path) const {
  return "http://127.0.0.1:" + std::to_string(port_) + path;
}

void LoopbackHttpServer::setStatus(int status) {
  std::lock_guard lock(mutex_);
  status_ = status;
}

void LoopbackHttpServer::holdResponses(bool hold) {
  std::lock_guard lock(mutex_);
  hold_ = hold;
  changed_.notify_all();
}

std::vector<LoopbackHttpServer::Request> LoopbackHttpServer::requests() const {
  std::lock_guard lock(mutex_);
  return requests_;
}

// The count covers the server's whole life, since requests_ is never emptied; requests that came
// before the call satisfy it at once.
bool LoopbackHttpServer::waitForRequests(std::size_t count, std::chrono::milliseconds timeout) const {
  std::unique_lock lock(mutex_);
  return changed_.wait_for(lock, timeout, [&] { return requests_.size() >= count; });
}

void LoopbackHttpServer::acceptLoop() {
  while (!stopping_) {
    pollfd entry{listener_, POLLIN, 0};
    if (::poll(&entry, 1, 50) <= 0) continue;
    int client = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
    if (client < 0) continue;
    connections_.emplace_back([this, client] { serve(client); });
  }
}

void LoopbackHttpServer::serve(int client) {
  std::string data;
  char buffer[16384];
  std::size_t headerEnd = std::string::npos;
  std::size_t contentLength = 0;
  Request request;
  while (!stopping_) {
    pollfd entry{client, POLLIN, 0};
    if (::poll(&entry, 1, 50) <= 0) continue;
    ssize_t received = ::recv(client, buffer, sizeof buffer, 0);
    if (received <= 0) break;
    data.append(buffer, static_cast<std::size_t>(received));
    if (headerEnd == std::string::npos) {
      headerEnd = data.find("\r\n\r\n");
      if (headerEnd == std::string::npos) continue;
      std::size_t lineEnd = data.find("\r\n");
      std::string requestLine = data.substr(0, lineEnd);
      auto firstSpace = requestLine.find(' ');
      auto secondSpace = requestLine.find(' ', firstSpace + 1);
      request.method = requestLine.substr(0, firstSpace);
      // For "POST /a HTTP/1.1" the spaces are at 4 and 7, so the path is the 7 - 4 - 1 = 2
      // characters from 5: "/a".
      request.path = requestLine.substr(firstSpace + 1, secondSpace - firstSpace - 1);
      std::size_t position = lineEnd + 2;
      while (position < headerEnd) {
        std::size_t end = data.find("\r\n", position);
        std::string line = data.substr(position, end - position);
        auto colon = line.find(':');
        if (colon != std::string::npos) {
          std::string name = line.substr(0, colon);
          for (char& c : name) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
          std::string value = line.substr(colon + 1);
          value.erase(0, value.find_first_not_of(' '));
          request.headers[name] = value;
        }
        position = end + 2;
      }
      if (auto found = request.headers.find("content-length"); found != request.headers.end())
        contentLength = std::stoul(found->second);
    }
    // With the blank line at 100 and a Content-Length of 20, the request is whole at 124 bytes;
    // without that header it ends at the blank line.
    if (data.size() >= headerEnd + 4 + contentLength) break;
  }
  if (headerEnd == std::string::npos || stopping_) {
    ::close(client);
    return;
  }
  request.body = data.substr(headerEnd + 4, contentLength);
  int status = 200;
  {
    std::unique_lock lock(mutex_);
    requests_.push_back(std::move(request));
    changed_.notify_all();
    // Recording comes before this wait, so a test can see a request whose answer is still held.
    // The status is read afterwards, so an answer carries the one in force at its release.
    changed_.wait(lock, [&] { return !hold_ || stopping_; });
    status = status_;
  }
  // The stated length is that of the body {}. MSG_NOSIGNAL keeps a client that has already hung up
  // from ending the process with SIGPIPE.
  std::string response = "HTTP/1.1 " + std::to_string(status) + " Status\r\nContent-Length: 2\r\nConnection: close\r\n\r\n{}";
  ::send(client, response.data(), response.size(), MSG_NOSIGNAL);
  ::close(client);
}

}  // namespace qf::test
