#pragma once
// Shows files selected in the desktop's file manager through its D-Bus interface
// (org.freedesktop.FileManager1.ShowItems on the session bus).
//
//   if (auto shown = showItemsInFileManager({exported}); !shown) openFolder(exported.parent_path());
//
// Main thread: the call waits (at most a few seconds) for the file manager's answer.
#include <expected>
#include <filesystem>
#include <string>
#include <vector>

namespace qf {

// The bus's error text when no file manager answers (none registered, no session bus).
std::expected<void, std::string> showItemsInFileManager(const std::vector<std::filesystem::path>& files);

}  // namespace qf
