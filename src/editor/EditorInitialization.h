/*
 * Defines five enums' worth of states for opening a project as plain values, and pairs each value
 * with a fixed snake_case text through an `EnumText` specialization. Code works with the enum
 * values, and the tables supply the text where one is written out. Stage and reason are separate
 * enums, so a failure can say where it happened independently of why. `failureReason` links
 * document errors to this vocabulary by turning one into a reason.
 */
#pragma once
// The vocabulary of one attempt of the editor to open a project: why it began, where it failed
// and why, how it ended, and how the project document was obtained. The raw texts are what the
// receipts and the telemetry carry.
#include "model/EnumText.h"
#include "project/QuillframeDocument.h"

namespace qf {

// Adding a value here also needs a pair in the `EnumText` table below. The array's size is deduced
// from its entries, so a forgotten pair still compiles.
enum class EditorInitializationTransitionContext { editorOpening, projectSwitch, intentionalDiscard };
enum class EditorInitializationFailureStage {
  projectAdmission,
  screenResolution,
  mediaMetadata,
  playerReadiness,
  projectManifestReload,
  projectPersistence,
  previewGeometry,
};
// The four `newer...Required` values keep crop, layout, schema and app apart, so a receipt can
// tell which of them was too new. `unknown` has a text of its own, so an unclassified failure is
// still written out as a value.
enum class EditorInitializationFailureReason {
  missingManifest,
  invalidExtension,
  corruptedManifest,
  invalidPackage,
  missingScreenRecording,
  corruptedProjectDocument,
  newerCropVersionRequired,
  newerLayoutVersionRequired,
  newerSchemaVersionRequired,
  newerAppRequired,
  projectIdentityMismatch,
  mediaLoadFailed,
  playerItemFailed,
  invalidPreviewGeometry,
  unknown,
};
// Failure is split in two, project and player, and `abandoned` keeps an attempt that ended without
// either from being counted as a failure.
enum class EditorInitializationTerminalOutcome { ready, projectFailed, playerFailed, abandoned };
// Separates documents that were loaded or written from the two in-memory outcomes, which a single
// success flag could not show.
enum class EditorProjectPersistenceOutcome { loadedExisting, persistedNew, synthesizedInMemory, replayedInMemory };

// The specialization has to be visible before anything uses `EnumText` for this enum, which is why
// it sits in the same header as the enum.
template <>
struct EnumText<EditorInitializationTransitionContext> {
  using E = EditorInitializationTransitionContext;
  // Each text is wrapped in `std::string_view` because the array's element type is deduced and all
  // pairs must have the same type; one bare literal among them would not compile.
  static constexpr std::array cases{std::pair{E::editorOpening, std::string_view("editor_opening")},
                                    std::pair{E::projectSwitch, std::string_view("project_switch")},
                                    std::pair{E::intentionalDiscard, std::string_view("intentional_discard")}};
};
template <>
struct EnumText<EditorInitializationFailureStage> {
  using E = EditorInitializationFailureStage;
  // These texts leave the program in receipts and telemetry, so renaming an enumerator should
  // leave its text alone: `playerReadiness` stays "player_readiness" whatever the C++ name
  // becomes.
  static constexpr std::array cases{
      std::pair{E::projectAdmission, std::string_view("project_admission")},
      std::pair{E::screenResolution, std::string_view("screen_resolution")},
      std::pair{E::mediaMetadata, std::string_view("media_metadata")},
      std::pair{E::playerReadiness, std::string_view("player_readiness")},
      std::pair{E::projectManifestReload, std::string_view("project_manifest_reload")},
      std::pair{E::projectPersistence, std::string_view("project_persistence")},
      std::pair{E::previewGeometry, std::string_view("preview_geometry")},
  };
};
template <>
struct EnumText<EditorInitializationFailureReason> {
  using E = EditorInitializationFailureReason;
  // A text must be unique within its table, or two reasons could not be told apart once written.
  // As a `static constexpr` member the table is implicitly inline, so several sources can include
  // this header.
  static constexpr std::array cases{
      std::pair{E::missingManifest, std::string_view("missing_manifest")},
      std::pair{E::invalidExtension, std::string_view("invalid_extension")},
      std::pair{E::corruptedManifest, std::string_view("corrupted_manifest")},
      std::pair{E::invalidPackage, std::string_view("invalid_package")},
      std::pair{E::missingScreenRecording, std::string_view("missing_screen_recording")},
      std::pair{E::corruptedProjectDocument, std::string_view("corrupted_project_document")},
      std::pair{E::newerCropVersionRequired, std::string_view("newer_crop_version_required")},
      std::pair{E::newerLayoutVersionRequired, std::string_view("newer_layout_version_required")},
      std::pair{E::newerSchemaVersionRequired, std::string_view("newer_schema_version_required")},
      std::pair{E::newerAppRequired, std::string_view("newer_app_required")},
      std::pair{E::projectIdentityMismatch, std::string_view("project_identity_mismatch")},
      std::pair{E::mediaLoadFailed, std::string_view("media_load_failed")},
      std::pair{E::playerItemFailed, std::string_view("player_item_failed")},
      std::pair{E::invalidPreviewGeometry, std::string_view("invalid_preview_geometry")},
      std::pair{E::unknown, std::string_view("unknown")},
  };
};
template <>
struct EnumText<EditorInitializationTerminalOutcome> {
  using E = EditorInitializationTerminalOutcome;
  static constexpr std::array cases{std::pair{E::ready, std::string_view("ready")}, std::pair{E::projectFailed, std::string_view("project_failed")},
                                    std::pair{E::playerFailed, std::string_view("player_failed")},
                                    std::pair{E::abandoned, std::string_view("abandoned")}};
};
template <>
struct EnumText<EditorProjectPersistenceOutcome> {
  using E = EditorProjectPersistenceOutcome;
  // Entries follow the order of the enum, which makes a missing one easy to spot; each carries its
  // own value, so the pairing does not depend on position.
  static constexpr std::array cases{std::pair{E::loadedExisting, std::string_view("loaded_existing")},
                                    std::pair{E::persistedNew, std::string_view("persisted_new")},
                                    std::pair{E::synthesizedInMemory, std::string_view("synthesized_in_memory")},
                                    std::pair{E::replayedInMemory, std::string_view("replayed_in_memory")}};
};

// The reason a project failure carries when its reporter names none.
EditorInitializationFailureReason failureReason(const QuillframeDocumentError& error);

}  // namespace qf
