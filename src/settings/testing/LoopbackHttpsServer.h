#pragma once
// An HTTPS server on 127.0.0.1 for the update tests, with a certificate authority it makes for
// itself (the client trusts only that authority's file). Each path answers with the status,
// headers and body the test sets; a held server reads requests and never answers. Also signs
// feeds with a key pair it makes, so tests can offer the client a feed it accepts.
#include "support/TempDir.h"

#include <openssl/types.h>

#include <atomic>
#include <cstdint>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace qf::test {

class LoopbackHttpsServer {
public:
  struct Answer {
    int status = 200;
    std::vector<std::pair<std::string, std::string>> headers;
    std::string body;
  };

  LoopbackHttpsServer();
  ~LoopbackHttpsServer();

  std::uint16_t port() const { return port_; }
  std::string url(const std::string& path) const;  // "https://127.0.0.1:<port><path>"
  std::string certificateAuthorityFile() const;
  void answer(const std::string& path, Answer answer);
  void holdResponses(bool hold) { hold_ = hold; }
  std::size_t requestCount() const { return requests_; }

  // The raw 32-byte public key that `signedFeed` signs for.
  std::string publicKey() const;
  // {"payload": …, "signature": …} for the offer's JSON.
  std::string signedFeed(const std::string& version, const std::string& build,
                         const std::string& downloadURL = "https://quillframe.example/download") const;

private:
  void acceptLoop();
  void serve(int client);

  TempDir dir_;
  int listener_ = -1;
  std::uint16_t port_ = 0;
  SSL_CTX* context_ = nullptr;
  EVP_PKEY* signingKey_ = nullptr;
  std::atomic<bool> stopping_{false};
  std::atomic<bool> hold_{false};
  std::atomic<std::size_t> requests_{0};
  std::mutex mutex_;
  std::map<std::string, Answer> answers_;
  std::vector<std::thread> connections_;
  std::thread acceptor_;
};

}  // namespace qf::test
