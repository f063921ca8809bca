/*
 * Plays the sound of one or more tracks, mixed together, and tells which moment of the movie is
 * being heard. A decode thread reads and mixes the sources, runs the blocks through a tempo filter
 * and appends them to a queue, which `render` empties on the stream's thread. `play` raises a
 * generation number; the decode thread answers by seeking, and results of an older generation are
 * thrown away. `render` also records spans linking stream frames to movie time, from which
 * `heardItemSeconds` finds the position.
 */
#include "platform/audio/MoviePlayerAudioOutput.h"

#include <algorithm>
#include <cmath>

namespace qf {
namespace {

// Decoded sound kept ahead of the stream: enough to ride out a slow decode, little enough that a
// seek or a speed change is heard at once.
constexpr double kQueueAheadSeconds = 0.4;
// Spans kept of what was rendered (the oldest go first).
constexpr std::size_t kMaximumSpans = 512;

}  // namespace

// The single file gets track ID 1, so a mix has to address it by that number.
std::expected<std::unique_ptr<MoviePlayerAudioOutput>, std::string> MoviePlayerAudioOutput::open(const std::filesystem::path& movie,
                                                                                               Options options) {
  return open(std::vector<Track>{Track{.trackID = 1, .file = movie}}, std::move(options));
}

// A track that cannot be opened is skipped; opening fails when none is left, with the last
// reader's message. The readers share one rate, channel count and sample format, so `mixNext` can
// add their samples directly.
std::expected<std::unique_ptr<MoviePlayerAudioOutput>, std::string> MoviePlayerAudioOutput::open(const std::vector<Track>& tracks,
                                                                                               Options options) {
  std::unique_ptr<MoviePlayerAudioOutput> output(new MoviePlayerAudioOutput(options));
  std::string failure = "no audio track";
  for (const Track& track : tracks) {
    auto reader = MovieReader::open(track.file, {.readsVideo = false,
                                                 .readsAudio = true,
                                                 .audioTrackIndex = track.audioTrackIndex,
                                                 .audioSampleRate = options.sampleRate,
                                                 .audioChannelCount = options.channelCount,
                                                 .audioSampleFormat = AudioSampleFormat::float32});
    if (!reader) {
      failure = reader.error().message;
      continue;
    }
    output->sources_.push_back(Source{.track = track, .reader = std::move(*reader)});
  }
  if (output->sources_.empty()) return std::unexpected("no audio: " + failure);
  // A plain pointer is enough: the object does not move, and its destructor ends the thread and
  // the stream before the members go away.
  auto* raw = output.get();
  auto stream = AudioPlaybackStream::start({.sinkID = options.sinkID, .sampleRate = options.sampleRate, .channelCount = options.channelCount,
                                            .label = "Quillframe preview"},
                                           [raw](std::span<float> samples) { raw->render(samples); });
  if (!stream) return std::unexpected("no sound output: " + stream.error().message());
  // The stream may already ask for samples before it is paused here; `render` answers with silence
  // because `playing_` is still false. The thread starts last, when `sources_` is final.
  output->stream_ = std::move(*stream);
  output->stream_->setPaused(true);
  output->thread_ = std::thread([raw] { raw->decodeLoop(); });
  return output;
}

MoviePlayerAudioOutput::MoviePlayerAudioOutput(Options options) : options_(std::move(options)) {}

MoviePlayerAudioOutput::~MoviePlayerAudioOutput() {
  {
    std::lock_guard lock(mutex_);
    // Set under the lock, so the decode thread cannot miss it between testing the flag and going
    // to sleep.
    stopping_ = true;
  }
  wake_.notify_all();
  // There is no thread to join when `open` failed before starting one.
  if (thread_.joinable()) thread_.join();
  stream_.reset();  // no render call after this
}

// A negative start becomes 0 and a rate of 16 becomes 8. Raising the generation makes the decoder
// seek even when the position and rate are unchanged.
void MoviePlayerAudioOutput::play(double fromItemSeconds, double rate) {
  {
    std::lock_guard lock(mutex_);
    playing_ = true;
    fromItemSeconds_ = std::max(0.0, fromItemSeconds);
    rate_ = std::clamp(rate, 0.25, 8.0);
    ++generation_;
    queued_.clear();
    heardSpans_.clear();
  }
  wake_.notify_all();
  // Called without `mutex_`: `render` takes it while the PulseAudio loop is locked, and these
  // calls lock that loop, so holding both in the opposite order could deadlock. The flush comes
  // before the uncork so that sound from the old position is not heard.
  stream_->flush();
  stream_->setPaused(false);
}

// A block being decoded may still land in the queue afterwards. It stays silent, since `render`
// tests `playing_` and the next `play` clears the queue.
void MoviePlayerAudioOutput::stop() {
  {
    std::lock_guard lock(mutex_);
    playing_ = false;
    queued_.clear();
    heardSpans_.clear();
  }
  stream_->setPaused(true);
  stream_->flush();
}

// Takes effect with the next block mixed; sound already queued keeps its old volume.
void MoviePlayerAudioOutput::setAudioMix(std::optional<AudioMix> mix) {
  std::lock_guard lock(mutex_);
  mix_ = std::move(mix);
}

std::optional<AudioMix> MoviePlayerAudioOutput::audioMix() const {
  std::lock_guard lock(mutex_);
  return mix_;
}

std::vector<std::int32_t> MoviePlayerAudioOutput::trackIDs() const {
  std::vector<std::int32_t> ids;
  for (const Source& source : sources_) ids.push_back(source.track.trackID);  // fixed once open returned
  return ids;
}

bool MoviePlayerAudioOutput::isPlaying() const {
  std::lock_guard lock(mutex_);
  return playing_;
}

std::optional<double> MoviePlayerAudioOutput::heardItemSeconds() const {
  // Converts played time to a frame number on the same count as `renderedFrames_`. Read before
  // taking `mutex_`, for the lock order described in `play`.
  const double heard = stream_->playedSeconds() * options_.sampleRate;
  std::lock_guard lock(mutex_);
  if (!playing_) return std::nullopt;
  // After a `play`, the listener has not reached the new sound until the first span's first frame
  // is heard.
  if (heardSpans_.empty() || heard < static_cast<double>(heardSpans_.front().firstFrame)) return std::nullopt;
  // With a span starting at frame 48000, item time 10 s, rate 2 and 48000 Hz, hearing frame 48480
  // gives 10 + 480 * 2 / 48000 = 10.02 s.
  for (const Span& span : heardSpans_)
    if (heard >= static_cast<double>(span.firstFrame) && heard < static_cast<double>(span.firstFrame + span.frameCount))
      return span.itemStart + (heard - static_cast<double>(span.firstFrame)) * span.itemSecondsPerFrame;
  // In a gap (the decoder fell behind, or the track ended) the sound stands where it stopped.
  const Span* before = &heardSpans_.front();
  // Spans are in rising order, so the last match is the latest one begun; its end is the answer.
  for (const Span& span : heardSpans_)
    if (static_cast<double>(span.firstFrame) <= heard) before = &span;
  return before->itemStart + static_cast<double>(before->frameCount) * before->itemSecondsPerFrame;
}

void MoviePlayerAudioOutput::render(std::span<float> samples) {
  const auto channels = static_cast<std::size_t>(options_.channelCount);
  const std::int64_t frames = static_cast<std::int64_t>(samples.size() / channels);
  std::unique_lock lock(mutex_);
  // Until the decoder has taken up the latest `play`, `queuedItemStart_` belongs to the old
  // position, so nothing is taken.
  const std::int64_t available = playing_ && servedGeneration_ == generation_ ? static_cast<std::int64_t>(queued_.size() / channels) : 0;
  const std::int64_t taken = std::min(frames, available);
  if (taken > 0) {
    std::copy_n(queued_.begin(), static_cast<std::ptrdiff_t>(taken) * static_cast<std::ptrdiff_t>(channels), samples.begin());
    queued_.erase(queued_.begin(), queued_.begin() + static_cast<std::ptrdiff_t>(taken) * static_cast<std::ptrdiff_t>(channels));
    // Movie time per frame heard: at rate 2 and 48000 Hz each output frame covers 1/24000 s of the
    // movie.
    const double perFrame = rate_ / options_.sampleRate;
    heardSpans_.push_back({renderedFrames_, taken, queuedItemStart_, perFrame});
    queuedItemStart_ += static_cast<double>(taken) * perFrame;
    if (heardSpans_.size() > kMaximumSpans) heardSpans_.pop_front();
  }
  std::fill(samples.begin() + static_cast<std::ptrdiff_t>(taken) * static_cast<std::ptrdiff_t>(channels), samples.end(), 0.0f);
  // Silence counts too, which keeps this in step with the stream's own count that the heard
  // position is measured against.
  renderedFrames_ += frames;
  lock.unlock();
  // The queue now has room, which the decode thread may be waiting for.
  wake_.notify_all();
}

// Runs on the decode thread without the lock. Returns up to `frames` interleaved frames, fewer
// near the end and none once the sources are used up. Samples read beyond the block stay in
// `pending` for the next call.
std::vector<float> MoviePlayerAudioOutput::mixNext(std::int64_t frames, double itemSeconds, const std::optional<AudioMix>& mix) {
  const auto channels = static_cast<std::size_t>(options_.channelCount);
  const auto wanted = static_cast<std::size_t>(frames) * channels;
  for (Source& source : sources_) {
    while (!source.ended && source.pending.size() < wanted) {
      auto buffer = source.reader.nextAudioBuffer();
      // A read error is treated like the end of the track, so the other sources play on.
      if (!buffer || !*buffer) {
        source.ended = true;
        break;
      }
      const auto& audio = **buffer;
      const auto* data = reinterpret_cast<const float*>(audio.planeData(0));
      std::int64_t count = audio.frameCount();
      // A negative count means no end was set. With 300 frames left, a buffer of 1024 gives its
      // first 300 and the source ends.
      if (source.framesLeft >= 0) {
        count = std::min(count, source.framesLeft);
        source.framesLeft -= count;
        if (source.framesLeft == 0) source.ended = true;
      }
      source.pending.insert(source.pending.end(), data, data + static_cast<std::ptrdiff_t>(count) * static_cast<std::ptrdiff_t>(channels));
    }
  }
  // Sources still running decide how much is complete; once all ended, what is left goes out.
  std::size_t ready = wanted;
  bool anyRunning = false;
  std::size_t longest = 0;
  for (const Source& source : sources_) {
    longest = std::max(longest, source.pending.size());
    if (source.ended) continue;
    anyRunning = true;
    ready = std::min(ready, source.pending.size());
  }
  // With 600 and 200 samples left and 2048 wanted, 600 go out. The shorter source adds to the
  // first 200 and is silent after that.
  if (!anyRunning) ready = std::min(wanted, longest);
  ready -= ready % channels;
  std::vector<float> mixed(ready, 0.0f);
  const double rate = options_.sampleRate;
  for (Source& source : sources_) {
    const AudioMixInputParameters* parameters = mix ? mix->parameters(source.track.trackID) : nullptr;
    const std::size_t taken = std::min(ready, source.pending.size());
    for (std::size_t frame = 0; frame < taken / channels; ++frame) {
      // A track without parameters plays at full volume. Ramps are evaluated frame by frame in
      // movie time, so a fade runs smoothly across blocks.
      const float gain = !parameters ? 1.0f
                         : parameters->volumeRamps.empty()
                             ? parameters->volume
                             : parameters->volumeAt(MediaTime::fromSeconds(itemSeconds + static_cast<double>(frame) / rate, 48000));
      for (std::size_t channel = 0; channel < channels; ++channel) mixed[frame * channels + channel] += gain * source.pending[frame * channels + channel];
    }
    source.pending.erase(source.pending.begin(), source.pending.begin() + static_cast<std::ptrdiff_t>(taken));
  }
  return mixed;
}

void MoviePlayerAudioOutput::decodeLoop() {
  const auto channels = static_cast<std::size_t>(options_.channelCount);
  // Counted in samples, not frames: 0.4 s at 48000 Hz stereo is 38400.
  const auto ahead = static_cast<std::size_t>(kQueueAheadSeconds * options_.sampleRate) * channels;
  constexpr std::int64_t kBlockFrames = 1024;
  std::unique_lock lock(mutex_);
  while (!stopping_) {
    if (servedGeneration_ != generation_) {
      servedGeneration_ = generation_;
      const double from = fromItemSeconds_;
      const double rate = rate_;
      lock.unlock();
      bool sought = false;
      for (Source& source : sources_) {
        source.pending.clear();
        // Playing from 10.5 s in a track that ends at 12 s leaves 1.5 * 48000 = 72000 frames.
        // Starting at or past the end leaves 0, which ends the source without a seek.
        source.framesLeft = source.track.endSeconds ? static_cast<std::int64_t>(std::max(0.0, *source.track.endSeconds - from) * options_.sampleRate) : -1;
        source.ended = source.framesLeft == 0 || !source.reader.seek(MediaTime::fromSeconds(from, 600000));
        sought = sought || !source.ended;
      }
      auto tempo = AudioTempoFilter::create(static_cast<int>(options_.sampleRate), options_.channelCount, rate);
      lock.lock();
      // Another `play` may have come while the lock was released for seeking; the loop then starts
      // over with the newer position.
      if (servedGeneration_ != generation_) continue;
      tempo_ = tempo ? std::move(*tempo) : nullptr;
      // With no source left to play, or no tempo filter, the thread idles until the next `play`.
      decodedToEnd_ = !sought || !tempo_;
      queued_.clear();
      queuedItemStart_ = from;
      producedFrames_ = 0;
      mixedFrames_ = 0;
      continue;
    }
    if (!playing_ || decodedToEnd_ || queued_.size() >= ahead) {
      // No condition is passed because the loop tests everything again after waking, whether
      // `play`, `render` or the destructor woke it.
      wake_.wait(lock);
      continue;
    }
    const std::uint64_t generation = servedGeneration_;
    // Counts frames before the tempo filter, where one frame is one sample period of the movie at
    // any playback rate. `producedFrames_` counts those after it.
    const double itemSeconds = fromItemSeconds_ + static_cast<double>(mixedFrames_) / options_.sampleRate;
    const std::optional<AudioMix> mix = mix_;
    // Decoding runs unlocked so that `render` is not held up on the audio thread.
    lock.unlock();
    const std::vector<float> mixed = mixNext(kBlockFrames, itemSeconds, mix);
    std::vector<float> out;
    bool ended = mixed.empty();
    if (!ended && (!tempo_->push(mixed.data(), static_cast<int>(mixed.size() / channels)) || !tempo_->pull(out))) ended = true;
    lock.lock();
    // A `play` during decoding makes this block belong to the old position, so it is dropped.
    if (generation != generation_) continue;
    mixedFrames_ += static_cast<std::int64_t>(mixed.size() / channels);
    queued_.insert(queued_.end(), out.begin(), out.end());
    producedFrames_ += static_cast<std::int64_t>(out.size() / channels);
    if (ended) decodedToEnd_ = true;
  }
}

}  // namespace qf
