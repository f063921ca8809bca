/*
 * The library lives in memory and is mirrored to one JSON file, read once at construction. A
 * change checks the identifier or name, edits a copy of the list and passes it to persist. Only
 * after the write succeeds does the copy replace the list in memory, and then the observers are
 * called. A failed write therefore leaves memory as it was and notifies nobody.
 */
#include "looks/LookStore.h"

#include "platform/system/Clock.h"
#include "platform/system/Folders.h"
#include "platform/system/Log.h"

#include <QString>

#include <algorithm>

namespace qf {
namespace {

// load accepts versions 1 and 2 while persist writes this one, so an older file is raised at its
// first change.
constexpr std::int64_t envelopeSchemaVersion = 2;

const Logger& storeLog() {
  static const Logger logger("com.quillframe", "LookStore");
  return logger;
}

// Colons are replaced because the text becomes part of a file name, and some file systems refuse
// them there.
std::string dateStamp() {
  std::string text = formatIsoDate(currentDate());
  std::replace(text.begin(), text.end(), ':', '-');
  return text;
}

}  // namespace

std::string LookStoreError::errorDescription() const {
  switch (kind) {
    case Case::notFound: return "That Look is no longer available.";
    case Case::emptyName: return "A Look needs a name.";
    case Case::duplicateName: return "A Look with that name already exists.";
  }
  return {};
}

// The error types name their text differently, so the branch is chosen at compile time; an
// ordinary if would not compile for every type.
std::string describe(const LookStoreFailure& failure) {
  return std::visit(
      [](const auto& e) -> std::string {
        using T = std::decay_t<decltype(e)>;
        if constexpr (std::is_same_v<T, DecodingError> || std::is_same_v<T, FileError>) return e.message();
        else return e.errorDescription();
      },
      failure);
}

LookStore::LookStore(std::optional<std::filesystem::path> directory) {
  // The path must be set before load, which reads from it.
  fileURL_ = directory.value_or(Folders::applicationSupport()) / "looks-v1.json";
  load();
}

LookStore& LookStore::shared() {
  static LookStore store;
  return store;
}

void LookStore::load() {
  looks_.clear();
  defaultLookID_.reset();
  loadError_.reset();
  std::error_code error;
  // A file that does not exist is an empty library, not an error, so changes remain possible.
  if (!std::filesystem::exists(fileURL_, error)) return;
  auto text = readFile(fileURL_);
  // A file that exists but cannot be read stays where it is; its content has not been found
  // damaged.
  if (!text) {
    loadError_ = text.error();
    return;
  }
  // Everything is decoded into local values first, and the first failure ends the whole load. One
  // bad look therefore fails the library instead of silently dropping out of it at the next save.
  auto decoded = [&]() -> std::expected<std::pair<std::vector<SavedLook>, std::optional<Uuid>>, LookStoreFailure> {
    auto json = parseJson(*text);
    if (!json) return std::unexpected(DecodingError::dataCorrupted(json.error().message()));
    auto envelope = decodeObject(*json, [](const JsonObjectReader& r) {
      return std::tuple(r.required<std::int64_t>("schemaVersion"), r.optional<std::string>("defaultLookID"));
    });
    if (!envelope) return std::unexpected(envelope.error());
    auto [version, defaultText] = *envelope;
    // A newer library is refused as such, before its looks are judged.
    if (version != 1 && version != 2) return std::unexpected(LookSchemaError{version});
    const Json* list = json->contains("looks") ? &(*json)["looks"] : nullptr;
    if (!list) return std::unexpected(DecodingError{DecodingError::Kind::keyNotFound, "looks", "No value associated with key \"looks\"."});
    if (!list->is_array()) return std::unexpected(detail::wrongType("an array", *list));
    std::vector<SavedLook> looks;
    for (const auto& item : *list) {
      auto look = SavedLook::decodeLook(item);
      if (!look) {
        // The two kinds of error are kept apart because the kind decides below whether the file is
        // moved. A single look with an unsupported schema leaves the file in place.
        if (auto schema = std::get_if<LookSchemaError>(&look.error())) return std::unexpected(*schema);
        return std::unexpected(std::get<DecodingError>(look.error()));
      }
      looks.push_back(std::move(*look));
    }
    std::optional<Uuid> defaultID;
    // Only the form of the identifier is checked. One that names no stored look is accepted, and
    // defaultLook then falls back to the built-in look.
    if (defaultText) {
      defaultID = Uuid::fromString(*defaultText);
      if (!defaultID) return std::unexpected(DecodingError::dataCorrupted("Attempted to decode UUID from invalid UUID string."));
    }
    return std::pair{std::move(looks), defaultID};
  }();
  if (!decoded) {
    loadError_ = decoded.error();
    // Only a decoding error counts as damage. An unsupported schema version leaves the file under
    // its own name, for a program that can read it.
    bool damaged = std::holds_alternative<DecodingError>(decoded.error());
    if (damaged) {
      // Keep the bytes for the user or support, out of the way of the next launch.
      auto aside = fileURL_.parent_path() / ("looks-v1.corrupt-" + dateStamp() + ".json");
      std::filesystem::rename(fileURL_, aside, error);
      // If the rename fails, movedAside_ stays empty, and the log entry records that the file was
      // not moved.
      if (!error) movedAside_ = aside;
      storeLog().error("[LOOK_STORE_LOAD_FAILED]", {{"reason", describe(decoded.error())}, {"moved_aside", !error},
                                                     privateField("path", aside.string())});
    } else {
      storeLog().error("[LOOK_STORE_LOAD_FAILED]", {{"reason", describe(decoded.error())}, {"moved_aside", false}});
    }
    return;
  }
  looks_ = std::move(decoded->first);
  defaultLookID_ = decoded->second;
}

// Observers run in the order they were added, before the changing method returns. Callers update
// the members first, so observers see the new state.
void LookStore::publish() {
  for (const auto& observer : observers_) observer();
}

std::optional<SavedLook> LookStore::storedLook(const Uuid& id) const {
  for (const auto& look : looks_)
    if (look.id == id) return look;
  return std::nullopt;
}

SavedLook LookStore::defaultLook() const {
  if (defaultLookID_)
    if (auto stored = storedLook(*defaultLookID_)) return *stored;
  return SavedLook::builtInDefault();
}

// The order of the checks matters. The built-in look is answered before the load error is
// considered, so it can be had from a failed store too. No identifier means the default look.
LookStore::Result<SavedLook> LookStore::look(const std::optional<Uuid>& id) const {
  if (id && *id == SavedLook::builtInDefaultID()) return SavedLook::builtInDefault();
  if (loadError_) return std::unexpected(*loadError_);
  if (!id) return defaultLook();
  if (auto stored = storedLook(*id)) return *stored;
  return std::unexpected(LookStoreError{LookStoreError::Case::notFound, *id});
}

// Surrounding whitespace is dropped, so "  Warm " becomes "Warm" and a name of blanks alone is
// refused. Callers store the returned text, not their input.
LookStore::Result<std::string> LookStore::validatedName(const std::string& name) {
  QString trimmed = QString::fromStdString(name).trimmed();
  if (trimmed.isEmpty()) return std::unexpected(LookStoreError{LookStoreError::Case::emptyName, std::nullopt});
  return trimmed.toStdString();
}

// Case is ignored, so "warm" collides with "Warm". The look named by except is passed over, which
// lets it keep its name or change only its case. With nullopt no look is passed over.
bool LookStore::isNameTaken(const std::string& name, const std::optional<Uuid>& except) const {
  const QString candidate = QString::fromStdString(name);
  return std::any_of(looks_.begin(), looks_.end(), [&](const SavedLook& look) {
    return look.id != except && QString::fromStdString(look.name).compare(candidate, Qt::CaseInsensitive) == 0;
  });
}

// Returns the list as written, with its schema versions raised, and callers must adopt that one so
// that memory and file agree. It does not touch looks_ or defaultLookID_ itself.
LookStore::Result<std::vector<SavedLook>> LookStore::persist(std::vector<SavedLook> looks, const std::optional<Uuid>& defaultID) {
  // This check keeps every change from writing after a failed load. The list is empty then, so
  // changes that look up an identifier end earlier with notFound, while create with a usable name
  // reaches this error.
  if (loadError_) return std::unexpected(*loadError_);
  std::error_code error;
  std::filesystem::create_directories(fileURL_.parent_path(), error);
  if (error) return std::unexpected(FileError::fromErrno(error.value(), fileURL_.parent_path(), "create folder"));
  for (auto& look : looks) look.settings.schemaVersion = 2;
  Json envelope{{"schemaVersion", envelopeSchemaVersion}, {"looks", looks}};
  // Without a default the key is left out, which load reads as no default.
  if (defaultID) envelope["defaultLookID"] = defaultID->toString();
  auto text = toCompactJson(envelope);
  if (!text) return std::unexpected(DecodingError::dataCorrupted(text.error().message()));
  if (auto written = writeFileAtomically(fileURL_, *text, std::filesystem::perms(0600)); !written) return std::unexpected(written.error());
  return looks;
}

LookStore::Result<SavedLook> LookStore::create(const std::string& name, const LookSettings& settings) {
  auto trimmed = validatedName(name);
  if (!trimmed) return std::unexpected(trimmed.error());
  if (isNameTaken(*trimmed, std::nullopt)) return std::unexpected(LookStoreError{LookStoreError::Case::duplicateName, std::nullopt});
  LookDate now = currentLookDate();
  auto list = looks_;
  // Both dates take the same value, so a new look shows equal creation and update times.
  list.push_back(SavedLook{Uuid::random(), *trimmed, settings, now, now, false});
  auto written = persist(std::move(list), defaultLookID_);
  if (!written) return std::unexpected(written.error());
  looks_ = std::move(*written);
  publish();
  // The new look was appended and persist keeps the order, so it is the last one.
  return looks_.back();
}

// Without a name the look keeps its present one, which still passes through the same checks. Its
// identifier is given to isNameTaken so that it does not collide with itself.
LookStore::Result<SavedLook> LookStore::update(const Uuid& id, const std::optional<std::string>& name, const LookSettings& settings) {
  auto position = std::find_if(looks_.begin(), looks_.end(), [&](const SavedLook& l) { return l.id == id; });
  if (position == looks_.end()) return std::unexpected(LookStoreError{LookStoreError::Case::notFound, id});
  auto trimmed = validatedName(name.value_or(position->name));
  if (!trimmed) return std::unexpected(trimmed.error());
  if (isNameTaken(*trimmed, id)) return std::unexpected(LookStoreError{LookStoreError::Case::duplicateName, std::nullopt});
  // An index is kept because replacing looks_ below invalidates the iterator.
  const auto index = static_cast<std::size_t>(position - looks_.begin());
  auto list = looks_;
  list[index].name = *trimmed;
  list[index].settings = settings;
  list[index].updatedAt = currentLookDate();
  list[index].isModified = false;
  auto written = persist(std::move(list), defaultLookID_);
  if (!written) return std::unexpected(written.error());
  looks_ = std::move(*written);
  publish();
  return looks_[index];
}

// This goes through update with the stored settings, so a rename also renews updatedAt and clears
// isModified.
LookStore::Result<SavedLook> LookStore::rename(const Uuid& id, const std::string& name) {
  auto stored = storedLook(id);
  if (!stored) return std::unexpected(LookStoreError{LookStoreError::Case::notFound, id});
  return update(id, name, stored->settings);
}

// Without a name, "Warm" is copied as "Warm Copy". Doing so again fails with duplicateName while
// that copy exists, since no number is added.
LookStore::Result<SavedLook> LookStore::duplicate(const Uuid& id, const std::optional<std::string>& name) {
  auto stored = storedLook(id);
  if (!stored) return std::unexpected(LookStoreError{LookStoreError::Case::notFound, id});
  return create(name.value_or(stored->name + " Copy"), stored->settings);
}

LookStore::Result<void> LookStore::remove(const Uuid& id) {
  if (!storedLook(id)) return std::unexpected(LookStoreError{LookStoreError::Case::notFound, id});
  auto list = looks_;
  std::erase_if(list, [&](const SavedLook& l) { return l.id == id; });
  // Removing the default look clears the default in the same write, so the file does not keep an
  // identifier whose look is gone. Any other default stays.
  std::optional<Uuid> newDefault = defaultLookID_ == id ? std::nullopt : defaultLookID_;
  auto written = persist(std::move(list), newDefault);
  if (!written) return std::unexpected(written.error());
  looks_ = std::move(*written);
  defaultLookID_ = newDefault;
  publish();
  return {};
}

// nullopt clears the choice, and defaultLook then answers with the built-in look. An identifier
// must belong to a stored look. The list itself is written again unchanged, since both share one
// file.
LookStore::Result<void> LookStore::setDefaultLook(const std::optional<Uuid>& id) {
  if (id && !storedLook(*id)) return std::unexpected(LookStoreError{LookStoreError::Case::notFound, *id});
  auto written = persist(looks_, id);
  if (!written) return std::unexpected(written.error());
  looks_ = std::move(*written);
  defaultLookID_ = id;
  publish();
  return {};
}

}  // namespace qf
