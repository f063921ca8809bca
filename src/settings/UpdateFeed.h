#pragma once
// The update feed: what a newer release offers and the proof that we published it. The body is a
// JSON object {"payload": base64, "signature": base64}; the signature is Ed25519 over the payload's
// bytes, checked against our public key before anything in the payload is read. The payload is
// {"version": "0.2.0", "build": "57", "critical": false, "downloadURL": "https://…"}.
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

namespace qf {

// Why a feed was refused or could not be fetched, as domain and code: the feed's own domain for
// a body that is not a signed feed of ours, the network's for everything on the way.
struct UpdateFeedError {
  static constexpr std::string_view kFeedDomain = "QFUpdateFeed";
  static constexpr std::string_view kNetworkDomain = "QFUpdateNetwork";
  // Codes of the feed's domain, in the updater's ranges (1000s: the feed itself).
  static constexpr std::int64_t kNoFeedConfigured = 1003;
  static constexpr std::int64_t kFeedUnreadable = 1000;
  static constexpr std::int64_t kSignatureInvalid = 1002;
  static constexpr std::int64_t kNoUpdateFound = 1001;  // not a failure

  std::string domain;
  std::int64_t code = 0;
  std::string message;
  std::optional<long> httpStatus;
  std::optional<std::size_t> responseBytes;
};

struct UpdateOffer {
  std::string version;  // "0.2.0"
  std::string build;    // "57"
  bool critical = false;
  std::string downloadURL;
  bool operator==(const UpdateOffer&) const = default;
};

struct UpdateFeed {
  // `publicKey` is the raw 32-byte Ed25519 key.
  static std::expected<UpdateOffer, UpdateFeedError> verify(std::string_view body, std::string_view publicKey);
  // The built-in key the published feed is signed with (32 raw bytes).
  static std::string builtInPublicKey();
  // Numeric comparison of dotted versions ("0.10.0" > "0.9.1"); a missing part counts as 0.
  static bool isNewer(std::string_view candidate, std::string_view current);
  // A download link may only leave for an https address.
  static bool isAcceptableDownloadURL(std::string_view url);
};

}  // namespace qf
