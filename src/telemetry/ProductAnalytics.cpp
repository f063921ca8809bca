/*
 * Takes events from callers on different threads, adds the properties common to them and hands
 * them to a batching uploader. `start` builds a `Client` and publishes it through the atomic
 * `started_`; until then, calls that need the client return early. `capture` and `identify` filter
 * properties on the caller's thread, and `Client::enqueue` queues a closure with a snapshot of the
 * distinct id and super properties. The merge, the redaction and the JSON are made later, when the
 * uploader runs that closure. The client's mutex guards the two values that change after start:
 * the distinct id and the super properties.
 */
#include "telemetry/ProductAnalytics.h"

#include "platform/system/Clock.h"
#include "platform/system/Log.h"
#include "platform/system/SerialQueue.h"
#include "platform/system/Uuid.h"
#include "telemetry/PrivacyFilters.h"
#include "telemetry/SystemFacts.h"
#include "telemetry/TelemetryUploader.h"

#include <cmath>
#include <mutex>
#include <regex>

namespace qf {

namespace {

const Logger& log() {
  // Never destroyed: worker threads may still log while the process exits.
  static const Logger* logger = new Logger("telemetry", "analytics");
  return *logger;
}

// Accepts 7 to 40 hexadecimal digits, the range from an abbreviated to a full SHA-1 commit hash.
bool isCommitHash(const std::string& text) {
  if (text.size() < 7 || text.size() > 40) return false;
  // The cast to unsigned char is required, as isxdigit has undefined behaviour for a negative
  // char.
  for (char c : text)
    if (!std::isxdigit(static_cast<unsigned char>(c))) return false;
  return true;
}

}  // namespace

// State that exists only once the layer has started. `configuration`, `services` and `uploader`
// are set before the client is published and not changed afterwards, which is why they are read
// without the mutex.
struct ProductAnalytics::Client {
  Configuration configuration;
  Services services;
  // Null when no ingestion host was given or the uploader refused it.
  std::unique_ptr<TelemetryUploader> uploader;
  // The super properties are replaced as a whole, so a queued event keeps the set of its moment
  // by holding a pointer instead of a copy.
  mutable std::mutex mutex;
  std::shared_ptr<const TelemetryProperties> superProperties = std::make_shared<const TelemetryProperties>();
  // Events captured before `identify` replaces this random value still share one id.
  std::string distinctId = Uuid::random().toLowerString();
  // Device identification runs here, off the main thread.
  SerialQueue utility{"com.quillframe.analytics.utility"};

  void enqueue(std::string type, std::string name, std::optional<TelemetryProperties> properties) {
    // Without an uploader the event is discarded here, so nothing piles up that could not be sent.
    if (!uploader) return;
    std::shared_ptr<const TelemetryProperties> super;
    std::string distinct;
    {
      // The lock covers just a pointer copy and a string copy, so threads that capture at the same
      // time hardly hold each other up.
      std::lock_guard lock(mutex);
      super = superProperties;
      distinct = distinctId;
    }
    // Only the capture time is taken here; identifiers and text are made on the worker.
    const auto capturedAt = std::chrono::system_clock::now();
    uploader->enqueue({[type = std::move(type), name = std::move(name), properties = std::move(properties),
                        super = std::move(super), distinct = std::move(distinct),
                        capturedAt]() mutable -> std::optional<Json> {
      // The timestamp is cut to whole seconds and tells when the event was captured, however long
      // it then waited in the queue.
      const auto timestamp = formatIsoDate(std::chrono::time_point_cast<std::chrono::seconds>(capturedAt));
      const auto uuid = Uuid::random().toLowerString();
      Json item{{"type", type}, {"distinctId", distinct}, {"timestamp", timestamp}, {"uuid", uuid}};
      if (type == "identify") {
        // An identify item leaves before the merge and `beforeSend` below, so its properties must
        // be redacted here.
        if (properties) item["personProperties"] = toJson(redactProperties(*properties));
        return item;
      }
      Event event{std::move(name), std::move(properties)};
      if (!super->empty()) {
        // The shared set is const and other queued events may point to it, so the merge works on a
        // copy. The event's own values are written last and win: a super property count=1 and an
        // event's count=3 give 3.
        TelemetryProperties merged = *super;
        if (event.properties)
          for (auto& [key, value] : *event.properties) merged.insert_or_assign(key, std::move(value));
        event.properties = std::move(merged);
      }
      // Redaction has to follow the merge, so that super properties such as "app_location" pass
      // through it too.
      event = beforeSend(std::move(event));
      item["event"] = event.name;
      if (event.properties) item["properties"] = toJson(*event.properties);
      return item;
    }});
  }
};

// Constructor and destructor are defined here because the unique_ptr member needs the complete
// `Client` type to delete it, and the header only declares it.
ProductAnalytics::ProductAnalytics() = default;
ProductAnalytics::~ProductAnalytics() = default;

ProductAnalytics& ProductAnalytics::shared() {
  // Initialisation of a function-local static is thread-safe, so first calls from several threads
  // still get the same instance.
  static ProductAnalytics* instance = new ProductAnalytics();  // lives until the process ends
  return *instance;
}

ProductAnalytics::Configuration ProductAnalytics::makeConfiguration() {
  // Only the key and the host come from the build settings; batch size, interval and queue limit
  // keep the defaults of the struct.
  Configuration configuration;
  configuration.projectKey = telemetryBuildSettings().analyticsProjectKey;
  configuration.ingestionHost = telemetryBuildSettings().analyticsHost;
  return configuration;
}

ProductAnalytics::Event ProductAnalytics::beforeSend(Event event) {
  // Absent properties stay absent instead of turning into an empty dictionary.
  if (event.properties) event.properties = redactProperties(*event.properties, 0);
  return event;
}

TelemetryProperties ProductAnalytics::releaseProperties(const std::optional<TelemetryProperties>& info) {
  // Gives a value only if the dictionary exists, has the key and holds a string there. A number
  // such as 14 counts as missing and is reported as "unknown".
  auto text = [&](std::string_view key) -> std::optional<std::string> {
    if (!info) return std::nullopt;
    auto found = info->find(key);
    if (found == info->end() || !found->second.string()) return std::nullopt;
    return *found->second.string();
  };
  std::string commit = "unknown";
  // Lowercasing gives a commit one spelling: "ABCDEF1" becomes "abcdef1". "abcde1" has six digits,
  // fails the check and leaves "unknown".
  if (auto value = text("buildCommit"); value && isCommitHash(*value)) {
    commit = *value;
    for (char& c : commit) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  }
  return {{"app_version", text("applicationVersion").value_or("unknown")},
          {"app_build", text("buildNumber").value_or("unknown")},
          {"release_commit", commit}};
}

void ProductAnalytics::start() { start(makeConfiguration(), {}, processEnvironment()); }

void ProductAnalytics::start(const Configuration& configuration, Services services, const Environment& environment) {
  // A second start must not replace the client, because other threads may already be using it
  // through the pointer.
  if (isStarted() || client_) return;
  // Returning before the client is made leaves `started_` false, so later captures keep ending at
  // their first check.
  if (!isOutsideTestHost(environment)) {
    log().info("[ANALYTICS]", {{"event", "not_started"}, {"reason", "telemetry_disabled"}});
    return;
  }
  warmUpPrivacyFilters();
  auto client = std::make_unique<Client>();
  client->configuration = configuration;
  client->services = std::move(services);
  if (!configuration.ingestionHost.empty()) {
    TelemetryUploader::Settings settings;
    settings.label = "analytics";
    settings.url = configuration.ingestionHost;
    settings.key = configuration.projectKey;
    settings.capacity = configuration.maxQueuedEvents;
    // A `flushAt` of 0 is raised to 1, since a batch needs at least one event.
    settings.batchSize = std::max<std::size_t>(configuration.flushAt, 1);
    settings.flushInterval = configuration.flushInterval;
    // "sentAt" is taken when the batch is wrapped, while each item carries its own capture time.
    settings.wrapBatch = [](Json items) {
      return Json{{"batch", std::move(items)}, {"sentAt", formatIsoDate(currentDate())}};
    };
    // `make` yields an uploader or a reason for refusing. After a refusal the layer still starts,
    // and callers notice no difference except that nothing is sent.
    auto uploader = TelemetryUploader::make(std::move(settings));
    if (uploader) client->uploader = std::move(*uploader);
    else log().error("[ANALYTICS]", {{"event", "ingestion_host_refused"}, {"reason", uploader.error()}});
  }
  // The client must be in place before the flag is set. The release store pairs with the acquire
  // load in `isStarted`, so a thread that reads true also sees the finished client.
  client_ = std::move(client);
  started_.store(true, std::memory_order_release);

  // Runs with the flag already set, so an event captured by this callback is accepted, but it goes
  // out without the super properties registered below.
  if (client_->services.registerActiveSwitches) client_->services.registerActiveSwitches();
  // The screen can only be read here, on the main thread; later registrations reuse it.
  (void)(client_->services.mainScreen ? client_->services.mainScreen() : SystemFacts::mainScreen());
  // Registered before `start` returns, so the first event captured after it already carries them.
  registerSuperProperties();
  client_->utility.async([this] { identifyDevice(); });
  log().info("[ANALYTICS]", {{"event", "product analytics initialized."}, {"sending", client_->uploader != nullptr}});
}

void ProductAnalytics::capture(std::string_view eventName, const std::optional<TelemetryProperties>& properties) {
  if (!isStarted()) return;
  // Filtering happens before queueing, so blocked keys never wait in memory.
  client_->enqueue("capture", std::string(eventName),
                   properties ? std::optional(filterCapturedProperties(*properties)) : std::nullopt);
}

void ProductAnalytics::capture(std::string_view eventName, const TelemetryProperties& properties) {
  if (!isStarted()) return;
  client_->enqueue("capture", std::string(eventName), filterCapturedProperties(properties));
}

void ProductAnalytics::identify(std::string_view distinctId, const std::optional<TelemetryProperties>& properties) {
  if (!isStarted()) return;
  {
    std::lock_guard lock(client_->mutex);
    // The id changes before the item is queued, so the identify item carries the new id while
    // events queued earlier keep the old one.
    client_->distinctId = std::string(distinctId);
  }
  client_->enqueue("identify", "",
                   properties ? std::optional(filterCapturedProperties(*properties)) : std::nullopt);
}

void ProductAnalytics::identifyDevice() {
  if (!isStarted()) return;
  const auto& services = client_->services;
  std::optional<std::string> identifier;
  if (services.loadDeviceIdentifier) identifier = services.loadDeviceIdentifier();
  // An empty string counts as no identifier, both here and after the fallback.
  if ((!identifier || identifier->empty()) && services.fallbackDeviceIdentifier)
    identifier = services.fallbackDeviceIdentifier();
  if (!identifier || identifier->empty()) {
    log().notice("[ANALYTICS]", {{"event", "device_identifier_unavailable"}});
    return;
  }
  identify(*identifier, TelemetryProperties{{"device_id", *identifier}});
  registerSuperProperties();
}

void ProductAnalytics::registerSuperProperties(const std::optional<TelemetryTags>& permissions,
                                               const std::optional<std::string>& appLocation) {
  if (!isStarted()) return;
  // The facts are gathered without the lock; only the merge at the end needs it.
  TelemetryProperties properties = releaseProperties(mainBundleInfo());
  properties.emplace("build_type", "release");
  properties.emplace("macos_version", SystemFacts::operatingSystemName());
  properties.emplace("cpu_type", SystemFacts::machineHardwareName());
  // Bytes divided by 2^30, so 17179869184 bytes give 16.0.
  properties.emplace("ram_gb", static_cast<double>(SystemFacts::physicalMemoryBytes()) / 1073741824.0);
  properties.emplace("locale", SystemFacts::localeIdentifier());
  properties.emplace("timezone", SystemFacts::timeZoneIdentifier());
  auto screen = client_->services.mainScreen ? client_->services.mainScreen() : SystemFacts::mainScreen();
  if (screen) {
    properties.emplace("screen_scale", screen->first);
    properties.emplace("screen_size", screen->second);
  }
  // An absent argument adds no key at all, and so the merge below leaves the value of an earlier
  // registration in place.
  if (permissions) {
    TelemetryProperties statuses;
    for (const auto& [key, value] : *permissions) statuses.emplace(key, value);
    properties.emplace("permissions_status", std::move(statuses));
  }
  if (appLocation) properties.emplace("app_location", *appLocation);

  std::lock_guard lock(client_->mutex);
  // Queued events may still hold the current set, so a changed copy is built and swapped in. Copy
  // and swap share one lock; otherwise two registrations at once could both start from the same
  // set and one would lose its keys.
  auto merged = std::make_shared<TelemetryProperties>(*client_->superProperties);
  for (auto& [key, value] : properties) merged->insert_or_assign(key, std::move(value));
  client_->superProperties = std::move(merged);
}

bool ProductAnalytics::flush(std::chrono::milliseconds timeout) {
  // Without a client or an uploader nothing can be waiting, so the queue counts as empty.
  if (!isStarted() || !client_->uploader) return true;
  return client_->uploader->flush(timeout);
}

std::size_t ProductAnalytics::pendingEventCount() const {
  if (!isStarted() || !client_->uploader) return 0;
  return client_->uploader->pendingCount();
}

std::size_t ProductAnalytics::droppedEventCount() const {
  if (!isStarted() || !client_->uploader) return 0;
  return client_->uploader->droppedCount();
}

void captureAnalyticsEvent(std::string_view eventName, const std::optional<TelemetryProperties>& properties) {
  ProductAnalytics::shared().capture(eventName, properties);
}

std::string sizeBucketLabel(const std::optional<std::pair<double, double>>& size, double step) {
  // Written as !(x > 0) so that NaN is refused as well: every comparison with NaN is false.
  if (!size || !(size->first > 0) || !(size->second > 0) || !(step > 0)) return "unknown";
  auto bucket = [step](double value) {
    // With step 100, 1950 gives 19.5, which rounds to 20 and yields "2000". `trunc` matters only
    // for a fractional step: with 0.5, the value 1.4 rounds to 1.5 and prints as "1".
    return std::to_string(static_cast<long long>(std::trunc(std::round(value / step) * step)));
  };
  return bucket(size->first) + "x" + bucket(size->second);
}

}  // namespace qf
