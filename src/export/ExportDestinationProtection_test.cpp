/*
 * Checks the destination guard, the temporary file names and the color tagging against real files,
 * since links, file identity and movie tags exist only on disk. Each test that touches the disk
 * builds what it needs in its own temporary folder. The color test follows one path from end to
 * end: ffmpeg writes a tagged source, the profile read from it decides the output profile, a short
 * movie is written with that, and ffprobe reads the tags back. It therefore needs ffmpeg with
 * libx264, and ffprobe, on the machine.
 */
#include "export/ExportColorProfiles.h"
#include "export/ExportDestinationProtection.h"

#include "platform/media/MovieWriter.h"
#include "platform/media/PixelBufferAdaptor.h"
#include "support/Command.h"
#include "support/TempDir.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <fstream>
#include <future>

using namespace qf;
namespace fs = std::filesystem;
using Error = ExportDestinationProtectionError;

// Some destinations earn two refusals, and the expected values pin which one wins: the package
// folder itself counts as not a regular file, and the recording inside it as a project source, not
// as something inside the package.
TEST(ExportDestinationProtection, RefusesFoldersLinksSourcesAndThePackage) {
  test::TempDir dir;
  const fs::path package = dir / "Demo.quillframe";
  fs::create_directories(package / "media");
  const fs::path screen = package / "media" / "screen.mov";
  std::ofstream(screen) << "recording";
  fs::create_directories(dir / "Movies");
  std::ofstream(dir / "Movies" / "old.mp4") << "old";
  fs::create_symlink(dir / "Movies" / "old.mp4", dir / "Movies" / "link.mp4");
  // Shares its inode with the recording while its name and folder lie outside the package, so
  // comparing paths cannot find it; only the file's identity can.
  fs::create_hard_link(screen, dir / "Movies" / "hard.mov");
  // A path through this link never mentions the package, so the guard has to resolve it before
  // comparing.
  fs::create_directory_symlink(package / "media", dir / "Movies" / "into-package");
  ::mkfifo((dir / "Movies" / "pipe.mp4").c_str(), 0600);

  // Only the recording is listed as a source, so export.mp4 in the package can be refused for its
  // place alone.
  const ExportDestinationProtection protection{.projectPackageURL = package, .protectedSourceURLs = {screen}};
  struct Case {
    fs::path destination;
    std::optional<Error> refusal;
  };
  // The first two cases must pass: a file that does not exist yet, and an ordinary file that the
  // export would replace.
  for (const Case& c : {Case{dir / "Movies" / "new.mp4", std::nullopt}, Case{dir / "Movies" / "old.mp4", std::nullopt},
                        Case{dir / "Movies" / "link.mp4", Error::destinationIsNotRegularFile},
                        Case{dir / "Movies", Error::destinationIsNotRegularFile},
                        Case{dir / "Movies" / "pipe.mp4", Error::destinationIsNotRegularFile},
                        Case{package, Error::destinationIsNotRegularFile},
                        Case{dir / "Movies" / "hard.mov", Error::destinationMatchesProjectSource},
                        Case{dir / "Movies" / ".." / "Demo.quillframe" / "media" / "screen.mov", Error::destinationMatchesProjectSource},
                        Case{package / "export.mp4", Error::destinationInsideProjectPackage},
                        Case{dir / "Movies" / "into-package" / "export.mp4", Error::destinationInsideProjectPackage}}) {
    EXPECT_EQ(protection.validate(c.destination), c.refusal) << c.destination;
  }
  // The same path is refused in the loop above; with no package and no sources set, there is
  // nothing to compare it with.
  EXPECT_EQ(ExportDestinationProtection{}.validate(package / "export.mp4"), std::nullopt);
  // Folder "a" does not exist, so the link before it is resolved and the missing tail is appended
  // as written.
  EXPECT_EQ(canonicalExportURL(dir / "Movies" / "into-package" / "a" / "b.mp4"), fs::canonical(package / "media") / "a" / "b.mp4");
  // An empty prefix fits even an empty path, while a prefix longer than the path never fits.
  EXPECT_TRUE(pathComponentsHavePrefix({}, {}));
  EXPECT_FALSE(pathComponentsHavePrefix({"/", "a"}, {"/"}));
}

TEST(ExportDestinationProtection, TemporaryNamesAndTheirRemoval) {
  test::TempDir dir;
  const fs::path temp = makeExportTempURL(dir / "Demo.mp4");
  EXPECT_EQ(temp.parent_path(), dir.path());
  const std::string name = temp.filename().string();
  EXPECT_TRUE(name.starts_with(".Demo-mux-")) << name;
  EXPECT_TRUE(name.ends_with(".tmp.mp4")) << name;
  // 10 characters before the UUID, 36 for its text with hyphens and 8 after it: 54 in all.
  EXPECT_EQ(name.size(), std::string(".Demo-mux-").size() + 36 + std::string(".tmp.mp4").size());
  // The same destination must give a new name each time, or two exports to it would write into one
  // temporary file.
  EXPECT_NE(makeExportTempURL(dir / "Demo.mp4"), temp);
  EXPECT_TRUE(makeExportTempURL(dir / "Demo").filename().string().ends_with(".tmp.tmp"));

  std::ofstream(temp) << "partial";
  std::ofstream(dir / "Demo.mp4") << "done";
  // The destination is offered for removal under two spellings. As paths, "./Demo.mp4" and
  // "Demo.mp4" in this folder compare unequal, so the preserved file survives only if both are
  // resolved first. The missing file must not cause a failure.
  removeExportTemporaryFiles({temp, dir / "Demo.mp4", dir / "." / "Demo.mp4", dir / "missing.mp4"}, {dir / "Demo.mp4"});
  EXPECT_FALSE(fs::exists(temp));
  EXPECT_TRUE(fs::exists(dir / "Demo.mp4"));
}

TEST(ExportColorProfiles, SourcesMergeAndTheOutputIsTaggedInTheFile) {
  using P = ExportSourceColorProfile;
  // Merging takes the wider gamut, one unknown source makes the whole result unknown even beside
  // HDR, and the place in the list does not matter: BT.2020 wins from the middle.
  EXPECT_EQ(mergedExportColorProfile({P::rec709, P::displayP3}), P::displayP3);
  EXPECT_EQ(mergedExportColorProfile({P::hdr, P::unknown}), P::unknown);
  EXPECT_EQ(mergedExportColorProfile({}), P::unknown);
  EXPECT_EQ(mergedExportColorProfile({P::rec709, P::rec2020SDR, P::displayP3}), P::rec2020SDR);
  EXPECT_TRUE(isDisplayP3WriterColorTags("P3-D65", "sRGB", "BT.709"));
  // Matching primaries and transfer are not enough; the matrix must be present too.
  EXPECT_FALSE(isDisplayP3WriterColorTags("P3-D65", "sRGB", std::nullopt));

  PixelBuffer frame = PixelBuffer::create(16, 16, PixelFormat::bgra);
  applyExportColorAttachments(frame, exportPixelBufferColorAttachments(ExportOutputColorProfile::displayP3),
                              ExportOutputColorProfile::displayP3);
  EXPECT_EQ(frame.colorAttachments().colorPrimaries, "P3-D65");
  EXPECT_EQ(frame.colorAttachments().transferFunction, "sRGB");
  // A BGRA frame holds RGB samples, so it carries no YCbCr matrix.
  EXPECT_FALSE(frame.colorAttachments().yCbCrMatrix);

  // A P3 and a BT.709 source each lead to their output profile, which the written movie carries.
  test::TempDir dir;
  struct Case {
    std::string sourceTags;
    P source;
    ExportOutputColorProfile output;
    // Matrix, transfer and primaries, in that order; smpte432 is ffmpeg's name for the P3-D65
    // primaries and iec61966-2-1 for the sRGB curve.
    std::string probed;
  };
  for (const Case& c : {Case{"-color_primaries smpte432 -color_trc iec61966-2-1 -colorspace bt709", P::displayP3,
                             ExportOutputColorProfile::displayP3, "bt709,iec61966-2-1,smpte432"},
                        Case{"-color_primaries bt709 -color_trc bt709 -colorspace bt709", P::rec709,
                             ExportOutputColorProfile::rec709, "bt709,bt709,bt709"}}) {
    const fs::path source = dir / ("source-" + std::string(toString(c.source)) + ".mov");
    test::runCommand("ffmpeg -v error -y -f lavfi -i testsrc2=size=64x64:rate=30 -t 0.2 -pix_fmt yuv420p " + c.sourceTags +
                     " -c:v libx264 '" + source.string() + "'");
    const P profile = mergedExportColorProfile({exportSourceColorProfile(loadExportVideoColorTags(source))});
    // Stops here on a mismatch, because the rest would then test the wrong output profile.
    ASSERT_EQ(profile, c.source) << c.probed;
    const ExportOutputColorProfile output =
        profile == P::displayP3 ? ExportOutputColorProfile::displayP3 : ExportOutputColorProfile::rec709;
    EXPECT_EQ(output, c.output);

    const fs::path exported = dir / ("export-" + std::string(toString(c.source)) + ".mov");
    auto writer = MovieWriter::create(exported);
    ASSERT_TRUE(writer);
    // The output profile goes in twice, as the track's color properties here and as attachments on
    // each frame below, so that both agree.
    auto input = MovieWriterInput::makeVideo({.width = 64, .height = 64, .frameRate = 30, .averageBitRate = 1'000'000,
                                              .colorProperties = exportWriterColorProperties(output)});
    ASSERT_TRUE((*writer)->add(input));
    PixelBufferAdaptor adaptor(input, {.width = 64, .height = 64, .format = PixelFormat::bgra});
    ASSERT_TRUE((*writer)->startWriting());
    ASSERT_TRUE((*writer)->startSession(MediaTime::zero()));
    // Six frames at 0/30 to 5/30 of a second, as long as the 0.2 second source.
    for (int i = 0; i < 6; ++i) {
      PixelBuffer picture = PixelBuffer::create(64, 64, PixelFormat::bgra);
      applyExportColorAttachments(picture, exportPixelBufferColorAttachments(output), output);
      while (!input->isReadyForMoreMediaData()) std::this_thread::yield();
      ASSERT_TRUE(adaptor.append(picture, MediaTime(i, 30)));
    }
    input->markAsFinished();
    // Finishing reports through a callback. Waiting for it keeps the promise, captured by
    // reference, alive until it is set, and keeps ffprobe from reading an unfinished file.
    std::promise<void> finished;
    ASSERT_TRUE((*writer)->finishWriting([&] { finished.set_value(); }));
    finished.get_future().wait();
    ASSERT_EQ((*writer)->status(), MovieWriter::Status::completed);
    EXPECT_EQ(test::runCommand("ffprobe -v error -select_streams v:0 -show_entries stream=color_space,color_transfer,color_primaries "
                               "-of csv=p=0 '" + exported.string() + "'"),
              c.probed + "\n");
  }
}
