/*
 * Gives each audio track of a movie a role by trying the strongest evidence first and keeping a
 * note of what decided. The overload for a movie only gathers facts and hands them to the one for
 * a list, where the work is done in passes: condense the facts of each track, decide from tag,
 * channel count or layout, judge whether the result is ambiguous, and only then fill gaps by
 * position. That order matters, because the judgement must see the roles that evidence gave, not
 * those that position filled in.
 */
#include "capture/AudioTrackMapping.h"

#include "capture/AudioLog.h"

#include <algorithm>

namespace qf {

namespace {

// These texts are matched inside recorded movies. With another spelling, tracks tagged earlier
// would count as untagged and fall back to the weaker evidence.
constexpr std::string_view kMicrophoneTag = "QuillframeRecorderAudioRole:microphone";
constexpr std::string_view kSystemTag = "QuillframeRecorderAudioRole:system";

// Channel layout tags as movie files store them (the 'chan' atom's layout tags).
constexpr std::uint32_t kUseChannelDescriptions = 0;
constexpr std::uint32_t kMono = 0x640001;
// Matrix stereo (0x670002) is not listed, so it is labelled "Other(6750210)" and decides no role.
constexpr std::uint32_t kStereoTags[] = {0x650002, 0x660002, 0x680002, 0x690002, 0x6a0002};

bool contains(std::string_view text, std::string_view part) { return text.find(part) != std::string_view::npos; }

struct WorkingRecord {
  std::int32_t trackID;
  // The widest count among the descriptions; 0 when none of them gave one.
  int channels;
  std::optional<std::string> layout;
  std::optional<AudioTrackRole> explicitRole;
};

}  // namespace

std::string_view toString(AudioTrackRole role) {
  switch (role) {
    case AudioTrackRole::system: return "system";
    case AudioTrackRole::microphone: return "microphone";
    case AudioTrackRole::unknown: return "unknown";
  }
  return "unknown";
}

std::optional<AudioTrackRole> audioTrackRoleFromString(std::string_view text) {
  // Going through `toString` keeps both directions in step, but a new role has to be added to this
  // list or its text will not be recognised. The match is exact, including case.
  for (auto role : {AudioTrackRole::system, AudioTrackRole::microphone, AudioTrackRole::unknown})
    if (toString(role) == text) return role;
  return std::nullopt;
}

std::optional<AudioTrackRole> AudioTrackMapping::explicitRole(const std::vector<std::string>& metadataValues) {
  std::optional<AudioTrackRole> role;
  for (const std::string& value : metadataValues) {
    if (contains(value, kMicrophoneTag)) role = AudioTrackRole::microphone;
    else if (contains(value, kSystemTag)) role = AudioTrackRole::system;
  }
  return role;
}

std::string AudioTrackMapping::layoutLabel(std::uint32_t tag) {
  // `resolve` searches these labels for "Mono", "Center", "Stereo" and "L/R", so their wording is
  // part of the decision and not just display text.
  if (tag == kUseChannelDescriptions || tag == kMono) return "Mono/Center";
  if (std::ranges::find(kStereoTags, tag) != std::end(kStereoTags)) return "Stereo L/R";
  return "Other(" + std::to_string(tag) + ")";
}

AudioTrackMapping::Resolution AudioTrackMapping::resolve(const std::vector<TrackFacts>& tracks) {
  const Logger& log = audioLog();
  log.info("[AUDIO_MAP] Loaded audio tracks", {{"count", tracks.size()}});

  std::vector<WorkingRecord> records;
  for (const TrackFacts& track : tracks) {
    WorkingRecord record{track.trackID, 0, std::nullopt, explicitRole(track.metadataValues)};
    for (const FormatDescription& description : track.formatDescriptions) {
      // Skipping here drops the description's layout tag too, so a description without a channel
      // count leaves an earlier label standing.
      if (!description.channelsPerFrame) continue;
      record.channels = std::max(record.channels, *description.channelsPerFrame);
      if (description.channelLayoutTag) record.layout = layoutLabel(*description.channelLayoutTag);
    }
    log.info("[AUDIO_MAP] Track", {{"id", record.trackID},
                                   {"channels", record.channels},
                                   {"layout", record.layout.value_or("nil")},
                                   {"explicitRole", record.explicitRole ? toString(*record.explicitRole) : "nil"}});
    records.push_back(std::move(record));
  }

  std::map<std::int32_t, AudioTrackRole> roles;
  std::map<std::int32_t, std::string> evidence;
  for (const WorkingRecord& record : records) {
    auto decide = [&](AudioTrackRole role, std::string_view why) {
      roles[record.trackID] = role;
      evidence[record.trackID] = std::string(why);
    };
    // The first evidence that applies wins, so a stereo track tagged as microphone stays the
    // microphone. Layout is consulted only when the count is neither 1 nor 2: four channels with a
    // stereo tag become the system track.
    if (record.explicitRole) decide(*record.explicitRole, "metadata");
    else if (record.channels == 2) decide(AudioTrackRole::system, "channels");
    else if (record.channels == 1) decide(AudioTrackRole::microphone, "channels");
    else if (record.layout) {
      if (contains(*record.layout, "Mono") || contains(*record.layout, "Center")) decide(AudioTrackRole::microphone, "layout");
      else if (contains(*record.layout, "Stereo") || contains(*record.layout, "L/R")) decide(AudioTrackRole::system, "layout");
    }
  }

  bool ambiguous = false;
  if (records.size() == 1) {
    // A lone track is settled by any evidence at all; the other role need not exist.
    ambiguous = !records[0].explicitRole && !roles.contains(records[0].trackID);
  } else if (records.size() >= 2) {
    const bool allTagged = std::ranges::all_of(records, [](const WorkingRecord& r) { return r.explicitRole.has_value(); });
    const auto has = [&](AudioTrackRole role) {
      return std::ranges::any_of(roles, [&](const auto& entry) { return entry.second == role; });
    };
    // Tags on all tracks settle the matter even when they name the same role twice. Otherwise both
    // roles must be present, so two untagged stereo tracks are ambiguous although each has been
    // given a role.
    ambiguous = !allTagged && !(has(AudioTrackRole::system) && has(AudioTrackRole::microphone));
  }

  if (ambiguous) {
    auto fill = [&](const WorkingRecord& record, AudioTrackRole role, std::string_view why) {
      // Position never overrides evidence: a track that already has a role keeps both the role and
      // its reason.
      if (roles.contains(record.trackID)) return;
      roles[record.trackID] = role;
      // The track has no entry yet, so `+=` starts from an empty string and the reason reads
      // "|order" or "|single-default".
      evidence[record.trackID] += why;
    };
    if (records.size() >= 2) {
      // Only the first two tracks are filled by position; a third without evidence stays unknown.
      fill(records[0], AudioTrackRole::system, "|order");
      fill(records[1], AudioTrackRole::microphone, "|order");
      log.info("[AUDIO_MAP] Ambiguous mapping. Filled unmapped tracks by order. UI will show Swap option.");
    } else {
      fill(records[0], AudioTrackRole::system, "|single-default");
      log.info("[AUDIO_MAP] Ambiguous mapping with single track. Preserving heuristic role.");
    }
  }

  Resolution resolution;
  resolution.isAmbiguous = ambiguous;
  for (const WorkingRecord& record : records) {
    // An undecided track is still listed in the mappings as unknown, but it gets no entry in the
    // role map.
    const auto role = roles.contains(record.trackID) ? roles.at(record.trackID) : AudioTrackRole::unknown;
    const std::string why = evidence.contains(record.trackID) ? evidence.at(record.trackID) : "unknown";
    log.info("[AUDIO_MAP] Decision", {{"trackID", record.trackID},
                                      {"role", toString(role)},
                                      {"heuristic", why},
                                      {"ambiguous", ambiguous ? "YES" : "NO"}});
    resolution.mappings.push_back({record.trackID, role, record.channels, record.layout, why});
  }
  // Moved only after the loop, which still looks roles up in this map.
  resolution.roleByTrackID = std::move(roles);
  return resolution;
}

AudioTrackMapping::Resolution AudioTrackMapping::resolve(const MovieAsset& asset) {
  std::vector<TrackFacts> facts;
  // When the tracks cannot be loaded the facts stay empty, which resolves to no mappings and no
  // ambiguity.
  if (auto tracks = asset.loadTracks()) {
    for (std::size_t index = 0; index < tracks->size(); ++index) {
      const MovieAsset::Track& track = (*tracks)[index];
      if (track.mediaType != MediaType::audio) continue;
      TrackFacts fact;
      // The index also counts the tracks skipped above: audio that follows one video track gets ID
      // 2, not 1.
      fact.trackID = static_cast<std::int32_t>(index + 1);
      for (const MetadataItem& item : track.metadata)
        if (!item.value.empty()) fact.metadataValues.push_back(item.value);
      // The reader reports no channel layout, so the label stays absent for recorded movies.
      if (track.channelCount > 0) fact.formatDescriptions.push_back({track.channelCount, std::nullopt});
      facts.push_back(std::move(fact));
    }
  }
  return resolve(facts);
}

}  // namespace qf
