#pragma once
// Which image files a project save may copy into its package. A project file names its wallpaper
// and logo by path; a crafted project could name any file the user can read (a key, a document),
// and embedding copies the bytes into the package. So a file is embedded only when the user chose
// it in this program (an image picker, the watermark library) or when it is one of our own look
// asset copies, and only when its bytes decode as an image.
#include <filesystem>
#include <string_view>

namespace qf::AppearanceImageChoices {

// Records a file the user picked; kept for the life of the process.
void rememberUserChoice(const std::filesystem::path& path);
// The user picked it, or it lies in the look assets folder. Symbolic links are resolved first,
// so a link never lends its trusted place to a file elsewhere.
bool isChosen(const std::filesystem::path& path);
// Whether `bytes` decode as an image of bounded size.
bool decodesAsImage(std::string_view bytes);
// Forgets every recorded choice (for tests).
void forgetAll();

}  // namespace qf::AppearanceImageChoices
