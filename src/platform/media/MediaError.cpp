/*
 * Builds MediaError values from three kinds of failure: the program's own codes, errno values and
 * FFmpeg statuses. fromAv sorts a status into one of the other two makers, so the domain always
 * matches the kind of code stored beside it. Each message is a base sentence, followed by the
 * caller's detail in brackets when there is one.
 */
#include "platform/media/MediaError.h"

#include <cerrno>
#include <cstring>

extern "C" {
#include <libavutil/error.h>
}

namespace qf {
namespace {

std::string_view describe(MediaError::Code code) {
  switch (code) {
    case MediaError::Code::unknown: return "The operation could not be completed.";
    case MediaError::Code::invalidState: return "The operation is not allowed in the writer's current state.";
    case MediaError::Code::sessionNotStarted: return "No writing session has been started.";
    case MediaError::Code::inputFinished: return "The input has been marked as finished.";
    case MediaError::Code::notReadyForMoreData: return "The input is not ready for more media data.";
    case MediaError::Code::invalidTimestamp: return "The sample's time is invalid or not after the previous sample.";
    case MediaError::Code::invalidBuffer: return "The buffer cannot be written by this input.";
    case MediaError::Code::encoderUnavailable: return "The encoder is not available.";
    case MediaError::Code::encoderFailed: return "The encoder failed.";
    case MediaError::Code::muxerFailed: return "The movie file could not be written.";
    case MediaError::Code::fileAlreadyExists: return "A file already exists at the output location.";
    case MediaError::Code::cannotOpen: return "The movie cannot be opened.";
    case MediaError::Code::cancelled: return "Writing was cancelled.";
    case MediaError::Code::noMediaData: return "No media data was written.";
  }
  // Reached when an integer cast to Code matches no case, so the text is still defined.
  return "The operation could not be completed.";
}

std::string withDetail(std::string_view base, const std::string& detail) {
  return detail.empty() ? std::string(base) : std::string(base) + " (" + detail + ")";
}

}  // namespace

MediaError MediaError::make(Code code, std::string detail) {
  return MediaError{std::string(mediaDomain), static_cast<int>(code), withDetail(describe(code), detail)};
}

MediaError MediaError::fromErrno(int errnoValue, std::string detail) {
  // A full disk says so in words the recording's outcome notice recognises.
  const std::string text = errnoValue == ENOSPC || errnoValue == EDQUOT
                               ? std::string("Disk full: ") + std::strerror(errnoValue)
                               : std::string(std::strerror(errnoValue));
  // The raw errno is kept as the code, so callers can compare it with ENOENT or ENOSPC whatever
  // the message says.
  return MediaError{std::string(posixDomain), errnoValue, withDetail(text, detail)};
}

// AVERROR(ENOENT) is -2 on Linux, so it becomes POSIX code 2 and the fallback is ignored.
// AVERROR_INVALIDDATA lies far below -4096, so it takes the fallback code and the media domain.
MediaError MediaError::fromAv(int averror, Code fallback, std::string detail) {
  // AVERROR(e) is -e for every errno value; FFmpeg's own codes are tagged far outside that range.
  if (averror < 0 && averror > -4096) return fromErrno(-averror, std::move(detail));
  char text[AV_ERROR_MAX_STRING_SIZE] = {};
  av_strerror(averror, text, sizeof text);
  // FFmpeg's number is not stored, only its text. With cannotOpen and the detail "open", the
  // message reads "The movie cannot be opened. (open: ...)", with FFmpeg's text after the colon.
  return make(fallback, detail.empty() ? std::string(text) : detail + ": " + text);
}

}  // namespace qf
