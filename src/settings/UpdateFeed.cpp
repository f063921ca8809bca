/*
 * Checks a signed update feed and ranks version numbers. verify unwraps the body in a fixed order:
 * outer JSON, base64, signature, then the inner JSON, whose fields must pass versionParts and
 * isAcceptableDownloadURL before an offer is handed out. Refusals are returned as values built by
 * feedError. isNewer reads versions with the same versionParts, so a version that verify accepts
 * is one that isNewer can rank.
 */
#include "settings/UpdateFeed.h"

#include "platform/system/Json.h"

#include <openssl/evp.h>

#include <memory>
#include <vector>

#ifndef QF_UPDATE_PUBLIC_KEY
#define QF_UPDATE_PUBLIC_KEY ""
#endif

namespace qf {

namespace {

std::optional<std::string> decodeBase64(std::string_view text) {
  if (text.empty() || text.size() % 4 != 0) return std::nullopt;
  // Four characters of base64 give three bytes. "QQ==" makes room for 3, the decoder reports 3,
  // and the two padding characters bring the size down to 1.
  std::string out(text.size() / 4 * 3, '\0');
  const int written = EVP_DecodeBlock(reinterpret_cast<unsigned char*>(out.data()),
                                      reinterpret_cast<const unsigned char*>(text.data()), static_cast<int>(text.size()));
  if (written < 0) return std::nullopt;
  std::size_t size = static_cast<std::size_t>(written);
  // EVP_DecodeBlock counts the padding as zero bytes.
  if (text.ends_with("==")) size -= 2;
  else if (text.ends_with("=")) size -= 1;
  out.resize(size);
  return out;
}

bool signatureMatches(std::string_view payload, std::string_view signature, std::string_view publicKey) {
  // The lengths are fixed for Ed25519, so a wrong size is refused before OpenSSL sees the bytes.
  if (publicKey.size() != 32 || signature.size() != 64) return false;
  std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)> key(
      EVP_PKEY_new_raw_public_key(EVP_PKEY_ED25519, nullptr, reinterpret_cast<const unsigned char*>(publicKey.data()),
                                  publicKey.size()),
      &EVP_PKEY_free);
  if (!key) return false;
  std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> context(EVP_MD_CTX_new(), &EVP_MD_CTX_free);
  // Ed25519 does its own hashing, so the digest argument must stay null, and the check is made in
  // one call over the whole payload.
  if (!context || EVP_DigestVerifyInit(context.get(), nullptr, nullptr, nullptr, key.get()) != 1) return false;
  return EVP_DigestVerify(context.get(), reinterpret_cast<const unsigned char*>(signature.data()), signature.size(),
                          reinterpret_cast<const unsigned char*>(payload.data()), payload.size()) == 1;
}

// The HTTP status stays empty here, because verify sees just the body; fetchNow fills it in.
UpdateFeedError feedError(std::int64_t code, std::string message, std::size_t bytes) {
  return {std::string(UpdateFeedError::kFeedDomain), code, std::move(message), std::nullopt, bytes};
}

std::vector<long> versionParts(std::string_view text) {
  std::vector<long> parts;
  long value = 0;
  bool any = false;
  for (char c : text) {
    if (c >= '0' && c <= '9') {
      value = value * 10 + (c - '0');
      any = true;
      // One part above a billion makes the whole version unreadable, not just that part:
      // "1.2000000000" gives an empty list.
      if (value > 1'000'000'000) return {};
    } else if (c == '.') {
      parts.push_back(value);
      value = 0;
      any = false;
    } else {
      break;  // "1.2.0-rc1" compares as 1.2.0
    }
  }
  // Adds the part still open when the text ended: "1.2" gives {1, 2} and "1.2." gives {1, 2, 0}.
  // Text without a leading number or dot, such as "abc", leaves the list empty.
  if (any || !parts.empty()) parts.push_back(value);
  return parts;
}

}  // namespace

std::string UpdateFeed::builtInPublicKey() {
  return decodeBase64(QF_UPDATE_PUBLIC_KEY).value_or(std::string());
}

bool UpdateFeed::isNewer(std::string_view candidate, std::string_view current) {
  auto a = versionParts(candidate);
  auto b = versionParts(current);
  if (a.empty()) return false;
  const std::size_t size = std::max(a.size(), b.size());
  // Vectors compare part by part, but a longer one wins when the rest is equal. Padding with zeros
  // stops "0.1.0" from counting as newer than "0.1". An unreadable current version becomes all
  // zeros here.
  a.resize(size, 0);
  b.resize(size, 0);
  return a > b;
}

bool UpdateFeed::isAcceptableDownloadURL(std::string_view url) {
  return url.starts_with("https://") && url.size() > 8 && url.find_first_of(" \t\r\n") == std::string_view::npos;
}

std::expected<UpdateOffer, UpdateFeedError> UpdateFeed::verify(std::string_view body, std::string_view publicKey) {
  // With exceptions turned off, malformed text gives a value that is not an object, so the next
  // test catches it. The presence of a key is tested before it is read, since reading a missing
  // key of a const object is not allowed.
  const Json envelope = Json::parse(body, nullptr, false);
  if (!envelope.is_object() || !envelope.contains("payload") || !envelope["payload"].is_string() ||
      !envelope.contains("signature") || !envelope["signature"].is_string())
    return std::unexpected(feedError(UpdateFeedError::kFeedUnreadable, "the feed is not a signed feed", body.size()));
  // The signature covers the decoded bytes, not the base64 text. Base64 that does not decode is
  // reported as kSignatureInvalid, not as kFeedUnreadable.
  const auto payload = decodeBase64(envelope["payload"].get<std::string>());
  const auto signature = decodeBase64(envelope["signature"].get<std::string>());
  if (!payload || !signature || !signatureMatches(*payload, *signature, publicKey))
    return std::unexpected(feedError(UpdateFeedError::kSignatureInvalid, "the feed's signature does not match", body.size()));

  // Signed by us: a payload that still does not read is a feed we cannot use.
  const Json offer = Json::parse(*payload, nullptr, false);
  const auto text = [&](const char* key) -> std::optional<std::string> {
    if (!offer.is_object() || !offer.contains(key) || !offer[key].is_string()) return std::nullopt;
    return offer[key].get<std::string>();
  };
  const auto version = text("version");
  const auto build = text("build");
  const auto url = text("downloadURL");
  if (!version || versionParts(*version).empty() || !build || !url || !isAcceptableDownloadURL(*url))
    return std::unexpected(feedError(UpdateFeedError::kFeedUnreadable, "the feed's offer is incomplete", body.size()));
  // Optional, unlike the other fields: a missing value or one that is not a boolean counts as
  // false.
  const bool critical = offer.contains("critical") && offer["critical"].is_boolean() && offer["critical"].get<bool>();
  return UpdateOffer{*version, *build, critical, *url};
}

}  // namespace qf
