// Draws the live preview's pointer artwork into a folder, with the Qt resource file that lists it,
// when the project builds: paint-preview-cursors <folder> <resource file>.
#include "looks/CursorPackPainter.h"

#include "platform/system/Files.h"

#include <cstdio>

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: %s <folder> <resource file>\n", argv[0]);
    return 2;
  }
  const std::filesystem::path folder = argv[1];
  const auto names = qf::CursorPackPainter::writePreviewArtwork(folder);
  if (!names) {
    std::fprintf(stderr, "could not write the pointer artwork into %s\n", argv[1]);
    return 1;
  }
  std::string list = "<RCC>\n  <qresource prefix=\"/cursors\">\n";
  for (const auto& name : *names)
    list += "    <file alias=\"" + name + "\">" + (folder / name).string() + "</file>\n";
  list += "  </qresource>\n</RCC>\n";
  if (!qf::writeFileAtomically(argv[2], list)) {
    std::fprintf(stderr, "could not write %s\n", argv[2]);
    return 1;
  }
  return 0;
}
