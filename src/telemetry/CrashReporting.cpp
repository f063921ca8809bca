/*
 * Turns crash records left by earlier runs, breadcrumbs and error events into scrubbed JSON
 * events, and queues them for upload. `start` builds the client, moves old records aside, installs
 * the signal handler and only then opens the other operations through `enabled_`, which they check
 * before touching `client_`. Scope and breadcrumbs live in the client behind one mutex, and each
 * change is also handed to the crash handler, so a crash record can carry them. Live events take a
 * copy of that state in `captureEvent`, while old records become events through `eventFromRecord`;
 * both leave through `Client::send`.
 */
#include "telemetry/CrashReporting.h"

#include "platform/system/Folders.h"
#include "platform/system/Log.h"
#include "platform/system/Uuid.h"
#include "telemetry/CrashHandler.h"
#include "telemetry/PrivacyFilters.h"
#include "telemetry/ProductAnalytics.h"
#include "telemetry/SystemFacts.h"
#include "telemetry/TelemetryUploader.h"

#include <algorithm>
#include <deque>
#include <functional>
#include <mutex>

namespace qf {

namespace {

const Logger& log() {
  // Never destroyed: worker threads may still log while the process exits.
  static const Logger* logger = new Logger("telemetry", "crash");
  return *logger;
}

// Records older than the newest few are dropped: a crash loop must not fill the disk.
constexpr std::size_t kMaxPendingRecords = 10;
// Extension of a pending record while it is being read.
constexpr std::string_view kRecordBeingRead = ".reading";
// Sent records stay this long (and at most this many) in "sent", so a diagnostics bundle made
// days after a crash still carries it.
constexpr auto kSentRecordLifetime = std::chrono::hours(24 * 7);
constexpr std::size_t kMaxSentRecords = 20;

// Moves a sent record into "sent" and drops the records there that are too old or too many.
void keepSentRecord(const std::filesystem::path& record, const std::filesystem::path& sentFolder) {
  std::error_code error;
  std::filesystem::create_directories(sentFolder, error);
  // A rename leaves the last write time alone, so the age checked below runs from when the record
  // was written, not from when it was sent. If the move fails, the record is deleted, because
  // leaving it in "pending" would send it again at the next start.
  std::filesystem::rename(record, sentFolder / record.filename(), error);
  if (error) std::filesystem::remove(record, error);
  std::vector<std::pair<std::filesystem::file_time_type, std::filesystem::path>> kept;
  const auto now = std::filesystem::file_time_type::clock::now();
  for (const auto& entry : std::filesystem::directory_iterator(sentFolder, error)) {
    if (!CrashHandler::isRecordFile(entry.path())) continue;
    std::error_code timeError;
    const auto time = std::filesystem::last_write_time(entry.path(), timeError);
    if (timeError || now - time > kSentRecordLifetime) std::filesystem::remove(entry.path(), timeError);
    else kept.emplace_back(time, entry.path());
  }
  if (kept.size() <= kMaxSentRecords) return;
  // Newest first, so the tail holds the oldest: with 23 records kept, indexes 20, 21 and 22 are
  // removed.
  std::ranges::sort(kept, std::greater<>(), &decltype(kept)::value_type::first);
  for (std::size_t i = kMaxSentRecords; i < kept.size(); ++i) std::filesystem::remove(kept[i].second, error);
}

// Gives nothing for missing info, an absent key or a value that is not a string, so callers handle
// all three the same way.
std::optional<std::string> infoString(const std::optional<TelemetryProperties>& info, std::string_view key) {
  if (!info) return std::nullopt;
  auto found = info->find(key);
  if (found == info->end() || !found->second.string()) return std::nullopt;
  return *found->second.string();
}

// A UUID has 36 characters, four of them hyphens; removing those leaves an id of 32 hexadecimal
// digits.
std::string newEventId() {
  std::string id = Uuid::random().toLowerString();
  std::erase(id, '-');
  return id;
}

// Builds the event from what the record holds, not from the running process, since the crash may
// belong to another build. Fields the record lacks stay unset; `start` fills in a missing release
// afterwards.
CrashEvent eventFromRecord(const CrashRecord& record) {
  CrashEvent event;
  event.eventId = newEventId();
  event.timestamp = record.crashedAt;
  event.level = CrashLevel::fatal;
  CrashException exception;
  exception.type = record.signalName;
  exception.value = "Fatal signal " + record.signalName;
  CrashMechanism mechanism;
  mechanism.type = "signalhandler";
  TelemetryProperties data{{"signal", record.signal}, {"code", record.code}};
  if (record.faultAddress) {
    // The longest 64-bit address takes 19 bytes: "0x", 16 digits and the terminating zero.
    char text[24];
    std::snprintf(text, sizeof text, "0x%llx", static_cast<unsigned long long>(*record.faultAddress));
    data.emplace("fault_address", std::string(text));
  }
  mechanism.data = std::move(data);
  exception.mechanism = std::move(mechanism);
  std::vector<CrashStackFrame> frames;
  // Only raw addresses are known here, so the first field of each frame stays empty.
  for (auto address : record.backtrace) frames.push_back({std::nullopt, address});
  exception.stackTrace = std::move(frames);
  event.exceptions.push_back(std::move(exception));

  // Reads back the JSON that `Client::publishScope` writes. Each part is looked up and
  // type-checked separately, because "release" is optional and "contexts" is left out when the
  // snapshot was too large; one missing part does not cost the others.
  if (record.scope.is_object()) {
    if (auto release = record.scope.find("release"); release != record.scope.end() && release->is_string())
      event.release = release->get<std::string>();
    if (auto environment = record.scope.find("environment");
        environment != record.scope.end() && environment->is_string())
      event.environment = environment->get<std::string>();
    if (auto tags = record.scope.find("tags"); tags != record.scope.end() && tags->is_object()) {
      TelemetryTags values;
      for (const auto& [key, value] : tags->items())
        if (value.is_string()) values.emplace(key, value.get<std::string>());
      event.tags = std::move(values);
    }
    if (auto contexts = record.scope.find("contexts"); contexts != record.scope.end() && contexts->is_object()) {
      TelemetryContexts values;
      for (const auto& [key, value] : contexts->items()) values.emplace(key, telemetryPropertiesFromJson(value));
      event.contexts = std::move(values);
    }
  }
  for (const auto& json : record.breadcrumbs) {
    Breadcrumb breadcrumb;
    breadcrumb.category = json.value("category", "");
    if (json.contains("message") && json["message"].is_string()) breadcrumb.message = json["message"].get<std::string>();
    if (json.contains("data")) breadcrumb.data = telemetryPropertiesFromJson(json["data"]);
    // A missing or unreadable timestamp leaves the breadcrumb's default value in place.
    if (auto date = parseIsoDate(json.value("timestamp", ""))) breadcrumb.timestamp = *date;
    std::string level = json.value("level", "info");
    // Text other than "warning", "error" or "debug" becomes info, as does a missing level.
    breadcrumb.level = level == "warning" ? CrashLevel::warning
                       : level == "error" ? CrashLevel::error
                       : level == "debug" ? CrashLevel::debug
                                          : CrashLevel::info;
    event.breadcrumbs.push_back(std::move(breadcrumb));
  }
  return event;
}

}  // namespace

// Everything that exists only while reporting runs. `configuration` and `uploader` are set before
// the client is published and not changed afterwards, so they are read without the lock; `scope`
// and `breadcrumbs` change at run time and need `mutex`.
struct CrashReporting::Client {
  Configuration configuration;
  mutable std::mutex mutex;
  CrashScope scope;
  std::deque<Breadcrumb> breadcrumbs;
  std::unique_ptr<TelemetryUploader> uploader;
  bool handlerInstalled = false;

  // The scope as the crash handler will write it; called with `mutex` held.
  void publishScope() const {
    if (!handlerInstalled) return;
    Json snapshot{{"environment", configuration.options.environment}, {"tags", toJson(scope.tags)}};
    if (configuration.options.releaseName) snapshot["release"] = *configuration.options.releaseName;
    Json contexts = Json::object();
    for (const auto& [name, context] : scope.contexts) contexts[name] = toJson(context);
    snapshot["contexts"] = std::move(contexts);
    auto text = toCompactJson(snapshot);
    if (text && text->size() > CrashHandler::kScopeBytes) {
      // Contexts are the bulky part; the tags alone still say what was going on.
      snapshot.erase("contexts");
      text = toCompactJson(snapshot);
    }
    if (text) CrashHandler::publishScope(*text);
  }

  // Shrinks the breadcrumb in steps until it fits the handler's limit: first whole, then without
  // "data", then with the message cut to half the limit, which leaves the other half for the
  // remaining keys. The copy kept in the client is not shortened.
  void publishBreadcrumb(const Breadcrumb& breadcrumb) const {
    if (!handlerInstalled) return;
    Json json = toJson(breadcrumb);
    auto text = toCompactJson(json);
    if (text && text->size() > CrashHandler::kBreadcrumbBytes) {
      json.erase("data");
      text = toCompactJson(json);
    }
    if (text && text->size() > CrashHandler::kBreadcrumbBytes && breadcrumb.message) {
      json["message"] = breadcrumb.message->substr(0, CrashHandler::kBreadcrumbBytes / 2);
      text = toCompactJson(json);
    }
    if (text) CrashHandler::publishBreadcrumb(*text);
  }

  // Without an uploader the event is discarded and `completion` is never called. A crash record
  // therefore stays in "pending", and a later start that can send picks it up again.
  void send(CrashEvent event, std::function<void(bool)> completion = {}) {
    if (!uploader) return;
    auto shared = std::make_shared<CrashEvent>(std::move(event));
    // Scrubbing and JSON conversion happen when the uploader calls this function. It moves the
    // event out of the shared pointer, so it can deliver the full event only once.
    uploader->enqueue({[shared] { return std::optional<Json>(toJson(scrubEvent(std::move(*shared)))); },
                       std::move(completion)});
  }
};

// The constructor and destructor are defined here because `unique_ptr<Client>` needs the complete
// `Client` type, which the header only declares.
CrashReporting::CrashReporting() = default;
CrashReporting::~CrashReporting() = default;

CrashReporting& CrashReporting::shared() {
  static CrashReporting* instance = new CrashReporting();  // lives until the process ends
  return *instance;
}

CrashReporting::Options CrashReporting::configureOptions(const std::optional<TelemetryProperties>& info) {
  Options options;
  options.endpoint = telemetryBuildSettings().crashReportingEndpoint;
  options.key = telemetryBuildSettings().crashReportingKey;
  auto identifier = infoString(info, "applicationID");
  auto version = infoString(info, "applicationVersion");
  auto build = infoString(info, "buildNumber");
  if (identifier && version && build) options.releaseName = *identifier + "@" + *version + "+" + *build;
  return options;
}

CrashReporting::Configuration CrashReporting::defaultConfiguration() {
  Configuration configuration;
  configuration.options = configureOptions(mainBundleInfo());
  return configuration;
}

void CrashReporting::start() { start(defaultConfiguration(), processEnvironment()); }

void CrashReporting::start(const Configuration& configuration, const Environment& environment) {
  // Makes a second call harmless once a client exists. A start refused below leaves `client_`
  // empty, so a later call with another environment can still succeed.
  if (client_) return;
  if (!isOutsideTestHost(environment)) {
    log().info("[CRASH_REPORTING]", {{"event", "not_started"}, {"reason", "telemetry_disabled"}});
    return;
  }
  warmUpPrivacyFilters();
  auto client = std::make_unique<Client>();
  client->configuration = configuration;
  if (client->configuration.crashFolder.empty())
    client->configuration.crashFolder = Folders::applicationSupport() / "Crashes";
  // An empty or refused endpoint turns off sending only: the handler, scope and breadcrumbs below
  // still work.
  if (!configuration.options.endpoint.empty()) {
    TelemetryUploader::Settings settings;
    settings.label = "crash-reporting";
    settings.url = configuration.options.endpoint;
    settings.key = configuration.options.key;
    settings.capacity = configuration.maxQueuedEvents;
    settings.batchSize = 1;
    settings.flushInterval = std::chrono::milliseconds(0);
    auto uploader = TelemetryUploader::make(std::move(settings));
    if (uploader) client->uploader = std::move(*uploader);
    else log().error("[CRASH_REPORTING]", {{"event", "endpoint_refused"}, {"reason", uploader.error()}});
  }

  const auto version = SystemFacts::operatingSystemVersion();
  const auto& info = mainBundleInfo();
  // Set before the first `publishScope`, so even a crash right after start carries the release
  // tags. No lock is needed, as no other thread can reach this client yet.
  setReleaseTags(client->scope, infoString(info, "applicationVersion").value_or("unknown"),
                 infoString(info, "buildNumber").value_or("unknown"), version.text(), version.major);

  const auto folder = client->configuration.crashFolder;
  const auto pendingFolder = folder / "pending";
  std::error_code error;
  std::filesystem::create_directories(pendingFolder, error);
  // Replaces the folder's mode with access for the owner alone, which also closes the "pending"
  // and "sent" folders inside it to other users.
  std::filesystem::permissions(folder, std::filesystem::perms::owner_all, error);

  // Records of earlier runs move to "pending" first, so the handler's folder only ever holds
  // crashes that have not been seen, and each one counts once.
  bool crashed = false;
  for (const auto& entry : std::filesystem::directory_iterator(folder, error)) {
    const auto& path = entry.path();
    if (CrashHandler::isRecordFile(path)) {
      crashed = true;
      std::filesystem::rename(path, pendingFolder / path.filename(), error);
    } else if (CrashHandler::isPartialRecordFile(path)) {
      // The handler did not finish; the crash happened, but the record cannot be trusted.
      crashed = true;
      std::filesystem::remove(path, error);
    }
  }

  {
    std::lock_guard lock(client->mutex);
    if (configuration.installCrashHandler) {
      // Must come before `publishScope`, which does nothing until `handlerInstalled` is true.
      client->handlerInstalled = CrashHandler::install(folder);
      if (!client->handlerInstalled) log().error("[CRASH_REPORTING]", {{"event", "handler_not_installed"}});
    }
    client->publishScope();
  }

  Client* raw = client.get();
  client_ = std::move(client);
  crashedLastRun_.store(crashed, std::memory_order_release);
  // Stored last, with release order: a thread that sees true through the acquire load in
  // `isEnabled` also sees `client_` and `crashedLastRun_`. From here on other threads may capture
  // events while the old records are still being read.
  enabled_.store(true, std::memory_order_release);

  // A record is moved out of the record pattern while it is read: one that brings the reader down
  // is found set aside at the next start and dropped, instead of ending every launch after it.
  std::vector<std::filesystem::path> pending;
  for (const auto& entry : std::filesystem::directory_iterator(pendingFolder, error)) {
    if (CrashHandler::isRecordFile(entry.path())) {
      pending.push_back(entry.path());
    } else if (entry.path().extension() == kRecordBeingRead) {
      log().notice("[CRASH_REPORTING]", {{"event", "crash_record_dropped"}, privateField("file", entry.path().string())});
      std::filesystem::remove(entry.path(), error);
    }
  }
  // Newest first, so the index limit in the loop below keeps the latest crashes.
  std::sort(pending.begin(), pending.end(), [](const auto& a, const auto& b) {
    std::error_code ignored;
    return std::filesystem::last_write_time(a, ignored) > std::filesystem::last_write_time(b, ignored);
  });
  for (std::size_t index = 0; index < pending.size(); ++index) {
    const auto& path = pending[index];
    auto setAside = path;
    setAside += kRecordBeingRead;
    std::optional<CrashRecord> record;
    // The index is tested first, so records past the limit are not even renamed. With 12 records,
    // those at 10 and 11 reach the check below with no `record` and are deleted.
    if (index < kMaxPendingRecords && (std::filesystem::rename(path, setAside, error), !error)) {
      record = CrashHandler::readRecord(setAside);
      // Restores the normal name once reading has succeeded, so the record counts as pending until
      // it is sent, even if the process ends first.
      if (record) std::filesystem::rename(setAside, path, error);
    }
    if (!record || error) {
      log().notice("[CRASH_REPORTING]", {{"event", "crash_record_dropped"}, privateField("file", path.string())});
      std::filesystem::remove(path, error);
      // The file may be under either name, depending on which step failed, so both are removed;
      // removing a name that does not exist is not an error.
      std::filesystem::remove(setAside, error);
      continue;
    }
    CrashEvent event = eventFromRecord(*record);
    // The recorded release wins, because the app may have been updated since the crash.
    if (!event.release) event.release = raw->configuration.options.releaseName;
    // Goes straight to `send`, bypassing `captureEvent`, so this run's scope and breadcrumbs do
    // not mix with those of the crash. The lambda copies `path`, since `pending` may be gone when
    // it runs. After a failed send the file stays for the next start.
    raw->send(std::move(event), [path, sentFolder = folder / "sent"](bool sent) {
      if (sent) keepSentRecord(path, sentFolder);
    });
  }

  log().info("[CRASH_REPORTING]", {{"event", "started"},
                                   {"crashed_last_run", crashed},
                                   {"pending_records", pending.size()},
                                   {"sending", raw->uploader != nullptr},
                                   {"crash_handler", raw->handlerInstalled}});
}

void CrashReporting::configureScope(const ScopeBlock& block) {
  if (!isEnabled() || !block) return;
  std::lock_guard lock(client_->mutex);
  // Runs with the mutex held, so the block must not call back into this object's scope, breadcrumb
  // or capture operations: `std::mutex` is not recursive.
  block(client_->scope);
  client_->publishScope();
}

CrashScope CrashReporting::currentScope() const {
  if (!isEnabled()) return {};
  std::lock_guard lock(client_->mutex);
  return client_->scope;
}

void CrashReporting::addBreadcrumb(std::string_view category, std::string_view message,
                                   const std::optional<TelemetryProperties>& data) {
  if (!isEnabled()) return;
  Breadcrumb breadcrumb;
  breadcrumb.category = std::string(category);
  breadcrumb.message = std::string(message);
  breadcrumb.data = sanitizedTelemetryProperties(data);
  breadcrumb.level = CrashLevel::info;
  addBreadcrumb(std::move(breadcrumb));
}

void CrashReporting::addBreadcrumb(Breadcrumb breadcrumb) {
  if (!isEnabled()) return;
  if (breadcrumb.timestamp == Date{}) breadcrumb.timestamp = currentDate();
  // Scrubbed before both uses below, so neither the crash handler nor the stored list receives the
  // raw text; done outside the lock to keep it short.
  breadcrumb = scrubBreadcrumb(std::move(breadcrumb));
  std::lock_guard lock(client_->mutex);
  // Published before the move on the next line empties `breadcrumb`. With a limit of 100, the
  // 101st entry pushes out the oldest.
  client_->publishBreadcrumb(breadcrumb);
  client_->breadcrumbs.push_back(std::move(breadcrumb));
  while (client_->breadcrumbs.size() > client_->configuration.maxBreadcrumbs) client_->breadcrumbs.pop_front();
}

std::vector<Breadcrumb> CrashReporting::breadcrumbs() const {
  if (!isEnabled()) return {};
  std::lock_guard lock(client_->mutex);
  return {client_->breadcrumbs.begin(), client_->breadcrumbs.end()};
}

void CrashReporting::captureTypedEvent(CrashLevel level, std::string_view message, std::string_view kind,
                                       std::vector<std::string> groupingValues, const ScopeBlock& block,
                                       std::string_view area) {
  if (!isEnabled()) return;
  CrashEvent event;
  event.level = level;
  event.message = std::string(message);
  // Two extra places for area and kind, which come first: two grouping values give a fingerprint
  // of four entries, in the order given.
  event.fingerprint.reserve(groupingValues.size() + 2);
  event.fingerprint.emplace_back(area);
  event.fingerprint.emplace_back(kind);
  for (auto& value : groupingValues) event.fingerprint.push_back(std::move(value));
  captureEvent(std::move(event), block);
}

// Combines the event with a snapshot of the shared state. Breadcrumbs the caller put in the event
// are replaced by the stored ones.
void CrashReporting::captureEvent(CrashEvent event, const ScopeBlock& block) {
  if (!isEnabled()) return;
  CrashScope scope;
  {
    std::lock_guard lock(client_->mutex);
    scope = client_->scope;
    event.breadcrumbs.assign(client_->breadcrumbs.begin(), client_->breadcrumbs.end());
  }
  // Runs after the lock is released and on the copy, so its changes end with this event and it may
  // use this object's other operations.
  if (block) block(scope);
  TelemetryTags tags = std::move(scope.tags);
  if (event.tags)
    for (auto& [key, value] : *event.tags) tags.insert_or_assign(key, value);
  if (!tags.empty() || event.tags) event.tags = std::move(tags);
  TelemetryContexts contexts = std::move(scope.contexts);
  if (event.contexts)
    for (auto& [key, value] : *event.contexts) contexts.insert_or_assign(key, value);
  if (!contexts.empty() || event.contexts) event.contexts = std::move(contexts);
  if (event.eventId.empty()) event.eventId = newEventId();
  if (event.timestamp == Date{}) event.timestamp = currentDate();
  if (!event.release) event.release = client_->configuration.options.releaseName;
  // Always overwritten, unlike the id, timestamp and release, which are filled in only when
  // missing.
  event.environment = client_->configuration.options.environment;
  client_->send(std::move(event));
}

bool CrashReporting::flush(std::chrono::milliseconds timeout) {
  // With no client or uploader nothing can be waiting, so this reports success at once.
  if (!isEnabled() || !client_->uploader) return true;
  return client_->uploader->flush(timeout);
}

std::size_t CrashReporting::pendingEventCount() const {
  if (!isEnabled() || !client_->uploader) return 0;
  return client_->uploader->pendingCount();
}

std::size_t CrashReporting::droppedEventCount() const {
  // Events discarded because there is no uploader are not counted; the number comes from the
  // uploader alone.
  if (!isEnabled() || !client_->uploader) return 0;
  return client_->uploader->droppedCount();
}

}  // namespace qf
