/*
 * Decides whether a file or package belongs to one recording attempt, and builds the snapshot a
 * stop carries into its later steps. Both ownership checks compare standardized paths. The
 * snapshot is handed out only if the stop's token is still current after the sources were read.
 */
#include "recording/RecordingStopContexts.h"

namespace qf {

std::filesystem::path standardizedFileURL(const std::filesystem::path& url) {
  auto normal = url.lexically_normal();
  // For "a/b/" the normal form still ends in a separator and has no filename, so its parent "a/b"
  // is taken. A bare "/" has no relative part and stays as it is.
  if (!normal.has_filename() && normal.has_relative_path()) normal = normal.parent_path();
  return normal;
}

bool RecordingPackageCleanupContext::ownsScreenFile(const std::optional<std::filesystem::path>& url) const {
  return url && standardizedFileURL(*url) == standardizedFileURL(screenURL);
}

bool isSameRecordingPackageContext(const ProjectStore::Paths& paths,
                                   const std::optional<RecordingPackageCleanupContext>& context) {
  if (!context) return false;
  return context->paths.projectId == paths.projectId &&
         standardizedFileURL(context->paths.packageURL) == standardizedFileURL(paths.packageURL) &&
         context->paths.packageOwnershipIdentity == paths.packageOwnershipIdentity;
}

std::optional<RecordingStopViewModelCompletionContext> makeRecordingStopCompletionContext(
    const RecordingStopOwnership& ownership, const RecordingStopOwnership::Token& token,
    const RecordingStopCompletionSources& sources) {
  // Braced initializers run left to right, so the fallback microphone is asked to finish only
  // after the other values have been copied.
  RecordingStopViewModelCompletionContext context{
      token,
      sources.activeRecordingPackageContext,
      sources.cameraWriter,
      sources.cameraInput,
      sources.cameraWasUsed,
      sources.includeMicrophone,
      sources.currentRecordingAttemptNumber,
      sources.look,
      sources.streamCapturesMicrophone ? sources.streamCapturesMicrophone().value_or(false) : false,
      sources.finalizeFallbackMicrophoneForStop ? sources.finalizeFallbackMicrophoneForStop() : std::nullopt};
  // The fallback finish above may have run code that released the token.
  if (!ownership.isCurrent(token)) return std::nullopt;
  return context;
}

}  // namespace qf
