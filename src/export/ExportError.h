#pragma once
// The error value of an export: a domain, a code and the texts a user or a support engineer reads,
// optionally with the error underneath it. The engine's own failures use the domain
// "ExportManager"; the second audio pass uses "AudioMux"; media and file-system errors keep their
// own domain and code. Two errors are the same failure when domain and code agree, whatever the
// wording of their texts.
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "export/ExportDestinationProtection.h"
#include "export/ExportDiskPreflight.h"
#include "platform/media/MediaError.h"

namespace qf {

struct ExportError {
  std::string domain;
  long long code = 0;
  std::string localizedDescription;
  std::optional<std::string> failureReason;
  std::optional<std::string> recoverySuggestion;
  std::shared_ptr<const ExportError> underlying;

  static constexpr const char* managerDomain = "ExportManager";
  static constexpr const char* audioMuxDomain = "AudioMux";
  enum ManagerCode : long long {
    noVideoTracks = 20,
    writerStartFailed = 21,
    readerStartFailed = 22,
    readerFailed = 23,
    writerDidNotComplete = 24,
    temporaryFileNotFound = 25,
    destinationDirectoryMissing = 26,
  };

  static ExportError manager(ManagerCode code, std::string description = {});
  static ExportError audioMux(long long code, std::string description);
  static ExportError fromMedia(const MediaError& error);
  // Domain "ExportDestinationProtection", the refusal's code and its user-facing text.
  static ExportError destinationProtection(ExportDestinationProtectionError refusal);
  // Domain "ExportDiskPreflight", code -1, the evaluation's message and what the user can do.
  static ExportError diskPreflight(const ExportDiskEvaluation& evaluation);

  bool operator==(const ExportError& other) const { return domain == other.domain && code == other.code; }
};

// The stage at which an export failed, as failure reports name it.
enum class ExportFailureStage {
  preparation, readerStart, writerStart, videoProcessing, audioProcessing, compositorFrame, audioMux, finalization, unknown
};
// "preparation", "reader_start", "writer_start", "video_processing", "audio_processing",
// "compositor_frame", "audio_mux", "finalization", "unknown".
std::string_view tagValue(ExportFailureStage stage);

// "domain=… | code=… | desc=… [| reason=…] [| suggestion=…] [| underlying=domain(code) desc]";
// "nil" for no error. The one text form of an error in export log lines.
std::string exportErrorDescription(const ExportError* error);
inline std::string exportErrorDescription(const std::optional<ExportError>& error) {
  return exportErrorDescription(error ? &*error : nullptr);
}

}  // namespace qf
