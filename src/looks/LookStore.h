#pragma once
// The user's library of saved looks: "looks-v1.json" in the application's Application Support
// folder, with the identifier of the look chosen as default. The built-in default look is never
// stored; the store answers for it by its fixed identifier.
//
// A file that cannot be read or decoded leaves the store failed for the life of the process: it
// serves the built-in look and refuses every change, so a damaged or newer file is never
// overwritten. A damaged file is also moved aside under a dated name (kept, and logged), so the
// next launch starts with an empty library instead of failing again. Main thread only.
#include "looks/SavedLook.h"
#include "platform/system/Files.h"

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <variant>
#include <vector>

namespace qf {

struct LookStoreError {
  enum class Case { notFound, emptyName, duplicateName };
  Case kind = Case::notFound;
  std::optional<Uuid> identifier;  // the identifier asked for, for notFound
  std::string errorDescription() const;
  bool operator==(const LookStoreError&) const = default;
};

using LookStoreFailure = std::variant<LookStoreError, LookSchemaError, DecodingError, FileError>;
std::string describe(const LookStoreFailure& failure);

class LookStore {
public:
  template <typename T>
  using Result = std::expected<T, LookStoreFailure>;

  // With a folder the file lies in it; without one, in the application's Application Support folder.
  explicit LookStore(std::optional<std::filesystem::path> directory = std::nullopt);
  static LookStore& shared();

  const std::vector<SavedLook>& looks() const { return looks_; }
  const std::optional<Uuid>& defaultLookID() const { return defaultLookID_; }
  const std::optional<LookStoreFailure>& loadError() const { return loadError_; }
  const std::filesystem::path& fileURL() const { return fileURL_; }
  // Where a damaged file was moved, when one was.
  const std::optional<std::filesystem::path>& movedAsidePath() const { return movedAside_; }

  // Called after every published change.
  void addObserver(std::function<void()> observer) { observers_.push_back(std::move(observer)); }

  std::optional<SavedLook> storedLook(const Uuid& id) const;
  SavedLook defaultLook() const;
  Result<SavedLook> look(const std::optional<Uuid>& id) const;

  Result<SavedLook> create(const std::string& name, const LookSettings& settings);
  Result<SavedLook> update(const Uuid& id, const std::optional<std::string>& name, const LookSettings& settings);
  Result<SavedLook> rename(const Uuid& id, const std::string& name);
  Result<SavedLook> duplicate(const Uuid& id, const std::optional<std::string>& name);
  Result<void> remove(const Uuid& id);
  Result<void> setDefaultLook(const std::optional<Uuid>& id);

  static Result<std::string> validatedName(const std::string& name);

private:
  void load();
  bool isNameTaken(const std::string& name, const std::optional<Uuid>& except) const;
  Result<std::vector<SavedLook>> persist(std::vector<SavedLook> looks, const std::optional<Uuid>& defaultID);
  void publish();

  std::vector<SavedLook> looks_;
  std::optional<Uuid> defaultLookID_;
  std::optional<LookStoreFailure> loadError_;
  std::filesystem::path fileURL_;
  std::optional<std::filesystem::path> movedAside_;
  std::vector<std::function<void()>> observers_;
};

}  // namespace qf
