#pragma once
// Where this user's diagnostics records (stop markers, receipts, liveness) live: a folder only this
// user can write. A later start trusts what it finds there, so a folder another user could have
// made or linked first is never used.
#include <filesystem>
#include <optional>
#include <string>

namespace qf::private_diagnostics_folder {

// Why `folder` cannot hold the records, or nothing when it can; a missing folder is made (0700)
// first, and one open to others is closed.
std::optional<std::string> refusal(const std::filesystem::path& folder);

// The application's own Diagnostics folder when it passes, else one in this user's private runtime
// folder.
std::filesystem::path choose();

}  // namespace qf::private_diagnostics_folder
