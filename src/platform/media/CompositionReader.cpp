/*
 * Turns a composition's tracks into output frames and audio blocks on demand, with the reader's
 * whole state held in one heap-allocated State. startReading fixes where each output ends and lays
 * out the audio tracks; after that each copyNext call moves its own position on, and decoding
 * happens inside it. For video, sourcesAt asks one VideoTrackSource per track for the picture at
 * the output time, then either the compositor runs in the call or a prepared job goes to
 * FrameWorkers. For audio, each AudioTrackSource fills a scratch block that is scaled by its gain
 * and summed. A failure from either path goes through State::fail, which stops both outputs.
 */
#include "platform/media/CompositionReader.h"

#include <condition_variable>
#include <deque>
#include <future>
#include <mutex>
#include <thread>

#include "platform/media/MovieReader.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <map>

extern "C" {
#include <libavfilter/avfilter.h>
#include <libavfilter/buffersink.h>
#include <libavfilter/buffersrc.h>
#include <libavutil/channel_layout.h>
#include <libavutil/frame.h>
#include <libavutil/opt.h>
}

namespace qf {

namespace {
// 128-bit products keep three 64-bit factors exact.
__extension__ typedef __int128 Wide;
}  // namespace

// The whole product is formed before the single division, so rounding happens once. Infinite or
// invalid inputs and a zero denominator are refused first because the integer division has no
// answer for them.
MediaTime scaleMediaTime(MediaTime offset, MediaTime numerator, MediaTime denominator) {
  if (!offset.isNumeric() || !numerator.isNumeric() || !denominator.isNumeric() || denominator.value() == 0)
    return MediaTime::invalid();
  // offset.v/offset.ts × (n.v/n.ts) ÷ (d.v/d.ts), kept on offset's timescale.
  const Wide top = static_cast<Wide>(offset.value()) * numerator.value() * denominator.timescale();
  Wide bottom = static_cast<Wide>(numerator.timescale()) * denominator.value();
  Wide value = top / bottom;
  Wide remainder = top % bottom;
  if (remainder != 0) {
    // The sign comes from the remainder and the divisor, not from the quotient, since a quotient
    // truncated to 0 has lost its sign. For 5 ticks × 3 ÷ 2, 15 / 2 gives 7 with remainder 1;
    // twice 1 reaches 2, so the result is 8. For -5 ticks it is -8.
    const bool negative = (remainder < 0) != (bottom < 0);
    const Wide twice = (remainder < 0 ? -remainder : remainder) * 2;
    if (twice >= (bottom < 0 ? -bottom : bottom)) value += negative ? -1 : 1;
  }
  // A result too big for 64 bits becomes an infinity of the same sign instead of wrapping round to
  // an unrelated time.
  if (value > INT64_MAX || value < INT64_MIN) return value > 0 ? MediaTime::positiveInfinity() : MediaTime::negativeInfinity();
  return MediaTime(static_cast<std::int64_t>(value), offset.timescale());
}

std::string_view toString(CompositionReader::Status status) {
  switch (status) {
    case CompositionReader::Status::unknown: return "unknown";
    case CompositionReader::Status::reading: return "reading";
    case CompositionReader::Status::completed: return "completed";
    case CompositionReader::Status::failed: return "failed";
    case CompositionReader::Status::cancelled: return "cancelled";
  }
  // Reached only by a value outside the enumerators, such as one cast from an integer.
  return "unknown";
}

namespace {

// The source time a segment shows at output time `time` (inside its target range).
MediaTime sourceTimeOf(const CompositionSegment& segment, MediaTime time) {
  // The offset into the target range is stretched by source length over target length. With source
  // 10 s to 14 s shown in a 2 s target starting at 5 s, output time 6 s is 1 s in, 1 × 4 ÷ 2 = 2,
  // so the source time is 12 s. The division needs a target range that is not empty.
  return segment.sourceRange.start +
         scaleMediaTime(time - segment.targetRange.start, segment.sourceRange.duration, segment.targetRange.duration);
}

// Gives the first match in list order, or null in a gap or past the last segment. The pointer
// leads into the track, so it is good only while the track's segments stay unchanged.
const CompositionSegment* segmentAt(const CompositionTrack& track, MediaTime time) {
  for (const auto& segment : track.segments)
    if (!segment.targetRange.isEmpty() && segment.targetRange.contains(time)) return &segment;
  return nullptr;
}

// Sample index of `time` on a `rate` timeline, rounded to the nearest sample.
std::int64_t sampleIndexOf(MediaTime time, int rate) {
  if (!time.isNumeric()) return 0;
  return time.convertScale(rate).value();
}

// Decodes one video track's segments: keeps the last frame at or before the asked time, reading
// forward, and seeks only when the time goes back or jumps far ahead (a cut).
class VideoTrackSource {
public:
  explicit VideoTrackSource(PixelFormat pixelFormat = PixelFormat::bgra) : pixelFormat_(pixelFormat) {}

  // Gives the picture on screen at `sourceTime`, not one that starts exactly there. With frames at
  // 0, 1/30 and 2/30 s, asking for 0.05 s decodes all three, returns the one at 1/30 and keeps the
  // one at 2/30 waiting; asking for 0.06 s next returns the same frame without decoding. The
  // result is empty when the file gave no frame at all.
  std::expected<std::optional<MovieReader::VideoFrame>, MediaError> frameAt(const CompositionSegment& segment,
                                                                           MediaTime sourceTime) {
    if (!reader_ || path_ != segment.sourcePath) {
      auto opened = MovieReader::open(segment.sourcePath, {.readsVideo = true,
                                                           .videoPixelFormat = pixelFormat_,
                                                           .yuvOnlyForBT709 = pixelFormat_ != PixelFormat::bgra});
      if (!opened) return std::unexpected(opened.error());
      reader_.emplace(std::move(*opened));
      path_ = segment.sourcePath;
      current_.reset();
      pending_.reset();
      if (auto sought = reader_->seek(sourceTime); !sought) return std::unexpected(sought.error());
    } else if ((current_ && sourceTime < current_->presentationTime) ||
               (current_ && (sourceTime - current_->presentationTime) > kSeekAheadDistance)) {
      // Both held frames belong to the old place in the file. Left in, they would be compared with
      // the new time and could be returned for it.
      current_.reset();
      pending_.reset();
      // The reader can deliver again after a seek, so the loop below has to be let in even if the
      // end was reached earlier.
      ended_ = false;
      if (auto sought = reader_->seek(sourceTime); !sought) return std::unexpected(sought.error());
    }
    while (!ended_) {
      if (!pending_) {
        auto next = reader_->nextVideoFrame();
        if (!next) return std::unexpected(next.error());
        if (!*next) {
          ended_ = true;
          break;
        }
        pending_ = std::move(**next);
      }
      // The waiting frame is still in the future. It stays in pending_ for a later call, because
      // the reader has already moved past it.
      if (pending_->presentationTime > sourceTime && current_) break;
      if (pending_->presentationTime > sourceTime && !current_) {
        // The time lies before the file's first frame: that frame is the nearest picture.
        current_ = std::move(pending_);
        pending_.reset();
        break;
      }
      current_ = std::move(pending_);
      pending_.reset();
    }
    // current_ is kept after the return, so a slowed segment or a high output rate can show one
    // frame several times. Once the file has ended, its last frame goes on standing for later
    // times.
    return current_;
  }

private:
  PixelFormat pixelFormat_;
  // Farther than this ahead, a seek (decode from the key frame before) beats decoding through.
  static constexpr MediaTime kSeekAheadDistance = MediaTime(2, 1);
  std::filesystem::path path_;
  std::optional<MovieReader> reader_;
  // The frame last chosen; its time also decides whether the next request needs a seek.
  std::optional<MovieReader::VideoFrame> current_;
  // One frame of read-ahead: only by seeing the next frame's time can frameAt know that the
  // current one is still the right one.
  std::optional<MovieReader::VideoFrame> pending_;
  bool ended_ = false;
};

// libavfilter's atempo: changes the speed of interleaved float audio without changing its pitch.
class AudioTempo {
public:
  // The graph owns the filters created in it, so this one call also frees what source_ and sink_
  // point to. It also cleans up after an open that failed half-way.
  ~AudioTempo() { avfilter_graph_free(&graph_); }

  // Builds source, one or more atempo stages and sink, in that order. Call it once per object and
  // before process; `speed` must be above zero for the stage loop to end.
  std::expected<void, MediaError> open(double speed, int rate, int channels) {
    graph_ = avfilter_graph_alloc();
    if (!graph_) return std::unexpected(MediaError::fromErrno(ENOMEM));
    AVChannelLayout layout;
    av_channel_layout_default(&layout, channels);
    char layoutText[64] = {};
    av_channel_layout_describe(&layout, layoutText, sizeof layoutText);
    char arguments[256];
    std::snprintf(arguments, sizeof arguments, "sample_rate=%d:sample_fmt=flt:channel_layout=%s:time_base=1/%d", rate,
                  layoutText, rate);
    int status = avfilter_graph_create_filter(&source_, avfilter_get_by_name("abuffer"), "in", arguments, nullptr, graph_);
    if (status >= 0)
      status = avfilter_graph_create_filter(&sink_, avfilter_get_by_name("abuffersink"), "out", nullptr, nullptr, graph_);
    if (status < 0) return std::unexpected(MediaError::fromAv(status, MediaError::Code::unknown, "atempo graph"));
    // One atempo stage takes 0.5 to 100; slower speeds are a chain of halvings.
    AVFilterContext* previous = source_;
    // What the stages made so far have not yet covered. For speed 0.2 the factors are 0.5 (0.4
    // left), 0.5 (0.8 left) and 0.8, whose product is 0.2 again. A speed of 0.5 or more takes one
    // stage.
    double remaining = speed;
    int index = 0;
    while (true) {
      double factor = remaining < 0.5 ? 0.5 : remaining;
      char name[32];
      std::snprintf(name, sizeof name, "tempo%d", index++);
      char tempo[64];
      std::snprintf(tempo, sizeof tempo, "tempo=%.9f", factor);
      AVFilterContext* stage = nullptr;
      status = avfilter_graph_create_filter(&stage, avfilter_get_by_name("atempo"), name, tempo, nullptr, graph_);
      if (status >= 0) status = avfilter_link(previous, 0, stage, 0);
      if (status < 0) return std::unexpected(MediaError::fromAv(status, MediaError::Code::unknown, "atempo"));
      previous = stage;
      // An exact comparison is right here: factor is a plain copy of remaining unless it was
      // raised to 0.5.
      if (factor == remaining) break;
      remaining /= factor;
    }
    status = avfilter_link(previous, 0, sink_, 0);
    if (status >= 0) status = avfilter_graph_config(graph_, nullptr);
    if (status < 0) return std::unexpected(MediaError::fromAv(status, MediaError::Code::unknown, "atempo config"));
    channels_ = channels;
    rate_ = rate;
    return {};
  }

  // Feeds samples (empty: the end) and appends what comes out to `output`.
  std::expected<void, MediaError> process(std::span<const float> samples, std::vector<float>& output) {
    AVFrame* frame = nullptr;
    int status = 0;
    if (!samples.empty()) {
      frame = av_frame_alloc();
      if (!frame) return std::unexpected(MediaError::fromErrno(ENOMEM));
      frame->format = AV_SAMPLE_FMT_FLT;
      frame->sample_rate = rate_;
      av_channel_layout_default(&frame->ch_layout, channels_);
      frame->nb_samples = static_cast<int>(samples.size() / static_cast<std::size_t>(channels_));
      // Counted in samples, which fits the graph's time base of 1/rate.
      frame->pts = fed_;
      fed_ += frame->nb_samples;
      status = av_frame_get_buffer(frame, 0);
      if (status >= 0) std::memcpy(frame->data[0], samples.data(), samples.size() * sizeof(float));
    }
    // A null frame is how libavfilter is told that the input has ended. Otherwise the source takes
    // over the frame's buffer, leaving only the empty shell to free.
    if (status >= 0) status = av_buffersrc_add_frame_flags(source_, frame, 0);
    // Freed ahead of the status check so that the failing path does not leak it; a null frame is
    // fine here.
    av_frame_free(&frame);
    if (status < 0) return std::unexpected(MediaError::fromAv(status, MediaError::Code::unknown, "atempo feed"));
    AVFrame* out = av_frame_alloc();
    if (!out) return std::unexpected(MediaError::fromErrno(ENOMEM));
    while ((status = av_buffersink_get_frame(sink_, out)) >= 0) {
      const auto* data = reinterpret_cast<const float*>(out->data[0]);
      output.insert(output.end(), data, data + static_cast<std::ptrdiff_t>(out->nb_samples) * channels_);
      av_frame_unref(out);
    }
    av_frame_free(&out);
    // Both codes are the normal ways out of the loop: EAGAIN when the filter wants more input, EOF
    // once it has been flushed.
    if (status != AVERROR(EAGAIN) && status != AVERROR_EOF)
      return std::unexpected(MediaError::fromAv(status, MediaError::Code::unknown, "atempo drain"));
    return {};
  }

private:
  AVFilterGraph* graph_ = nullptr;
  AVFilterContext* source_ = nullptr;
  AVFilterContext* sink_ = nullptr;
  int channels_ = 2;
  int rate_ = 44100;
  std::int64_t fed_ = 0;
};

// One audio track laid out on the output timeline in samples: each segment gives exactly the
// samples of its target range (decoded through the tempo filter when sped, cut or padded with
// silence to length), empty stretches and gaps give silence.
class AudioTrackSource {
public:
  AudioTrackSource(const CompositionTrack& track, int rate, int channels)
      : track_(track), rate_(rate), channels_(channels), endSample_(sampleIndexOf(track.duration(), rate)) {}

  std::int64_t endSample() const { return endSample_; }

  // Writes `count` frames from output sample `position` on into `target` (interleaved).
  std::expected<void, MediaError> read(std::int64_t position, std::int64_t count, float* target) {
    std::int64_t done = 0;
    while (done < count) {
      const std::int64_t at = position + done;
      // A track shorter than the longest one gives silence for the rest of the block, so the
      // tracks can be mixed at equal length.
      if (at >= endSample_) {
        std::fill(target + done * channels_, target + count * channels_, 0.0f);
        return {};
      }
      const CompositionSegment* segment = nullptr;
      std::int64_t segmentEnd = 0;
      for (std::size_t i = 0; i < track_.segments.size(); ++i) {
        const auto& candidate = track_.segments[i];
        std::int64_t start = sampleIndexOf(candidate.targetRange.start, rate_);
        std::int64_t end = sampleIndexOf(candidate.targetRange.end(), rate_);
        if (at >= start && at < end) {
          segment = &candidate;
          segmentEnd = end;
          // Opening and seeking happen once, on entering a segment; later blocks of the same
          // segment carry on with the open reader.
          if (static_cast<int>(i) != activeSegment_) {
            auto opened = beginSegment(static_cast<int>(i), candidate, at - start, end - start);
            if (!opened) return opened;
          }
          break;
        }
      }
      if (!segment) {
        // A gap: silence until the next segment starts.
        std::int64_t next = endSample_;
        for (const auto& candidate : track_.segments) {
          std::int64_t start = sampleIndexOf(candidate.targetRange.start, rate_);
          if (start > at) next = std::min(next, start);
        }
        // Both limits are above zero here, since `next` lies beyond `at`, so the loop moves on.
        // With 1024 frames wanted and the next segment 300 frames away, 300 are silenced and the
        // search runs again.
        const std::int64_t take = std::min(count - done, next - at);
        std::fill(target + done * channels_, target + (done + take) * channels_, 0.0f);
        done += take;
        continue;
      }
      const std::int64_t take = std::min(count - done, segmentEnd - at);
      auto filled = fill(take, target + done * channels_);
      if (!filled) return filled;
      done += take;
    }
    return {};
  }

private:
  // Drops everything of the segment before, including sound still buffered beyond its target
  // range, so that none of it runs into this one.
  std::expected<void, MediaError> beginSegment(int index, const CompositionSegment& segment, std::int64_t skipFrames,
                                               std::int64_t lengthFrames) {
    activeSegment_ = index;
    reader_.reset();
    tempo_.reset();
    buffered_.clear();
    bufferedOffset_ = 0;
    // An empty segment counts as a source that has already run out, so fill gives silence and does
    // not touch the absent reader.
    sourceEnded_ = segment.isEmpty();
    if (segment.isEmpty()) return {};
    auto opened = MovieReader::open(segment.sourcePath, {.readsVideo = false,
                                                         .readsAudio = true,
                                                         .audioTrackIndex = segment.sourceTrackIndex,
                                                         .audioSampleRate = static_cast<double>(rate_),
                                                         .audioChannelCount = channels_,
                                                         .audioSampleFormat = AudioSampleFormat::float32});
    if (!opened) return std::unexpected(opened.error());
    reader_.emplace(std::move(*opened));
    const double speed = segment.speed();
    // Entering a segment part-way (a reader that was behind) starts its source further on.
    MediaTime entry = segment.sourceRange.start;
    if (skipFrames > 0)
      entry = sourceTimeOf(segment, segment.targetRange.start + MediaTime(skipFrames, rate_));
    if (auto sought = reader_->seek(entry); !sought) return std::unexpected(sought.error());
    // Counts source frames before the speed change. For 4 s of source played in 2 s at 44100 Hz,
    // 176400 frames go into the filter and about 88200 come out.
    sourceRemaining_ = sampleIndexOf(segment.sourceRange.end() - entry, rate_);
    // At normal speed the filter is left out and the samples pass through as decoded. The small
    // tolerance absorbs rounding in the speed value.
    if (std::abs(speed - 1.0) > 1e-9) {
      tempo_ = std::make_unique<AudioTempo>();
      if (auto made = tempo_->open(speed, rate_, channels_); !made) return made;
    }
    (void)lengthFrames;
    return {};
  }

  // Takes `frames` frames of the active segment, silence once its source has run out.
  std::expected<void, MediaError> fill(std::int64_t frames, float* target) {
    const std::size_t wanted = static_cast<std::size_t>(frames * channels_);
    // One pull may add nothing while the tempo filter gathers input, hence a loop that ends on
    // enough samples or the source's end.
    while (buffered_.size() - bufferedOffset_ < wanted && !sourceEnded_) {
      auto more = pull();
      if (!more) return more;
    }
    const std::size_t available = std::min(wanted, buffered_.size() - bufferedOffset_);
    std::memcpy(target, buffered_.data() + bufferedOffset_, available * sizeof(float));
    std::fill(target + available, target + wanted, 0.0f);
    bufferedOffset_ += available;
    // Moving the rest of the buffer to the front on every block would be costly, so used samples
    // are removed only after more than 65536 values, which is 32768 stereo frames.
    if (bufferedOffset_ > (std::size_t{1} << 16)) {
      buffered_.erase(buffered_.begin(), buffered_.begin() + static_cast<std::ptrdiff_t>(bufferedOffset_));
      bufferedOffset_ = 0;
    }
    return {};
  }

  // Adds one decoded buffer, or the tail of the tempo filter, to buffered_. The end is found on a
  // call that brings no samples: the source range is used up or the file has no more.
  std::expected<void, MediaError> pull() {
    std::vector<float> decoded;
    bool end = sourceRemaining_ <= 0;
    if (!end) {
      auto next = reader_->nextAudioBuffer();
      if (!next) return std::unexpected(next.error());
      if (!*next) {
        end = true;
      } else {
        appendInterleaved(**next, decoded);
        const auto frames = static_cast<std::int64_t>(decoded.size()) / channels_;
        // The decoder's buffers do not stop at the segment's end. With 1000 frames left and 1024
        // decoded, the last 24 are cut so that sound after the source range is not heard.
        if (frames > sourceRemaining_) decoded.resize(static_cast<std::size_t>(sourceRemaining_ * channels_));
        sourceRemaining_ -= std::min(frames, sourceRemaining_);
      }
    }
    if (tempo_) {
      // An empty span means the end to process, so a decoded buffer without samples must not be
      // passed on, or the filter would be closed early.
      if (!decoded.empty())
        if (auto made = tempo_->process(decoded, buffered_); !made) return made;
      if (end) {
        // The filter still holds sound it was working on; without this call the segment would lose
        // its last moments to silence.
        if (auto flushed = tempo_->process({}, buffered_); !flushed) return flushed;
        sourceEnded_ = true;
      }
    } else {
      buffered_.insert(buffered_.end(), decoded.begin(), decoded.end());
      if (end) sourceEnded_ = true;
    }
    return {};
  }

  // Copies in one go when the layout already matches, else converts sample by sample.
  void appendInterleaved(const AudioBuffer& buffer, std::vector<float>& out) const {
    const auto frames = buffer.frameCount();
    const AudioFormat& format = buffer.format();
    if (format.isInterleaved && format.sampleFormat == AudioSampleFormat::float32 && format.channelCount == channels_) {
      const auto* data = reinterpret_cast<const float*>(buffer.planeData(0));
      out.insert(out.end(), data, data + frames * channels_);
      return;
    }
    out.reserve(out.size() + static_cast<std::size_t>(frames * channels_));
    // Missing channels repeat the source's last one, so mono is heard on both sides of a stereo
    // output; source channels beyond the output's count are left out.
    for (std::int64_t frame = 0; frame < frames; ++frame)
      for (int channel = 0; channel < channels_; ++channel)
        out.push_back(buffer.sampleAt(frame, std::min(channel, format.channelCount - 1)));
  }

  // Only a reference: the track must outlive this object and not move. State declares its
  // composition first, so it is destroyed after the audio sources.
  const CompositionTrack& track_;
  int rate_;
  int channels_;
  std::int64_t endSample_;
  // -1 matches no index, so the first segment reached is opened.
  int activeSegment_ = -1;
  std::optional<MovieReader> reader_;
  std::unique_ptr<AudioTempo> tempo_;
  std::vector<float> buffered_;
  // Position in buffered_ of the first value not yet handed out, counted in floats, not frames.
  std::size_t bufferedOffset_ = 0;
  std::int64_t sourceRemaining_ = 0;
  bool sourceEnded_ = true;
};

// The gain of one audio track at an output time; full volume without parameters.
float gainAt(const AudioMixInputParameters* parameters, MediaTime time) { return parameters ? parameters->volumeAt(time) : 1.0f; }

}  // namespace

namespace {

// The threads that draw frames in parallel: made once per reader, not once per frame, so what a
// drawing keeps per thread (its scratch pictures) is reused frame after frame.
class FrameWorkers {
public:
  using Task = std::packaged_task<std::expected<PixelBuffer, MediaError>()>;

  explicit FrameWorkers(int count) {
    for (int i = 0; i < count; ++i) threads_.emplace_back([this] { run(); });
  }
  // Drops the tasks not started (their futures report a broken promise) and waits for the rest.
  ~FrameWorkers() {
    {
      // stopping_ changes under the lock so that a worker between its test and its sleep cannot
      // miss the wake-up.
      std::lock_guard guard(lock_);
      stopping_ = true;
      tasks_.clear();
    }
    wake_.notify_all();
    for (auto& thread : threads_) thread.join();
  }

  // The future is taken before the task enters the queue, because from then on a worker may own
  // the task and run it.
  std::future<std::expected<PixelBuffer, MediaError>> submit(CompositionReader::FrameJob job) {
    Task task(std::move(job));
    auto future = task.get_future();
    {
      std::lock_guard guard(lock_);
      tasks_.push_back(std::move(task));
    }
    wake_.notify_one();
    return future;
  }

private:
  void run() {
    for (;;) {
      // Lives for one round only, so the pictures a job captured are released before the thread
      // waits for the next one.
      Task task;
      {
        std::unique_lock guard(lock_);
        wake_.wait(guard, [&] { return stopping_ || !tasks_.empty(); });
        if (stopping_) return;
        task = std::move(tasks_.front());
        tasks_.pop_front();
      }
      // Runs with the lock released, otherwise the drawings would take turns. An exception from
      // the job is stored in its future instead of ending the thread.
      task();
    }
  }

  std::mutex lock_;
  std::condition_variable wake_;
  std::deque<Task> tasks_;
  bool stopping_ = false;
  // Declared last so that the lock, the condition and the queue exist before the first thread uses
  // them.
  std::vector<std::thread> threads_;
};

}  // namespace

struct CompositionReader::State {
  MediaComposition composition;
  Status status = Status::unknown;
  std::optional<MediaError> error;
  std::optional<VideoOutputSettings> video;
  std::optional<AudioOutputSettings> audio;

  // Video output.
  MediaTime videoEnd;
  // Frame times are this index times the frame duration, so no error builds up from adding. With a
  // preparer it counts frames read, which runs ahead of those handed out.
  std::int64_t nextFrameIndex = 0;
  bool videoEnded = false;
  bool videoReadEnded = false;  // every frame was read (some may still be composing)
  std::map<std::int32_t, VideoTrackSource> videoSources;
  // Frames composing on threads of their own, oldest first. Each future waits for its job when it
  // goes, so no job outlives the reader.
  std::deque<std::pair<MediaTime, std::future<std::expected<PixelBuffer, MediaError>>>> framesInFlight;
  std::unique_ptr<FrameWorkers> frameWorkers;  // goes first: every drawing has ended before the rest goes

  // Audio output.
  std::vector<std::unique_ptr<AudioTrackSource>> audioSources;
  // Runs parallel to audioSources, with null for a track without parameters. The pointers lead
  // into `audio`, which setAudioOutput refuses to replace once reading has begun.
  std::vector<const AudioMixInputParameters*> audioParameters;
  std::int64_t audioPosition = 0;
  std::int64_t audioEnd = 0;
  bool audioEnded = false;
  // One track's block before mixing, kept between calls to reuse its memory.
  std::vector<float> scratch;

  // The first failure is the one reported; a later one, or one after cancelling, changes nothing.
  void fail(MediaError failure) {
    if (status != Status::reading) return;
    status = Status::failed;
    error = std::move(failure);
  }
  // An output that was not asked for counts as finished, so a video-only reader completes on its
  // last frame request.
  void completeIfDone() {
    if (status == Status::reading && (!video || videoEnded) && (!audio || audioEnded)) status = Status::completed;
  }

  // The source frames every video track shows at `time`; an error of a source fails the reader.
  std::optional<std::vector<SourceFrame>> sourcesAt(MediaTime time) {
    std::vector<SourceFrame> sources;
    for (const auto& track : composition.tracks) {
      if (track.mediaType != MediaType::video) continue;
      const CompositionSegment* segment = segmentAt(track, time);
      if (!segment || segment->isEmpty()) continue;
      // The source is created at the track's first visible frame and found again afterwards, so
      // decoding goes on from where it stood.
      auto source = videoSources.try_emplace(track.trackID, video->sourcePixelFormat).first;
      auto frame = source->second.frameAt(*segment, sourceTimeOf(*segment, time));
      if (!frame) {
        fail(frame.error());
        return std::nullopt;
      }
      if (*frame) sources.push_back({track.trackID, (*frame)->pixels, (*frame)->presentationTime});
    }
    return sources;
  }
};

CompositionReader::CompositionReader(std::unique_ptr<State> state) : state_(std::move(state)) {}
CompositionReader::~CompositionReader() = default;

std::expected<std::unique_ptr<CompositionReader>, MediaError> CompositionReader::create(MediaComposition composition) {
  if (composition.tracks.empty())
    return std::unexpected(MediaError::make(MediaError::Code::invalidState, "composition without tracks"));
  auto state = std::make_unique<State>();
  state->composition = std::move(composition);
  // The constructor is private, which puts it out of make_unique's reach.
  return std::unique_ptr<CompositionReader>(new CompositionReader(std::move(state)));
}

const MediaComposition& CompositionReader::composition() const { return state_->composition; }

namespace {
bool hasTrackOf(const MediaComposition& composition, MediaType type) {
  return std::ranges::any_of(composition.tracks, [&](const auto& track) { return track.mediaType == type; });
}
}  // namespace

bool CompositionReader::setVideoOutput(VideoOutputSettings settings) {
  if (state_->status != Status::unknown || !hasTrackOf(state_->composition, MediaType::video)) return false;
  // A compositor is required even when a preparer is set. Calling again before the start replaces
  // the earlier settings.
  if (settings.width <= 0 || settings.height <= 0 || !settings.frameDuration.isNumeric() ||
      settings.frameDuration <= MediaTime::zero() || !settings.compositor)
    return false;
  state_->video = std::move(settings);
  return true;
}

bool CompositionReader::setAudioOutput(AudioOutputSettings settings) {
  if (state_->status != Status::unknown || !hasTrackOf(state_->composition, MediaType::audio)) return false;
  // Written as a negated comparison so that NaN, which fails every comparison, is refused too. The
  // rate must be whole because it is later used as an integer timescale: 44100.5 is turned down.
  if (!(settings.sampleRate >= 8000) || settings.sampleRate != std::floor(settings.sampleRate) ||
      settings.channelCount < 1 || settings.channelCount > 8)
    return false;
  state_->audio = std::move(settings);
  return true;
}

bool CompositionReader::hasVideoOutput() const { return state_->video.has_value(); }
bool CompositionReader::hasAudioOutput() const { return state_->audio.has_value(); }

bool CompositionReader::startReading() {
  State& state = *state_;
  if (state.status != Status::unknown) return false;
  if (!state.video && !state.audio) {
    state.status = Status::failed;
    state.error = MediaError::make(MediaError::Code::invalidState, "no outputs");
    return false;
  }
  state.videoEnd = MediaTime::zero();
  for (const auto& track : state.composition.tracks) {
    if (track.mediaType == MediaType::video) {
      // The longest video track sets the length; shorter ones are simply absent from the sources
      // after their end.
      state.videoEnd = max(state.videoEnd, track.duration());
    } else if (state.audio) {
      const int rate = static_cast<int>(state.audio->sampleRate);
      state.audioSources.push_back(std::make_unique<AudioTrackSource>(track, rate, state.audio->channelCount));
      state.audioEnd = std::max(state.audioEnd, state.audioSources.back()->endSample());
      // If several entries name this track, the last one wins.
      const AudioMixInputParameters* parameters = nullptr;
      if (state.audio->audioMix)
        for (const auto& input : state.audio->audioMix->inputParameters)
          if (input.trackID == track.trackID) parameters = &input;
      // Added even when null, to keep both lists in step by index.
      state.audioParameters.push_back(parameters);
    }
  }
  state.status = Status::reading;
  return true;
}

CompositionReader::Status CompositionReader::status() const { return state_->status; }
std::optional<MediaError> CompositionReader::error() const { return state_->error; }

void CompositionReader::cancelReading() {
  State& state = *state_;
  // A reader that has not started can be cancelled too, and startReading then refuses it.
  if (state.status == Status::completed || state.status == Status::failed) return;
  state.status = Status::cancelled;
  // Blocks until the drawings already running have finished and drops those still queued, so no
  // job is at work when the rest is cleared.
  state.frameWorkers.reset();
  state.framesInFlight.clear();
  state.videoSources.clear();
  state.audioSources.clear();
}

std::optional<CompositionReader::VideoFrame> CompositionReader::copyNextVideoFrame() {
  State& state = *state_;
  if (state.status != Status::reading || !state.video || state.videoEnded) return std::nullopt;
  const MediaTime duration = state.video->frameDuration;
  if (state.video->preparer) {
    // Keep the composing threads busy: read and prepare frames ahead, up to the limit.
    const std::size_t depth = static_cast<std::size_t>(std::max(1, state.video->framesInFlight));
    // With a depth of 4 the first call reads frames 0 to 3 and hands out 0; the next reads frame 4
    // and hands out 1.
    while (!state.videoReadEnded && state.framesInFlight.size() < depth) {
      const MediaTime time = duration * state.nextFrameIndex;
      if (time >= state.videoEnd) {
        state.videoReadEnded = true;
        break;
      }
      auto sources = state.sourcesAt(time);
      if (!sources) return std::nullopt;
      // `sources` ends with this round of the loop while the job runs later on another thread, so
      // the job needs its own copies of the frames and must not keep the span.
      auto job = state.video->preparer(time, *sources);
      if (!job) {
        state.fail(job.error());
        return std::nullopt;
      }
      // As many threads as frames in flight, so a submitted job does not have to queue behind
      // another for long.
      if (!state.frameWorkers) state.frameWorkers = std::make_unique<FrameWorkers>(static_cast<int>(depth));
      state.framesInFlight.emplace_back(time, state.frameWorkers->submit(std::move(*job)));
      ++state.nextFrameIndex;
    }
    // The depth is at least 1, so nothing in flight means that every frame was read and handed
    // out.
    if (state.framesInFlight.empty()) {
      state.videoEnded = true;
      state.completeIfDone();
      return std::nullopt;
    }
    auto [time, future] = std::move(state.framesInFlight.front());
    state.framesInFlight.pop_front();
    std::expected<PixelBuffer, MediaError> composed = std::unexpected(MediaError::make(MediaError::Code::cancelled, "frame dropped"));
    try {
      // Waits for the oldest frame even if later ones are ready, which keeps the output order. A
      // dropped task throws here and leaves the "frame dropped" error in place.
      composed = future.get();
    } catch (const std::future_error&) {
    }
    if (!composed) {
      state.fail(composed.error());
      return std::nullopt;
    }
    return VideoFrame{std::move(*composed), time, min(duration, state.videoEnd - time)};
  }
  const MediaTime time = duration * state.nextFrameIndex;
  if (time >= state.videoEnd) {
    state.videoEnded = true;
    state.completeIfDone();
    return std::nullopt;
  }
  auto sources = state.sourcesAt(time);
  if (!sources) return std::nullopt;
  auto composed = state.video->compositor(time, *sources);
  if (!composed) {
    state.fail(composed.error());
    return std::nullopt;
  }
  ++state.nextFrameIndex;
  // The last frame is cut at the end of the video: with 1/30 s frames and an end at 0.05 s, the
  // second starts at 1/30 s and lasts 1/60 s.
  return VideoFrame{std::move(*composed), time, min(duration, state.videoEnd - time)};
}



std::optional<AudioBuffer> CompositionReader::copyNextAudioBuffer() {
  State& state = *state_;
  if (state.status != Status::reading || !state.audio || state.audioEnded) return std::nullopt;
  const int rate = static_cast<int>(state.audio->sampleRate);
  const int channels = state.audio->channelCount;
  // For an end at sample 2500 the blocks hold 1024, 1024 and 452 frames; the call after that finds
  // 0 left and ends the output.
  const std::int64_t frames = std::min<std::int64_t>(kAudioBlockFrames, state.audioEnd - state.audioPosition);
  if (frames <= 0) {
    state.audioEnded = true;
    state.completeIfDone();
    return std::nullopt;
  }
  const AudioFormat format{.sampleRate = static_cast<double>(rate), .channelCount = channels};
  AudioBuffer block = AudioBuffer::create(format, frames, MediaTime(state.audioPosition, rate));
  auto* mixed = reinterpret_cast<float*>(block.mutablePlaneData(0));
  state.scratch.resize(static_cast<std::size_t>(frames * channels));
  for (std::size_t i = 0; i < state.audioSources.size(); ++i) {
    // A successful read writes the full block, silence included, so nothing of the previous track
    // stays in scratch.
    if (auto read = state.audioSources[i]->read(state.audioPosition, frames, state.scratch.data()); !read) {
      state.fail(read.error());
      return std::nullopt;
    }
    const AudioMixInputParameters* parameters = state.audioParameters[i];
    for (std::int64_t frame = 0; frame < frames; ++frame) {
      // Ramps are evaluated per sample so a fade has no steps.
      const float gain = parameters && !parameters->volumeRamps.empty()
                             ? gainAt(parameters, MediaTime(state.audioPosition + frame, rate))
                             : (parameters ? parameters->volume : 1.0f);
      for (int channel = 0; channel < channels; ++channel) {
        const std::size_t at = static_cast<std::size_t>(frame * channels + channel);
        mixed[at] += gain * state.scratch[at];
      }
    }
  }
  // Limited only after all tracks are summed: 0.8 + 0.7 - 0.6 gives 0.9, whereas limiting after
  // the second track would give 0.4.
  for (std::int64_t i = 0; i < frames * channels; ++i) mixed[i] = std::clamp(mixed[i], -1.0f, 1.0f);
  state.audioPosition += frames;
  return block;
}

}  // namespace qf
