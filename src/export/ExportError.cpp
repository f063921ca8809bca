/*
 * Builds export errors from the different places a failure can start, and turns errors and failure
 * stages into text. The factories each fill in a domain, a code and a description, and take their
 * strings by copy or move, so a returned error does not depend on the object it was made from.
 * Nothing here keeps state between calls, and the stage tags are views of literals that live as
 * long as the program.
 */
#include "export/ExportError.h"

namespace qf {

namespace {

constexpr std::string_view kReadOnlyVolumeRecoverySuggestion = "Choose a folder on a drive you can write to, such as your Videos or home folder.";

}  // namespace

ExportError ExportError::manager(ManagerCode code, std::string description) {
  // Text from the caller wins; the switch fills in only an empty description.
  // manager(readerFailed) gives code 23 with "Reader failed.", while manager(readerFailed, "x")
  // keeps "x" under the same code.
  if (description.empty()) {
    switch (code) {
      case noVideoTracks: description = "No video tracks found for export."; break;
      case writerStartFailed: description = "Failed to start writer."; break;
      case readerStartFailed: description = "Failed to start reader."; break;
      case readerFailed: description = "Reader failed."; break;
      case writerDidNotComplete: description = "Writer did not complete."; break;
      case temporaryFileNotFound: description = "Temporary export file not found: "; break;
      case destinationDirectoryMissing: description = "Destination directory is missing."; break;
    }
  }
  return ExportError{.domain = managerDomain, .code = code, .localizedDescription = std::move(description)};
}

ExportError ExportError::audioMux(long long code, std::string description) {
  return ExportError{.domain = audioMuxDomain, .code = code, .localizedDescription = std::move(description)};
}

ExportError ExportError::fromMedia(const MediaError& error) {
  // Only an empty message is replaced. Domain and code pass through unchanged, so the substitute
  // text has no effect on operator==.
  std::string description = error.message.empty() ? "The media operation failed." : error.message;
  return ExportError{.domain = error.domain, .code = error.code, .localizedDescription = std::move(description)};
}

std::string exportErrorDescription(const ExportError* error) {
  if (!error) return "nil";
  std::string text = "domain=" + error->domain + " | code=" + std::to_string(error->code) +
                     " | desc=" + error->localizedDescription;
  if (error->failureReason) text += " | reason=" + *error->failureReason;
  if (error->recoverySuggestion) text += " | suggestion=" + *error->recoverySuggestion;
  // Goes one level deep: the direct cause's reason, suggestion and own cause are not printed. A
  // cause with domain D, code 7 and text t adds " | underlying=D(7) t".
  if (error->underlying)
    text += " | underlying=" + error->underlying->domain + "(" + std::to_string(error->underlying->code) + ") " +
            error->underlying->localizedDescription;
  return text;
}

std::string_view tagValue(ExportFailureStage stage) {
  switch (stage) {
    case ExportFailureStage::preparation: return "preparation";
    case ExportFailureStage::readerStart: return "reader_start";
    case ExportFailureStage::writerStart: return "writer_start";
    case ExportFailureStage::videoProcessing: return "video_processing";
    case ExportFailureStage::audioProcessing: return "audio_processing";
    case ExportFailureStage::compositorFrame: return "compositor_frame";
    case ExportFailureStage::audioMux: return "audio_mux";
    case ExportFailureStage::finalization: return "finalization";
    case ExportFailureStage::unknown: return "unknown";
  }
  // Reached only by a value outside the enumerators, such as one made by a cast, since every
  // enumerator returns above.
  return "unknown";
}

ExportError ExportError::destinationProtection(ExportDestinationProtectionError refusal) {
  return ExportError{.domain = "ExportDestinationProtection",
                     .code = static_cast<long long>(refusal),
                     .localizedDescription = std::string(description(refusal))};
}

ExportError ExportError::diskPreflight(const ExportDiskEvaluation& evaluation) {
  // Space is no help on a volume that cannot be written at all.
  const bool readOnly = evaluation.message == kExportReadOnlyVolumeMessage;
  // The suggestion depends on the message matching kExportReadOnlyVolumeMessage exactly; any other
  // wording gets the general disk suggestion. The code is -1 either way, so operator== treats two
  // preflight errors as equal even when their messages differ.
  return ExportError{.domain = "ExportDiskPreflight",
                     .code = -1,
                     .localizedDescription = evaluation.message,
                     .recoverySuggestion = std::string(readOnly ? kReadOnlyVolumeRecoverySuggestion : kExportDiskRecoverySuggestion)};
}

}  // namespace qf
