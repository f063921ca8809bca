/*
 * Computes SHA-256 through OpenSSL's digest interface. Memory and file input share the same path:
 * makeContext() starts a digest, the caller feeds it bytes, and finish() reads out the 32 bytes.
 * The file version feeds it in chunks, which gives the same digest as one single call.
 */
#include "platform/system/Sha256.h"

#include <openssl/evp.h>

#include <cerrno>
#include <fcntl.h>
#include <memory>
#include <unistd.h>

namespace qf {

namespace {
using DigestContext = std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)>;
// The smart pointer frees the context on every way out. A failed start of the digest is reported
// as std::bad_alloc too.
DigestContext makeContext() {
  DigestContext context(EVP_MD_CTX_new(), &EVP_MD_CTX_free);
  if (!context || EVP_DigestInit_ex(context.get(), EVP_sha256(), nullptr) != 1) throw std::bad_alloc();
  return context;
}
Sha256Digest finish(EVP_MD_CTX* context) {
  Sha256Digest digest{};
  unsigned length = 0;
  EVP_DigestFinal_ex(context, digest.data(), &length);
  return digest;
}
}  // namespace

Sha256Digest sha256(std::string_view bytes) {
  auto context = makeContext();
  EVP_DigestUpdate(context.get(), bytes.data(), bytes.size());
  return finish(context.get());
}

std::expected<Sha256Digest, FileError> sha256OfFile(const std::filesystem::path& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return std::unexpected(FileError::fromErrno(errno, path, "open"));
  auto context = makeContext();
  char buffer[1 << 16];
  for (;;) {
    const ssize_t count = ::read(fd, buffer, sizeof buffer);
    if (count < 0) {
      // A signal interrupted the read before any data came; the same read is tried again.
      if (errno == EINTR) continue;
      // Saved first, since close() may overwrite errno.
      const int error = errno;
      ::close(fd);
      return std::unexpected(FileError::fromErrno(error, path, "read"));
    }
    if (count == 0) break;
    EVP_DigestUpdate(context.get(), buffer, static_cast<std::size_t>(count));
  }
  ::close(fd);
  return finish(context.get());
}

std::string toHex(const Sha256Digest& digest) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string text;
  text.reserve(64);
  for (auto byte : digest) {
    // High half first: 0xAF gives 10 and 15, so "af". Small bytes keep their leading zero, as 0x0A
    // gives "0a".
    text += kDigits[byte >> 4];
    text += kDigits[byte & 0xF];
  }
  return text;
}

}  // namespace qf
