/*
 * Follows one path end to end: manifest fields become a manifest, `fromManifest` turns that into a
 * receipt, and `DiagnosticsCustomerCopy` turns the receipt into window texts. The second test
 * calls the static text helpers directly, without a receipt. The expected strings are compared in
 * full, so a change of wording has to be made here too.
 */
#include "diagnostics/DiagnosticsCustomerReceipt.h"

#include <gtest/gtest.h>

namespace qf {
namespace {

using Component = DiagnosticsComponent;
using Category = Component::ErrorCategory;
using Limitation = DiagnosticsCustomerReceipt::ComponentLimitation;

TEST(DiagnosticsCustomerReceipt, TellsTheUserWhatTheZipHoldsAndWhatIsLimited) {
  DiagnosticsBundleManifest::Fields fields;
  fields.bundleID = "qfdiag-0123456789ab";
  fields.supportIdentity.supportID = "qfdiag-0123456789ab";
  // Included but cut short: the error category and the truncation flag make it a limitation,
  // worded "timed out; partial data kept".
  auto timedOut = Component::included("critical-log", "Critical Quillframe log", "a.log", 10, true);
  timedOut.errorCategory = Category::timedOut;
  timedOut.wasTruncated = true;
  // A complete component is no limitation, so the three components below yield two limitations.
  auto redactedOnly = Component::included("summary", "Diagnostics summary", "summary.txt", 10, true);
  fields.components = {redactedOnly, timedOut, Component::unavailable("project-history", "Project edit history", Category::sourceUnavailable)};
  fields.exclusions = DiagnosticsBundleManifest::standardExclusions();
  fields.runs = {{.recordingSessionID = "a"}, {.recordingSessionID = "b"}};
  const auto manifest = *DiagnosticsBundleManifest::make(fields);
  // The size of -5 is deliberately out of range; the receipt clamps it to 0, which the copy then
  // shows as "Size: 0 B".
  const auto receipt = DiagnosticsCustomerReceipt::fromManifest(manifest, "x.zip", -5, true);
  EXPECT_EQ(receipt.archiveSizeBytes, 0);
  EXPECT_TRUE(receipt.recordingsExcluded);
  ASSERT_EQ(receipt.limitations.size(), 2u);

  const DiagnosticsCustomerCopy copy(receipt);
  EXPECT_EQ(copy.title, "Diagnostics saved with some missing information");
  EXPECT_EQ(copy.message, "The ZIP was saved locally as x.zip. It includes diagnostics for 2 recent recording runs. Your recordings are "
                          "not included. Some diagnostic information could not be included.");
  EXPECT_EQ(copy.detailLines, (std::vector<std::string>{"Status: Partial", "Size: 0 B", "Support ID: qfdiag-0123456789ab",
                                                        "Bundle ID: qfdiag-0123456789ab",
                                                        "Limited or missing: Critical Quillframe log (timed out; partial data kept), "
                                                        "Project edit history (unavailable)"}));
  EXPECT_EQ(copy.primaryActionTitle, "Show in Files");
  EXPECT_EQ(copy.copySupportIDActionTitle, "Copy Support ID");

  // A copy of the receipt with two fields changed shows that the button titles and the support
  // line depend on the receipt alone, not on the manifest.
  auto unsaved = receipt;
  unsaved.savedLocally = false;
  unsaved.supportID.reset();
  const DiagnosticsCustomerCopy unsavedCopy(unsaved);
  EXPECT_EQ(unsavedCopy.primaryActionTitle, "Save ZIP");
  EXPECT_EQ(unsavedCopy.detailLines[2], "Support ID: Not available");
  EXPECT_FALSE(unsavedCopy.copySupportIDActionTitle.has_value());
}

TEST(DiagnosticsCustomerReceipt, SizesAndLimitationWords) {
  // The unit is chosen before rounding: 1048575 is one byte short of a megabyte, so it stays in
  // KB, and 1023.999 rounds to "1024.0 KB". GB is the largest unit, hence "2048.0 GB".
  const std::pair<std::int64_t, const char*> sizes[] = {{0, "0 B"},           {1023, "1023 B"},        {1024, "1.0 KB"},
                                                        {1536, "1.5 KB"},     {1048575, "1024.0 KB"}, {1048576, "1.0 MB"},
                                                        {5000000000, "4.7 GB"}, {2199023255552, "2048.0 GB"}};
  for (const auto& [bytes, text] : sizes) EXPECT_EQ(DiagnosticsCustomerCopy::formattedArchiveSize(bytes), text) << bytes;

  // The first row shows that an omitted status outranks both the truncation flag and the category.
  // The next two share a category and differ by the flag alone.
  const std::pair<Limitation, const char*> limits[] = {
      {{"A", Component::Status::omitted, true, Category::timedOut}, "A (omitted)"},
      {{"A", Component::Status::included, false, Category::sizeLimit}, "A (scan limit reached)"},
      {{"A", Component::Status::included, true, Category::sizeLimit}, "A (truncated by size limit)"},
      {{"A", Component::Status::included, true, Category::collectionFailed}, "A (collection ended early; partial data kept)"},
      {{"A", Component::Status::included, true, std::nullopt}, "A (truncated)"},
      {{"A", Component::Status::included, false, std::nullopt}, "A (limited)"},
  };
  for (const auto& [limitation, text] : limits) EXPECT_EQ(DiagnosticsCustomerCopy::limitationText(limitation), text);
  EXPECT_EQ(DiagnosticsCustomerCopy::runCountSentence(0), "No recording runs could be included.");
  EXPECT_EQ(DiagnosticsCustomerCopy::runCountSentence(1), "It includes diagnostics for 1 recording run.");
}

}  // namespace
}  // namespace qf
