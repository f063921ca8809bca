#pragma once
// The failure of a media operation: a domain, a code and a message. The media domain stands
// where callers classify the other platform's media-framework errors; file-system failures keep
// the POSIX domain with their errno, so "disk full" reads the same whatever layer reports it.
//
//   if (auto appended = adaptor.append(buffer, time); !appended)
//     log.error("[WRITER]", {{"domain", appended.error().domain}, {"code", appended.error().code}});
#include <string>
#include <string_view>

namespace qf {

struct MediaError {
  enum class Code {
    unknown = 1,
    invalidState = 2,          // the call is not allowed in the writer's or input's current state
    sessionNotStarted = 3,     // append before `startSession`
    inputFinished = 4,         // append after `markAsFinished` or `finishWriting`
    notReadyForMoreData = 5,   // append while the input's queue is full
    invalidTimestamp = 6,      // invalid, or not after the previous sample of the input
    invalidBuffer = 7,         // empty buffer, or one the input cannot take
    encoderUnavailable = 8,    // the codec is not built into this FFmpeg
    encoderFailed = 9,
    muxerFailed = 10,
    fileAlreadyExists = 11,
    cannotOpen = 12,           // not a movie, or no track that can be decoded
    cancelled = 13,
    noMediaData = 14,          // finished without a session or a sample
  };

  static constexpr std::string_view mediaDomain = "QuillframeMediaErrorDomain";
  static constexpr std::string_view posixDomain = "POSIX";

  std::string domain = std::string(mediaDomain);
  int code = static_cast<int>(Code::unknown);
  std::string message;

  static MediaError make(Code code, std::string detail = {});
  static MediaError fromErrno(int errnoValue, std::string detail = {});
  // An FFmpeg status: AVERROR(errno) becomes the POSIX domain, anything else `fallback`.
  static MediaError fromAv(int averror, Code fallback, std::string detail = {});

  bool is(Code other) const { return domain == mediaDomain && code == static_cast<int>(other); }
  bool operator==(const MediaError&) const = default;
};

}  // namespace qf
