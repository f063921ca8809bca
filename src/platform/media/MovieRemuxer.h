#pragma once
// Puts the video of one movie and the audio of another file into a new movie without decoding
// either: the compressed samples are copied as they are. What an export's second pass uses to
// add separately prepared audio to the video it wrote.
//
//   auto muxed = remuxVideoWithAudio(video, audio, out, MovieWriter::FileType::mpeg4, videoDuration);
#include <expected>
#include <filesystem>

#include "platform/media/MediaError.h"
#include "platform/media/MediaTime.h"
#include "platform/media/MovieWriter.h"

namespace qf {

// Copies the first video track of `videoPath` whole and the first audio track of `audioPath` from
// its start, keeping only the audio samples that end by `audioDuration` (longer audio is cut
// there, shorter audio ends early). Both tracks start at zero in the new file, whose index comes
// before its media data. `outputPath` must not exist. cannotOpen (detail "video track" or "audio
// track") when a file has no such track; a POSIX error when a file cannot be read or written. A
// partly written output is left for the caller to remove.
std::expected<void, MediaError> remuxVideoWithAudio(const std::filesystem::path& videoPath,
                                                    const std::filesystem::path& audioPath,
                                                    const std::filesystem::path& outputPath,
                                                    MovieWriter::FileType fileType, MediaTime audioDuration);

}  // namespace qf
