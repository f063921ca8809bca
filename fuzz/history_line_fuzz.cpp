// "history.jsonl": edit records and the cursor checkpoint, loaded and replayed over a document
// whose one segment has the identifier the seed records name.
#include "FuzzSupport.h"
#include "editing/UndoRedoManager.h"

using namespace qf;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static const EditorDocument base = [] {
    EditorDocument document;
    document.segments = {VideoSegment{*Uuid::fromString("AAAAAAAA-0000-4000-8000-000000000001"), 0, 10, true, 1}};
    document.totalSourceDuration = 10;
    return document;
  }();
  const auto file = fuzz::writeScratchFile("history.jsonl", data, size);
  // Nothing is written back: the writes only report success.
  auto ignoreWrite = [](std::string_view, const std::filesystem::path&) -> std::expected<void, FileError> { return {}; };
  UndoRedoManager manager(file, ignoreWrite, ignoreWrite, [](std::string_view, const HistoryError&, bool) {});
  manager.setBaseDocument(base);
  if (auto document = manager.loadHistory(std::nullopt, base.totalSourceDuration)) (void)toCompactJson(Json(*document));
  for (int i = 0; i < 3; ++i) (void)manager.undo();
  for (int i = 0; i < 3; ++i) (void)manager.redo();
  return 0;
}
