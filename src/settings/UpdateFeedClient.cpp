/*
 * Downloads the update feed with libcurl and hands the verified result back to the client's own
 * thread. fetch queues a callback and starts a worker if none is running; the worker runs fetchNow
 * and posts deliver, which answers the queued callbacks. The waiting list and the thread handle
 * have no lock, so fetch must be called on the client's thread, where deliver also runs. Worker
 * and client share just two atomic flags, one to cancel and one to mark the end.
 */
#include "settings/UpdateFeedClient.h"

#include <QMetaObject>

#include <curl/curl.h>

#include <memory>

namespace qf {

namespace {

struct Transfer {
  std::string body;
  std::size_t limit = 0;
  bool tooLarge = false;
  const std::atomic<bool>* cancelled = nullptr;
};

// curl may call this many times for one body, so the limit is held against the running total. A
// body of exactly the limit still passes.
std::size_t collect(char* data, std::size_t size, std::size_t count, void* context) {
  auto* transfer = static_cast<Transfer*>(context);
  const std::size_t bytes = size * count;
  if (transfer->body.size() + bytes > transfer->limit) {
    transfer->tooLarge = true;
    return 0;  // curl ends the transfer with a write error
  }
  transfer->body.append(data, bytes);
  return bytes;
}

// curl calls this regularly during a transfer, even while no data arrives, and a nonzero return
// ends the transfer. This is what lets the destructor's join return while a server is silent.
int abortWhenCancelled(void* context, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
  return static_cast<Transfer*>(context)->cancelled->load() ? 1 : 0;
}

UpdateFeedError networkError(std::int64_t code, std::string message, std::optional<long> status = std::nullopt,
                             std::optional<std::size_t> bytes = std::nullopt) {
  return {std::string(UpdateFeedError::kNetworkDomain), code, std::move(message), status, bytes};
}

struct UrlParts {
  std::string scheme, host, port;
};

std::optional<UrlParts> urlParts(const std::string& url) {
  std::unique_ptr<CURLU, decltype(&curl_url_cleanup)> handle(curl_url(), &curl_url_cleanup);
  // With no flags set, curl wants a scheme in the address, so "host/feed" without one fails here.
  if (!handle || curl_url_set(handle.get(), CURLUPART_URL, url.c_str(), 0) != CURLUE_OK) return std::nullopt;
  UrlParts parts;
  for (auto [part, out] : {std::pair{CURLUPART_SCHEME, &parts.scheme}, std::pair{CURLUPART_HOST, &parts.host}}) {
    char* text = nullptr;
    if (curl_url_get(handle.get(), part, &text, 0) != CURLUE_OK) return std::nullopt;
    *out = text;
    curl_free(text);
  }
  char* port = nullptr;
  if (curl_url_get(handle.get(), CURLUPART_PORT, &port, CURLU_DEFAULT_PORT) == CURLUE_OK) {
    parts.port = port;
    curl_free(port);
  }
  return parts;
}

}  // namespace

UpdateFeedClient::UpdateFeedClient(Options options, QObject* parent) : QObject(parent), options_(std::move(options)) {}

UpdateFeedClient::~UpdateFeedClient() {
  // The flag must be set before the join, or the join would wait for the transfer to end by
  // itself.
  cancelled_->store(true);
  if (worker_.joinable()) worker_.join();
}

void UpdateFeedClient::fetch(std::function<void(const Result&)> done) {
  waiting_.push_back(std::move(done));
  if (isFetching()) return;
  // Assigning to a std::thread that is still joinable ends the program, so even a finished worker
  // has to be joined before it is replaced.
  if (worker_.joinable()) worker_.join();  // the last fetch has finished
  // Cleared before the thread starts. Done afterwards, it could overwrite the mark of a worker
  // that had already finished, and isFetching would stay true.
  finished_->store(false);
  // The worker gets its own copy of the options and shares ownership of the flags, so it reads no
  // member of the client while it fetches.
  worker_ = std::thread([client = this, options = options_, cancelled = cancelled_, finished = finished_] {
    Result result = fetchNow(options, *cancelled);
    // Set before the result is posted, so that isFetching is already false when the callbacks run
    // and one of them can start a new fetch.
    finished->store(true);
    if (cancelled->load()) return;
    // The client joins this thread before it goes, so the queued call finds it alive or is
    // dropped with it.
    QMetaObject::invokeMethod(client, [client, result] { client->deliver(result); }, Qt::QueuedConnection);
  });
}

void UpdateFeedClient::deliver(const Result& result) {
  // The list is emptied before the callbacks run. One that calls fetch again adds to a fresh list
  // and does not disturb this loop.
  auto waiting = std::move(waiting_);
  waiting_.clear();
  for (auto& done : waiting) done(result);
}

UpdateFeedClient::Result UpdateFeedClient::fetchNow(const Options& options, const std::atomic<bool>& cancelled) {
  if (options.url.empty())
    return std::unexpected(UpdateFeedError{std::string(UpdateFeedError::kFeedDomain), UpdateFeedError::kNoFeedConfigured,
                                           "this build has no update feed", std::nullopt, std::nullopt});
  const auto origin = urlParts(options.url);
  // Checked before a handle exists, so an address that is not https causes no network traffic.
  if (!origin || origin->scheme != "https")
    return std::unexpected(networkError(CURLE_UNSUPPORTED_PROTOCOL, "the feed address is not https"));

  std::string url = options.url;
  // The first request counts as hop 0: with maximumRedirects at 3, up to four requests are made,
  // and a redirect in answer to the fourth ends the loop with an error.
  for (int hop = 0; hop <= options.maximumRedirects; ++hop) {
    std::unique_ptr<CURL, decltype(&curl_easy_cleanup)> handle(curl_easy_init(), &curl_easy_cleanup);
    if (!handle) return std::unexpected(networkError(CURLE_FAILED_INIT, "no transfer could be made"));
    Transfer transfer{.limit = options.maximumBytes, .cancelled = &cancelled};
    CURL* curl = handle.get();
    curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
    curl_easy_setopt(curl, CURLOPT_PROTOCOLS_STR, "https");
    curl_easy_setopt(curl, CURLOPT_FOLLOWLOCATION, 0L);  // followed below, within the same host
    curl_easy_setopt(curl, CURLOPT_SSL_VERIFYPEER, 1L);
    curl_easy_setopt(curl, CURLOPT_SSL_VERIFYHOST, 2L);
    curl_easy_setopt(curl, CURLOPT_SSLVERSION, static_cast<long>(CURL_SSLVERSION_TLSv1_2));
    if (!options.certificateAuthorityFile.empty())
      curl_easy_setopt(curl, CURLOPT_CAINFO, options.certificateAuthorityFile.c_str());
    // Keeps curl from using signals for its timeouts, which does not go together with transfers on
    // a worker thread.
    curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(curl, CURLOPT_USERAGENT, "Quillframe");
    curl_easy_setopt(curl, CURLOPT_TIMEOUT_MS, static_cast<long>(options.timeout.count()));
    curl_easy_setopt(curl, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(options.timeout.count()));
    // Stops a body whose announced size is too large; collect enforces the same limit when the
    // size is not announced.
    curl_easy_setopt(curl, CURLOPT_MAXFILESIZE_LARGE, static_cast<curl_off_t>(options.maximumBytes));
    curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, &collect);
    curl_easy_setopt(curl, CURLOPT_WRITEDATA, &transfer);
    // The cancel callback below is called just when progress reporting is on.
    curl_easy_setopt(curl, CURLOPT_NOPROGRESS, 0L);
    curl_easy_setopt(curl, CURLOPT_XFERINFOFUNCTION, &abortWhenCancelled);
    curl_easy_setopt(curl, CURLOPT_XFERINFODATA, &transfer);
    const CURLcode code = curl_easy_perform(curl);
    long status = 0;
    curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &status);
    // The status stays 0 when no response arrived, and the error then carries none.
    const std::optional<long> httpStatus = status >= 100 ? std::optional<long>(status) : std::nullopt;
    // Must come before the general error test: when collect stops a transfer, curl reports a write
    // error, which would hide the real reason.
    if (transfer.tooLarge || code == CURLE_FILESIZE_EXCEEDED)
      return std::unexpected(networkError(CURLE_FILESIZE_EXCEEDED, "the feed is larger than allowed", httpStatus,
                                          transfer.body.size()));
    if (code != CURLE_OK)
      return std::unexpected(networkError(code, curl_easy_strerror(code), httpStatus));
    if (status >= 300 && status < 400) {
      char* location = nullptr;
      // curl gives the full target here, with a relative Location already resolved. The text
      // belongs to the handle, so it is copied into url before this pass ends and frees it.
      curl_easy_getinfo(curl, CURLINFO_REDIRECT_URL, &location);
      const auto target = location ? urlParts(location) : std::nullopt;
      // Compared with the configured address, not the previous hop, so a chain of redirects cannot
      // drift to another host. A 3xx answer without a target is refused here too.
      if (!target || target->scheme != "https" || target->host != origin->host || target->port != origin->port)
        return std::unexpected(networkError(CURLE_UNSUPPORTED_PROTOCOL, "the feed redirects away from its https host",
                                            httpStatus, transfer.body.size()));
      url = location;
      continue;
    }
    if (status != 200)
      return std::unexpected(networkError(CURLE_HTTP_RETURNED_ERROR, "the feed server answered with an error", httpStatus,
                                          transfer.body.size()));
    auto offer = UpdateFeed::verify(transfer.body, options.publicKey);
    // verify knows nothing of the exchange, so the status is added to its error here.
    if (!offer) {
      auto error = offer.error();
      error.httpStatus = httpStatus;
      return std::unexpected(error);
    }
    return offer;
  }
  return std::unexpected(networkError(CURLE_TOO_MANY_REDIRECTS, "the feed redirects too often"));
}

}  // namespace qf
