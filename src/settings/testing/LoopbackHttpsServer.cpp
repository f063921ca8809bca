#include "settings/testing/LoopbackHttpsServer.h"

#include "platform/system/Json.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/ssl.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <csignal>
#include <cstdlib>
#include <stdexcept>

namespace qf::test {

namespace {

// Runs through the shell, so the openssl command line tool must be installed. Its output is
// discarded; a failure shows only as the exception with the command.
void run(const std::string& command) {
  if (std::system((command + " >/dev/null 2>&1").c_str()) != 0) throw std::runtime_error("failed: " + command);
}

// Four characters for every three bytes or part of them, plus one for the NUL that EVP_EncodeBlock
// writes. A 64-byte signature needs 88 + 1; the returned length leaves out the NUL, and the resize
// drops it.
std::string base64(const std::string& bytes) {
  std::string out(4 * ((bytes.size() + 2) / 3) + 1, '\0');
  const int written = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data()),
                                      reinterpret_cast<const unsigned char*>(bytes.data()), static_cast<int>(bytes.size()));
  out.resize(static_cast<std::size_t>(written));
  return out;
}

}  // namespace

LoopbackHttpsServer::LoopbackHttpsServer() {
  // A client that gave up leaves a closed socket; writing to it must not end the test.
  ::signal(SIGPIPE, SIG_IGN);
  // A certificate authority of the test's own and a server certificate for 127.0.0.1 it signs.
  const std::string d = dir_.path().string();
  // -nodes leaves the key unencrypted, so openssl doesn't stop to ask for a passphrase.
  run("openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes -days 2 -subj '/CN=Quillframe Test CA' "
      "-keyout " + d + "/ca.key -out " + d + "/ca.pem");
  run("openssl req -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes -subj '/CN=127.0.0.1' -keyout " + d +
      "/server.key -out " + d + "/server.csr");
  // Clients match an IP address against subjectAltName, so the common name alone would not do for
  // 127.0.0.1.
  run("printf 'subjectAltName=IP:127.0.0.1\\n' > " + d + "/ext.cnf");
  run("openssl x509 -req -in " + d + "/server.csr -CA " + d + "/ca.pem -CAkey " + d + "/ca.key -CAcreateserial -days 2 "
      "-extfile " + d + "/ext.cnf -out " + d + "/server.pem");

  context_ = SSL_CTX_new(TLS_server_method());
  // The certificate is loaded before the key, so OpenSSL also rejects a key that doesn't belong to
  // it.
  if (!context_ || SSL_CTX_use_certificate_chain_file(context_, (d + "/server.pem").c_str()) != 1 ||
      SSL_CTX_use_PrivateKey_file(context_, (d + "/server.key").c_str(), SSL_FILETYPE_PEM) != 1)
    throw std::runtime_error("TLS context failed");

  // The Ed25519 key for feeds has nothing to do with the TLS certificates and exists only in
  // memory.
  EVP_PKEY_CTX* keyContext = EVP_PKEY_CTX_new_id(EVP_PKEY_ED25519, nullptr);
  EVP_PKEY_keygen_init(keyContext);
  EVP_PKEY_keygen(keyContext, &signingKey_);
  EVP_PKEY_CTX_free(keyContext);

  listener_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  // The port stays 0, which lets the system choose a free one; getsockname() reads it back below
  // for url().
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (listener_ < 0 || ::bind(listener_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
      ::listen(listener_, 16) != 0)
    throw std::runtime_error("listen failed");
  socklen_t length = sizeof address;
  ::getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &length);
  port_ = ntohs(address.sin_port);
  // Started last, because the thread uses the listener and the TLS context at once.
  acceptor_ = std::thread([this] { acceptLoop(); });
}

// The order matters: the acceptor is joined first so that no connection is added while the list is
// walked, and the socket and TLS context are released only when no thread uses them.
LoopbackHttpsServer::~LoopbackHttpsServer() {
  stopping_ = true;
  if (acceptor_.joinable()) acceptor_.join();
  for (auto& connection : connections_)
    if (connection.joinable()) connection.join();
  ::close(listener_);
  SSL_CTX_free(context_);
  EVP_PKEY_free(signingKey_);
}

std::string LoopbackHttpsServer::url(const std::string& path) const {
  return "https://127.0.0.1:" + std::to_string(port_) + path;
}

std::string LoopbackHttpsServer::certificateAuthorityFile() const { return (dir_.path() / "ca.pem").string(); }

// Can be called while the server runs; a second answer for the same path replaces the first.
void LoopbackHttpsServer::answer(const std::string& path, Answer answer) {
  std::lock_guard lock(mutex_);
  answers_[path] = std::move(answer);
}

// The raw 32 bytes of the Ed25519 key, not PEM or base64.
std::string LoopbackHttpsServer::publicKey() const {
  std::string key(32, '\0');
  std::size_t size = key.size();
  EVP_PKEY_get_raw_public_key(signingKey_, reinterpret_cast<unsigned char*>(key.data()), &size);
  return key;
}

// The signature covers the exact bytes of the payload text, which travel as base64. A reader has
// to verify the decoded bytes, not JSON it has written out again.
std::string LoopbackHttpsServer::signedFeed(const std::string& version, const std::string& build,
                                            const std::string& downloadURL) const {
  const std::string payload =
      Json{{"version", version}, {"build", build}, {"critical", false}, {"downloadURL", downloadURL}}.dump();
  std::string signature(64, '\0');
  std::size_t size = signature.size();
  EVP_MD_CTX* context = EVP_MD_CTX_new();
  // No digest is named because Ed25519 does its own hashing; it also needs the one-shot
  // EVP_DigestSign.
  EVP_DigestSignInit(context, nullptr, nullptr, nullptr, signingKey_);
  EVP_DigestSign(context, reinterpret_cast<unsigned char*>(signature.data()), &size,
                 reinterpret_cast<const unsigned char*>(payload.data()), payload.size());
  EVP_MD_CTX_free(context);
  return Json{{"payload", base64(payload)}, {"signature", base64(signature)}}.dump();
}

void LoopbackHttpsServer::acceptLoop() {
  while (!stopping_) {
    pollfd entry{listener_, POLLIN, 0};
    // Waits at most 50 ms at a time, so the loop notices the stop flag; a bare accept would block
    // until a client came.
    if (::poll(&entry, 1, 50) <= 0) continue;
    const int client = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
    if (client >= 0) connections_.emplace_back([this, client] { serve(client); });
  }
}

void LoopbackHttpsServer::serve(int client) {
  SSL* ssl = SSL_new(context_);
  SSL_set_fd(ssl, client);
  std::string request;
  if (SSL_accept(ssl) == 1) {
    char chunk[4096];
    // Reads up to the blank line that ends the headers; a request body is not waited for.
    while (request.find("\r\n\r\n") == std::string::npos && !stopping_) {
      pollfd entry{client, POLLIN, 0};
      // Bytes that OpenSSL has already decrypted don't show up in poll(), so they are checked
      // first.
      if (SSL_pending(ssl) == 0 && ::poll(&entry, 1, 50) <= 0) continue;
      const int read = SSL_read(ssl, chunk, sizeof chunk);
      if (read <= 0) break;
      request.append(chunk, static_cast<std::size_t>(read));
    }
  }
  // A failed handshake or an incomplete request skips to the cleanup and is not counted.
  if (request.find("\r\n\r\n") != std::string::npos) {
    // Counted before the hold, so a request that is kept waiting counts too.
    ++requests_;
    // A held server keeps the connection open and silent until the test ends.
    while (hold_ && !stopping_) ::usleep(20'000);
    // Takes what lies between the first two spaces: "GET /feed.json HTTP/1.1" has them at 3 and
    // 14, giving "/feed.json". The method is ignored, and a query string would be part of the path
    // looked up.
    const auto start = request.find(' ') + 1;
    const std::string path = request.substr(start, request.find(' ', start) - start);
    Answer answer{404, {}, "not found"};
    {
      std::lock_guard lock(mutex_);
      // Copied under the lock, so answer() can replace the entry while this response is being
      // sent.
      if (auto found = answers_.find(path); found != answers_.end()) answer = found->second;
    }
    std::string response = "HTTP/1.1 " + std::to_string(answer.status) + " Test\r\nConnection: close\r\nContent-Length: " +
                           std::to_string(answer.body.size()) + "\r\n";
    for (const auto& [name, value] : answer.headers) response += name + ": " + value + "\r\n";
    response += "\r\n" + answer.body;
    if (!stopping_) SSL_write(ssl, response.data(), static_cast<int>(response.size()));
    SSL_shutdown(ssl);
  }
  SSL_free(ssl);
  ::close(client);
}

}  // namespace qf::test
