/*
 * Moves queued items to one HTTP endpoint through a single worker thread. enqueue() adds to the
 * queue under the mutex and wakes the worker; run() takes a batch, releases the mutex to encode,
 * post and call completions, then locks again to update the counters and wake flush(). The queue,
 * the counters and the plain flags belong to that mutex, while stopRequested_ is atomic because
 * curl's callback reads it without the lock. The URL is checked in make(), before the worker
 * exists.
 */
#include "telemetry/TelemetryUploader.h"

#include "platform/system/Log.h"

#include <curl/curl.h>

#include <atomic>
#include <memory>
#include <mutex>

namespace qf {

namespace {

const Logger& log() {
  // Never destroyed: worker threads may still log while the process exits.
  static const Logger* logger = new Logger("telemetry", "upload");
  return *logger;
}

// curl_global_init must run before the first easy handle is made, and it is not thread-safe in
// every libcurl version, so make() calls this before it starts a worker.
void initializeCurlOnce() {
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

struct UrlParts {
  std::string scheme;
  std::string host;
};

std::optional<UrlParts> parseUrl(const std::string& url) {
  std::unique_ptr<CURLU, decltype(&curl_url_cleanup)> handle(curl_url(), &curl_url_cleanup);
  // No default scheme is allowed for, so "example.org/x" fails here and is reported as not a URL.
  if (!handle || curl_url_set(handle.get(), CURLUPART_URL, url.c_str(), 0) != CURLUE_OK) return std::nullopt;
  UrlParts parts;
  for (auto [part, target] : {std::pair{CURLUPART_SCHEME, &parts.scheme}, std::pair{CURLUPART_HOST, &parts.host}}) {
    char* text = nullptr;
    if (curl_url_get(handle.get(), part, &text, 0) != CURLUE_OK || !text) return std::nullopt;
    *target = text;
    // The text belongs to libcurl's allocator, so it is copied and then released with curl_free.
    curl_free(text);
  }
  return parts;
}

bool isLoopbackHost(const std::string& host) {
  // Compares the text only and resolves no names. libcurl returns an IPv6 host with its brackets,
  // hence both spellings.
  return host == "127.0.0.1" || host == "[::1]" || host == "::1" || host == "localhost";
}

bool isLoopbackHttp(const std::string& url) {
  auto parts = parseUrl(url);
  return parts && parts->scheme == "http" && isLoopbackHost(parts->host);
}

struct Transfer {
  const std::atomic<bool>* stopping;
};

// A non-zero result makes libcurl abort the transfer, so the destructor need not wait out the
// request timeout. Relaxed order is enough because the flag guards no other data.
int abortWhenStopping(void* data, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
  return static_cast<Transfer*>(data)->stopping->load(std::memory_order_relaxed) ? 1 : 0;
}

// Claims the full size, since libcurl treats a smaller number as a write error. Without a callback
// the response would go to standard output.
size_t discardBody(char*, size_t size, size_t count, void*) { return size * count; }

}  // namespace

std::optional<std::string> TelemetryUploader::refusalReason(const std::string& url) {
  auto parts = parseUrl(url);
  if (!parts) return "not a URL";
  if (parts->scheme == "https") return std::nullopt;
  if (parts->scheme == "http" && isLoopbackHost(parts->host)) return std::nullopt;
  return "only https endpoints are used (plain http only on the loopback host)";
}

std::expected<std::unique_ptr<TelemetryUploader>, std::string> TelemetryUploader::make(Settings settings) {
  if (auto reason = refusalReason(settings.url)) return std::unexpected(*reason);
  initializeCurlOnce();
  return std::unique_ptr<TelemetryUploader>(new TelemetryUploader(std::move(settings)));
}

TelemetryUploader::TelemetryUploader(Settings settings) : settings_(std::move(settings)) {
  // Started in the body, once all members are constructed, because run() uses them at once.
  worker_ = std::thread([this] { run(); });
}

TelemetryUploader::~TelemetryUploader() {
  {
    // Set under the mutex so that the worker cannot test its wait condition, miss the change and
    // then sleep through the wake-up. Items still queued are destroyed without a send or a
    // completion call; flush() beforehand if they matter.
    std::lock_guard lock(mutex_);
    stopping_ = true;
  }
  stopRequested_.store(true);
  wake_.notify_all();
  if (worker_.joinable()) worker_.join();
}

void TelemetryUploader::enqueue(Item item) {
  bool reportOverflow = false;
  Item dropped;  // destroyed after the lock is released
  {
    std::lock_guard lock(mutex_);
    if (stopping_) return;
    if (queue_.size() >= settings_.capacity) {
      dropped = std::move(queue_.front());
      queue_.pop_front();
      ++dropped_;
      // Overflow is logged once in the uploader's life, while dropped_ goes on counting.
      reportOverflow = !reportedOverflow_;
      reportedOverflow_ = true;
    }
    queue_.push_back(std::move(item));
    // The first item starts the worker's timer; a full batch sends at once.
    if (queue_.size() == 1 || queue_.size() >= settings_.batchSize) wake_.notify_one();
  }
  if (reportOverflow)
    log().error("[TELEMETRY_UPLOAD]", {{"queue", settings_.label}, {"event", "queue_full_dropping_oldest"},
                                       {"capacity", settings_.capacity}});
}

bool TelemetryUploader::flush(std::chrono::milliseconds timeout) {
  std::unique_lock lock(mutex_);
  flushRequested_ = true;
  wake_.notify_one();
  // The wait also ends when the uploader stops, so the state is tested again. True means the queue
  // was drained, not that the server accepted the items.
  return idle_.wait_for(lock, timeout, [this] { return stopping_ || (queue_.empty() && !inFlight_); }) &&
         queue_.empty() && !inFlight_;
}

std::size_t TelemetryUploader::pendingCount() const {
  std::lock_guard lock(mutex_);
  // A batch in flight counts as one, whatever its size: 3 queued items and a batch of 20 give 4.
  return queue_.size() + (inFlight_ ? 1 : 0);
}

std::size_t TelemetryUploader::droppedCount() const {
  std::lock_guard lock(mutex_);
  return dropped_;
}

void TelemetryUploader::run() {
  std::unique_lock lock(mutex_);
  // The interval runs from the previous send. At 30 s, an item queued 10 s after it waits up to 20
  // s more, and one queued 40 s after it goes out at once.
  auto lastSend = std::chrono::steady_clock::now();
  while (true) {
    if (queue_.empty()) wake_.wait(lock, [&] { return stopping_ || !queue_.empty(); });
    if (stopping_) break;
    // The interval works as a timer: a partial batch goes out when it fires.
    wake_.wait_until(lock, lastSend + settings_.flushInterval, [&] {
      return stopping_ || queue_.size() >= settings_.batchSize || flushRequested_;
    });
    if (stopping_) break;
    if (queue_.empty()) {
      flushRequested_ = false;
      idle_.notify_all();
      continue;
    }

    std::vector<Item> batch;
    while (!queue_.empty() && batch.size() < settings_.batchSize) {
      batch.push_back(std::move(queue_.front()));
      queue_.pop_front();
    }
    // Set under the same lock that emptied the queue, so flush() cannot mistake a batch on its way
    // for an idle uploader.
    inFlight_ = true;
    lock.unlock();

    Json items = Json::array();
    std::vector<Item*> encoded;
    for (auto& item : batch) {
      std::optional<Json> json;
      try {
        json = item.encode ? item.encode() : std::nullopt;
      } catch (const std::exception& error) {
        log().error("[TELEMETRY_UPLOAD]", {{"queue", settings_.label}, {"event", "encode_failed"}, {"error", error.what()}});
      }
      // A skipped or failed encoding gets no completion call and is not counted as dropped.
      if (!json) continue;
      items.push_back(std::move(*json));
      encoded.push_back(&item);
    }
    bool sent = false;
    if (!encoded.empty()) {
      Json payload = (settings_.batchSize == 1 || !settings_.wrapBatch) ? std::move(items[0])
                                                                         : settings_.wrapBatch(std::move(items));
      auto body = toCompactJson(payload);
      std::string error;
      if (!body) error = body.error().message();
      else sent = post(*body, error);
      if (!sent)
        log().notice("[TELEMETRY_UPLOAD]", {{"queue", settings_.label}, {"event", "send_failed"},
                                            {"items", encoded.size()}, {"error", error}});
    }
    // Runs unlocked and before inFlight_ is cleared, so a flush() that returns true has seen these
    // calls finish. A completion must not throw, as nothing here catches it, nor call flush(),
    // which would wait for itself.
    for (auto* item : encoded) {
      if (item->completion) item->completion(sent);
    }

    lock.lock();
    // If all items were skipped, sent is still false but encoded is empty and adds nothing.
    if (!sent) dropped_ += encoded.size();
    inFlight_ = false;
    lastSend = std::chrono::steady_clock::now();
    // The request stays set until the queue is empty, so 45 items with a batch size of 20 go out
    // as 20, 20 and 5 with no pause between.
    if (queue_.empty()) flushRequested_ = false;
    idle_.notify_all();
  }
  idle_.notify_all();
}

bool TelemetryUploader::post(const std::string& body, std::string& error) {
  std::unique_ptr<CURL, decltype(&curl_easy_cleanup)> curl(curl_easy_init(), &curl_easy_cleanup);
  if (!curl) {
    error = "curl_easy_init failed";
    return false;
  }
  curl_slist* headers = nullptr;
  headers = curl_slist_append(headers, "Content-Type: application/json");
  std::string authorization;
  if (!settings_.key.empty()) {
    authorization = "Authorization: Bearer " + settings_.key;
    headers = curl_slist_append(headers, authorization.c_str());
  }
  std::unique_ptr<curl_slist, decltype(&curl_slist_free_all)> headerList(headers, &curl_slist_free_all);
  Transfer transfer{&stopRequested_};
  CURL* handle = curl.get();
  curl_easy_setopt(handle, CURLOPT_URL, settings_.url.c_str());
  // Never follow a redirect and never use another protocol: the payload goes to this URL only.
  curl_easy_setopt(handle, CURLOPT_PROTOCOLS_STR, isLoopbackHttp(settings_.url) ? "http" : "https");
  curl_easy_setopt(handle, CURLOPT_FOLLOWLOCATION, 0L);
  // Keeps libcurl from using signals for its timeouts, which is unsafe in a program with several
  // threads.
  curl_easy_setopt(handle, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(handle, CURLOPT_HTTPHEADER, headerList.get());
  // libcurl keeps this pointer without copying, so body must outlive curl_easy_perform.
  curl_easy_setopt(handle, CURLOPT_POSTFIELDS, body.data());
  curl_easy_setopt(handle, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(body.size()));
  curl_easy_setopt(handle, CURLOPT_USERAGENT, "Quillframe");
  curl_easy_setopt(handle, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(settings_.connectTimeout.count()));
  curl_easy_setopt(handle, CURLOPT_TIMEOUT_MS, static_cast<long>(settings_.requestTimeout.count()));
  // The progress callback is called only while this option is 0; without it a stop could not abort
  // a request.
  curl_easy_setopt(handle, CURLOPT_NOPROGRESS, 0L);
  curl_easy_setopt(handle, CURLOPT_XFERINFOFUNCTION, &abortWhenStopping);
  curl_easy_setopt(handle, CURLOPT_XFERINFODATA, &transfer);
  curl_easy_setopt(handle, CURLOPT_WRITEFUNCTION, &discardBody);
  CURLcode result = curl_easy_perform(handle);
  if (result != CURLE_OK) {
    error = curl_easy_strerror(result);
    return false;
  }
  long status = 0;
  curl_easy_getinfo(handle, CURLINFO_RESPONSE_CODE, &status);
  // Redirects are not followed, so a 302 ends here as a failure too.
  if (status < 200 || status >= 300) {
    error = "HTTP " + std::to_string(status);
    return false;
  }
  return true;
}

}  // namespace qf
