/*
 * Checks the two collectors that carry recording receipts into a bundle: one copies a single
 * incident receipt, the other gathers a folder of stop receipts into one document. The tests start
 * from a valid receipt made by streamStop() or stopReceipt(), change one thing at a time and
 * expect either a reduced copy or a refusal. Sources and bundles live in a temporary folder, and
 * the checks read the written files as well as the returned component, because a refusal must show
 * in both.
 */
#include "diagnostics/DiagnosticsIncidentReceiptCopier.h"
#include "diagnostics/DiagnosticsStopReceiptCollector.h"

#include "platform/system/Files.h"
#include "support/TempDir.h"

#include <gtest/gtest.h>

#include <cstdio>

namespace qf {
namespace {

using test::TempDir;
using Category = DiagnosticsComponent::ErrorCategory;

// In upper case on purpose, so that the reduced receipt can be seen to hold the lower-case form.
const std::string kSession = "3F2A9C1E-7B4D-4E8A-9F10-2C3D4E5F6A7B";

// A receipt that is accepted, apart from window_title, which is there to be dropped. Dropping it
// differs from refusing: an unknown field here does not reject the receipt.
Json streamStop() {
  return {{"stream_stop_schema_version", 2}, {"incident_kind", "unexpected_scstream_stop"}, {"attempt_number", 3},
          {"recording_mode", "display"},     {"stream_size_bucket", "1900x1100"},            {"camera_requested", true},
          {"recording_session_id", kSession}, {"window_title", "Secret plans"}};
}

TEST(DiagnosticsIncidentReceiptCopier, RebuildsTheReceiptFieldByFieldOrRefusesIt) {
  const auto reduced = DiagnosticsIncidentReceiptCopier::reduce(streamStop());
  ASSERT_TRUE(reduced.has_value());
  EXPECT_FALSE(reduced->contains("window_title"));
  EXPECT_EQ((*reduced)["recording_session_id"], "3f2a9c1e-7b4d-4e8a-9f10-2c3d4e5f6a7b");

  // Each pair spoils one field of an otherwise good receipt, so a failure points at that field's
  // rule. Types are strict: true is no number and 1 is no boolean. Texts must match exactly, so
  // 1900x1100 passes while 1900X1100 does not.
  const std::vector<std::pair<const char*, Json>> refused = {
      {"stream_size_bucket", "1900X1100"}, {"stream_size_bucket", "1920x1080"}, {"attempt_number", 2.5},
      {"attempt_number", 1000001},         {"attempt_number", true},            {"camera_requested", 1},
      {"recording_mode", "Display"},       {"stream_stop_schema_version", 3},   {"recording_session_id", "not-a-uuid"}};
  for (const auto& [key, value] : refused) {
    auto receipt = streamStop();
    receipt[key] = value;
    EXPECT_FALSE(DiagnosticsIncidentReceiptCopier::reduce(receipt).has_value()) << key << "=" << value.dump();
  }
  auto whole = streamStop();
  // A whole number stored as floating point is accepted, unlike 2.5 above.
  whole["attempt_number"] = 2.0;
  EXPECT_EQ((*DiagnosticsIncidentReceiptCopier::reduce(whole))["attempt_number"], 2);
  // A receipt carrying the version keys of two kinds is refused rather than read as either one.
  auto both = streamStop();
  both["recording_termination_schema_version"] = 1;
  EXPECT_FALSE(DiagnosticsIncidentReceiptCopier::reduce(both).has_value());
}

TEST(DiagnosticsIncidentReceiptCopier, CopiesRegularFilesOnlyAndWritesNothingWhenRefused) {
  TempDir temp;
  const auto source = temp / "last-recording-incident.json";
  const auto bundle = temp / "bundle";
  std::filesystem::create_directories(bundle);
  // A source that does not exist yields no component at all, whereas a refused one yields a
  // component with an error.
  EXPECT_FALSE(DiagnosticsIncidentReceiptCopier::copy(source, bundle).has_value());

  auto bad = streamStop();
  bad["stream_size_bucket"] = "1900X1100";
  ASSERT_TRUE(writeFileAtomically(source, bad.dump()).has_value());
  auto component = DiagnosticsIncidentReceiptCopier::copy(source, bundle);
  ASSERT_TRUE(component.has_value());
  EXPECT_EQ(component->errorCategory, Category::encodingFailed);
  EXPECT_FALSE(std::filesystem::exists(bundle / "last-recording-incident.json"));

  // A link to a good receipt is not followed.
  const auto real = temp / "elsewhere.json";
  ASSERT_TRUE(writeFileAtomically(real, streamStop().dump()).has_value());
  // The name has to be free first, since create_symlink fails on an existing path.
  std::filesystem::remove(source);
  std::filesystem::create_symlink(real, source);
  component = DiagnosticsIncidentReceiptCopier::copy(source, bundle);
  EXPECT_EQ(component->status, DiagnosticsComponent::Status::failed);
  EXPECT_FALSE(std::filesystem::exists(bundle / "last-recording-incident.json"));

  std::filesystem::remove(source);
  ASSERT_TRUE(writeFileAtomically(source, streamStop().dump()).has_value());
  component = DiagnosticsIncidentReceiptCopier::copy(source, bundle);
  EXPECT_EQ(component->status, DiagnosticsComponent::Status::included);
  const auto copy = readFile(bundle / "last-recording-incident.json").value();
  // The size reported is that of the reduced copy, which is shorter than the source because
  // window_title is gone.
  EXPECT_EQ(component->byteCount, static_cast<std::int64_t>(copy.size()));
  EXPECT_EQ(copy.find("Secret"), std::string::npos);
}

// Both the finish time and the session identifier grow with n, so a higher n is a newer receipt
// and can be recognised in the output. The identifier is 36 characters, which fits the buffer with
// its terminator; n = 10 ends in 000000000010.
Json stopReceipt(int n) {
  char session[40];
  std::snprintf(session, sizeof session, "00000000-0000-4000-8000-%012d", n);
  return {{"schemaVersion", 1},
          {"outcome", "completed"},
          {"finishedAt", 789000000.5 + n},
          {"marker", {{"schemaVersion", 1}, {"recordingSessionID", session}, {"attemptNumber", 1}, {"recordingMode", "display"},
                      {"recordingRoute", "no_microphone"}, {"microphoneRequested", false}, {"systemAudioRequested", false},
                      {"cameraRequested", false}, {"appVersion", "0.1.0"}, {"buildNumber", "1"}, {"startedAt", 789000000.0},
                      {"phase", "completed"},
                      {"substageRecords", Json::array({{{"stage", "stop_entered"}, {"outcome", "entered"}, {"recordedAt", 1.0},
                                                        {"elapsedMilliseconds", 0}}})}}}};
}

// Zero padding to 20 digits makes the order of the names as text equal to their order as numbers:
// 2 sorts before 10.
std::string receiptName(int sequence) {
  char name[64];
  std::snprintf(name, sizeof name, "%020d-s-1.json", sequence);
  return name;
}

TEST(DiagnosticsStopReceiptCollector, KeepsTheNewestValidReceiptsAndCountsTheRefused) {
  TempDir temp;
  const auto folder = temp / "stop-receipts";
  const auto bundle = temp / "bundle";
  std::filesystem::create_directories(folder);
  std::filesystem::create_directories(bundle);
  for (int n = 1; n <= 12; ++n) {
    Json receipt = stopReceipt(n);
    std::string text = receipt.dump();
    if (n == 12) {
      // The text was made before this change, so it has to be dumped again.
      receipt["marker"]["windowTitle"] = "x";  // a field of another name
      text = receipt.dump();
    }
    // Pads the receipt to exactly 32,769 bytes, one more than 32 KiB. Trailing spaces keep the
    // JSON valid, so size is the only ground for refusing it.
    if (n == 11) text += std::string(32'769 - text.size(), ' ');
    ASSERT_TRUE(writeFileAtomically(folder / receiptName(n), text).has_value());
  }
  const auto output = DiagnosticsStopReceiptCollector::collect(folder, bundle);
  const auto document = readFile(bundle / "recording-stop-receipts.json").value();
  const auto json = parseJson(document).value();
  EXPECT_EQ(json["collectionStatus"], "available");
  EXPECT_EQ(json["discoveredReceiptCount"], 12);
  EXPECT_EQ(json["malformedReceiptCount"], 1);
  EXPECT_EQ(json["oversizedReceiptCount"], 1);
  // Stops the test here on a wrong count, before entries 0 and 9 are read. The two newest
  // receipts, 11 and 12, are the refused ones, so 10 of 12 remain.
  ASSERT_EQ(json["includedReceiptCount"], 10);
  // Newest first: 10 down to 1.
  EXPECT_EQ(json["receipts"][0]["marker"]["recordingSessionID"], "00000000-0000-4000-8000-000000000010");
  EXPECT_EQ(json["receipts"][9]["marker"]["recordingSessionID"], "00000000-0000-4000-8000-000000000001");
  // Neither the receipts' file names nor their folder may appear in the document, and it is
  // written on a single line.
  EXPECT_EQ(document.find(".json"), std::string::npos);
  EXPECT_EQ(document.find(folder.string()), std::string::npos);
  EXPECT_EQ(document.find('\n'), std::string::npos);
  EXPECT_TRUE(output.component.wasTruncated);
  // The size limit is the reported category even though one receipt was also malformed.
  EXPECT_EQ(output.component.errorCategory, Category::sizeLimit);
  EXPECT_EQ(output.notes[0], "stopReceiptsStatus=available");
  EXPECT_EQ(output.notes[1], "stopReceiptsIncluded=10");

  // A missing folder is reported as unavailable but does not mark the component as limited.
  const auto missing = DiagnosticsStopReceiptCollector::collect(temp / "none", bundle);
  EXPECT_EQ(missing.notes[0], "stopReceiptsStatus=unavailable");
  EXPECT_FALSE(missing.component.isLimited());
}

TEST(DiagnosticsStopReceiptCollector, RefusesLinksAndReceiptsWithStrayFields) {
  TempDir temp;
  const auto folder = temp / "stop-receipts";
  std::filesystem::create_directories(folder);
  ASSERT_TRUE(writeFileAtomically(temp / "outside.json", stopReceipt(1).dump()).has_value());
  // The target is a valid receipt, so it is the link itself that is refused.
  std::filesystem::create_symlink(temp / "outside.json", folder / receiptName(5));
  auto spaced = stopReceipt(2);
  // The field is a known one, but its value contains a space.
  spaced["marker"]["appVersion"] = "1.0 beta";
  ASSERT_TRUE(writeFileAtomically(folder / receiptName(2), spaced.dump()).has_value());
  ASSERT_TRUE(writeFileAtomically(folder / "abc-x-1.json", stopReceipt(3).dump()).has_value());
  ASSERT_TRUE(writeFileAtomically(folder / "7.json", stopReceipt(7).dump()).has_value());
  DiagnosticsStopReceiptCollector::collect(folder, temp.path());
  const auto json = parseJson(readFile(temp / "recording-stop-receipts.json").value()).value();
  // Four entries lie in the folder. The link, the spaced version and one of the two oddly named
  // files are refused, which leaves one included.
  EXPECT_EQ(json["malformedReceiptCount"], 3);
  EXPECT_EQ(json["includedReceiptCount"], 1);
}

}  // namespace
}  // namespace qf
