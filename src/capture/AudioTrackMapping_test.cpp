/*
 * Checks the choice of roles at three levels: the text and label helpers alone, a table of
 * invented track facts, and real movies written with `MovieWriter` and read back. The table covers
 * combinations that would be tedious to record, while the movies prove that the tags the writer
 * stores are those the reader looks for. Both go through `expectResolution`, which holds the
 * mappings, their evidence and the role map against one list of expected roles.
 */
#include "capture/AudioTrackMapping.h"

#include "capture/testing/AudioTestBuffers.h"
#include "platform/media/MovieWriter.h"

#include "support/TempDir.h"

#include <gtest/gtest.h>

#include <future>

using namespace qf;
using Facts = AudioTrackMapping::TrackFacts;
using Description = AudioTrackMapping::FormatDescription;

namespace {

constexpr AudioTrackRole S = AudioTrackRole::system;
constexpr AudioTrackRole M = AudioTrackRole::microphone;
constexpr AudioTrackRole U = AudioTrackRole::unknown;
// The tags are written out again because the implementation keeps its own copies private. A change
// of spelling there fails here instead of passing unnoticed.
const std::string kSystemTag = "QuillframeRecorderAudioRole:system";
const std::string kMicrophoneTag = "QuillframeRecorderAudioRole:microphone";

Facts track(std::int32_t id, std::vector<std::string> tags, std::vector<Description> descriptions) {
  return {id, std::move(tags), std::move(descriptions)};
}
Description channels(int count, std::optional<std::uint32_t> layout = std::nullopt) { return {count, layout}; }

struct Expected {
  AudioTrackRole role;
  std::string evidence;
};

void expectResolution(const AudioTrackMapping::Resolution& resolution, const std::vector<Expected>& expected,
                      bool ambiguous) {
  EXPECT_EQ(resolution.isAmbiguous, ambiguous);
  // Stops the helper before the loop can index past a shorter list of mappings.
  ASSERT_EQ(resolution.mappings.size(), expected.size());
  std::size_t decided = 0;
  for (std::size_t i = 0; i < expected.size(); ++i) {
    const auto& mapping = resolution.mappings[i];
    SCOPED_TRACE(mapping.trackID);
    EXPECT_EQ(mapping.role, expected[i].role);
    EXPECT_EQ(mapping.evidence, expected[i].evidence);
    if (expected[i].role == U) {
      EXPECT_FALSE(resolution.roleByTrackID.contains(mapping.trackID));
    } else {
      ++decided;
      EXPECT_EQ(resolution.roleByTrackID.at(mapping.trackID), expected[i].role);
    }
  }
  // The loop looks up only the expected tracks; comparing the sizes also catches a role recorded
  // under some other ID. This relies on the IDs within a case being distinct.
  EXPECT_EQ(resolution.roleByTrackID.size(), decided);
}

}  // namespace

TEST(AudioTrackMapping, RoleTextsRoundTrip) {
  for (auto role : {S, M, U}) EXPECT_EQ(audioTrackRoleFromString(toString(role)), role);
  EXPECT_FALSE(audioTrackRoleFromString("System"));
  EXPECT_FALSE(audioTrackRoleFromString(""));
}

TEST(AudioTrackMapping, MetadataTagsGoFirstAndTheLastTagDecides) {
  // The tag may stand anywhere inside a longer text.
  EXPECT_EQ(AudioTrackMapping::explicitRole({"recorded: " + kSystemTag + " (v2)"}), S);
  EXPECT_EQ(AudioTrackMapping::explicitRole({kSystemTag + " " + kMicrophoneTag}), M);
  EXPECT_EQ(AudioTrackMapping::explicitRole({kMicrophoneTag, kSystemTag}), S);
  // A tag with an unknown role and one in the wrong case must both count as no tag, which leaves
  // the track to the weaker evidence.
  EXPECT_EQ(AudioTrackMapping::explicitRole({"QuillframeRecorderAudioRole:camera", "quillframerecorderaudiorole:system"}),
            std::nullopt);
  EXPECT_EQ(AudioTrackMapping::explicitRole({}), std::nullopt);
}

TEST(AudioTrackMapping, LayoutLabels) {
  EXPECT_EQ(AudioTrackMapping::layoutLabel(0), "Mono/Center");
  EXPECT_EQ(AudioTrackMapping::layoutLabel(0x640001), "Mono/Center");
  for (std::uint32_t tag : {0x650002u, 0x660002u, 0x680002u, 0x690002u, 0x6a0002u})
    EXPECT_EQ(AudioTrackMapping::layoutLabel(tag), "Stereo L/R");
  // The label prints the tag in decimal: 0x670002 is 6,750,210.
  EXPECT_EQ(AudioTrackMapping::layoutLabel(0x670002), "Other(6750210)");  // matrix stereo
}

TEST(AudioTrackMapping, DecidesRolesFromTagsChannelsLayoutsAndPosition) {
  struct Case {
    const char* name;
    std::vector<Facts> tracks;
    std::vector<Expected> expected;
    bool ambiguous;
  };
  const std::uint32_t mono = 0x640001, stereo = 0x650002, matrixStereo = 0x670002;
  // The rows go roughly from strong evidence to weak. The layout rows use four or six channels
  // because a count of 1 or 2 would decide first. In the row with two stereo tracks both keep
  // "channels" as their reason: the result is flagged, but no track is left for position to fill.
  const Case cases[] = {
      {"no tracks", {}, {}, false},
      {"both tagged",
       {track(2, {kSystemTag}, {channels(2)}), track(3, {kMicrophoneTag}, {channels(1)})},
       {{S, "metadata"}, {M, "metadata"}},
       false},
      {"two tagged system",
       {track(1, {kSystemTag}, {channels(2)}), track(2, {kSystemTag}, {channels(2)})},
       {{S, "metadata"}, {S, "metadata"}},
       false},
      {"tag beats channel count", {track(1, {kMicrophoneTag}, {channels(2)})}, {{M, "metadata"}}, false},
      {"channels beat layout", {track(1, {}, {channels(2, mono)})}, {{S, "channels"}}, false},
      {"stereo layout on four channels", {track(1, {}, {channels(4, stereo)})}, {{S, "layout"}}, false},
      {"mono layout on six channels", {track(1, {}, {channels(6, mono)})}, {{M, "layout"}}, false},
      {"matrix stereo decides nothing", {track(1, {}, {channels(4, matrixStereo)})}, {{S, "|single-default"}}, true},
      {"single mono", {track(1, {}, {channels(1)})}, {{M, "channels"}}, false},
      {"single without description", {track(1, {}, {})}, {{S, "|single-default"}}, true},
      {"stereo and mono", {track(1, {}, {channels(2)}), track(2, {}, {channels(1)})},
       {{S, "channels"}, {M, "channels"}}, false},
      {"two stereo: ambiguous, nothing to fill", {track(1, {}, {channels(2)}), track(2, {}, {channels(2)})},
       {{S, "channels"}, {S, "channels"}}, true},
      {"tagged microphone then undecided", {track(1, {kMicrophoneTag}, {channels(1)}), track(2, {}, {})},
       {{M, "metadata"}, {M, "|order"}}, true},
      {"third track is never filled",
       {track(1, {kSystemTag}, {channels(2)}), track(2, {}, {}), track(3, {}, {channels(5)})},
       {{S, "metadata"}, {M, "|order"}, {U, "unknown"}}, true},
      {"widest description counts, last layout labels",
       {track(1, {}, {channels(1, stereo), Description{std::nullopt, mono}, channels(6, matrixStereo)})},
       {{S, "|single-default"}}, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    expectResolution(AudioTrackMapping::resolve(c.tracks), c.expected, c.ambiguous);
  }
  // A description without channels leaves both the count and the label alone.
  const auto widest = AudioTrackMapping::resolve(
      {track(1, {}, {channels(1, stereo), Description{std::nullopt, mono}, channels(6, matrixStereo)})});
  // The counts are 1, none and 6, so 6 is kept. The mono tag in the middle is ignored and the last
  // usable one gives the label; neither decides a role, which is why the table expects the single
  // default.
  EXPECT_EQ(widest.mappings[0].channels, 6);
  EXPECT_EQ(widest.mappings[0].layout, "Other(6750210)");
}

TEST(AudioTrackMapping, ReadsTheRoleTagsTheWriterPutInAMovie) {
  test::TempDir dir;
  struct Lane {
    // Without a value no metadata is written, so the reader has to go by the channel count.
    std::optional<std::string> role;
    int channels;
  };
  struct Case {
    const char* name;
    std::vector<Lane> lanes;
    std::vector<Expected> expected;
    bool ambiguous;
  };
  // In the second case the microphone comes first and is stereo, so channel count and position
  // would both call it the system track; only the stored tag can give the expected answer.
  const Case cases[] = {
      {"tagged", {{"system", 2}, {"microphone", 1}}, {{S, "metadata"}, {M, "metadata"}}, false},
      {"tagged microphone in stereo", {{"microphone", 2}, {"system", 2}}, {{M, "metadata"}, {S, "metadata"}}, false},
      {"untagged", {{std::nullopt, 2}, {std::nullopt, 1}}, {{S, "channels"}, {M, "channels"}}, false},
  };
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The cases share one temporary directory, so the running number keeps each movie in a file of
    // its own.
    const auto path = dir / ("movie" + std::to_string(n++) + ".mov");
    auto writer = MovieWriter::create(path);
    ASSERT_TRUE(writer.has_value());
    std::vector<std::shared_ptr<MovieWriterInput>> inputs;
    for (const Lane& lane : c.lanes) {
      auto input = MovieWriterInput::makeAudio({.channelCount = lane.channels});
      if (lane.role) input->setMetadata({MetadataItem::audioRole(*lane.role)});
      ASSERT_TRUE((*writer)->add(input).has_value());
      // Kept in lane order, so that index `i` stands for the same track here and in the checks
      // after reading.
      inputs.push_back(input);
    }
    ASSERT_TRUE((*writer)->startWriting());
    ASSERT_TRUE((*writer)->startSession(MediaTime::zero()).has_value());
    for (std::size_t i = 0; i < inputs.size(); ++i)
      for (int b = 0; b < 10; ++b) {
        // 4,800 frames at 48 kHz last 0.1 s, so ten buffers spaced by `b * 0.1` make one second
        // without gaps.
        const auto buffer = test::toneBuffer(test::floatFormat(48000, c.lanes[i].channels), 4800, b * 0.1);
        // The time limit turns a writer that stops taking data into a failed test instead of a
        // hang.
        ASSERT_TRUE(inputs[i]->waitUntilReadyForMoreMediaData(std::chrono::seconds(5)));
        ASSERT_TRUE(inputs[i]->append(buffer).has_value());
      }
    // Finishing reports through a callback, so the test waits on the promise before it opens the
    // file. The wait also keeps `done`, which the callback captures by reference, alive until it
    // has been used.
    std::promise<void> done;
    ASSERT_TRUE((*writer)->finishWriting([&] { done.set_value(); }).has_value());
    done.get_future().wait();
    ASSERT_EQ((*writer)->status(), MovieWriter::Status::completed);

    const auto resolution = AudioTrackMapping::resolve(MovieAsset(path));
    expectResolution(resolution, c.expected, c.ambiguous);
    for (std::size_t i = 0; i < c.lanes.size(); ++i) {
      // These movies have no video track, so the audio IDs start at 1.
      EXPECT_EQ(resolution.mappings[i].trackID, std::int32_t(i + 1));
      EXPECT_EQ(resolution.mappings[i].channels, c.lanes[i].channels);
    }
  }
}

// A missing file gives an empty result rather than an error, and it is not ambiguous, so there are
// no roles to offer for swapping.
TEST(AudioTrackMapping, AMovieThatCannotBeReadHasNoTracks) {
  test::TempDir dir;
  const auto resolution = AudioTrackMapping::resolve(MovieAsset(dir / "missing.mov"));
  EXPECT_TRUE(resolution.mappings.empty());
  EXPECT_TRUE(resolution.roleByTrackID.empty());
  EXPECT_FALSE(resolution.isAmbiguous);
}
