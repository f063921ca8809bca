#include "platform/media/MovieWriter.h"

#include "platform/media/PixelBufferAdaptor.h"
#include "platform/media/TrackEncoder.h"
#include "platform/system/Log.h"
#include "platform/system/SerialQueue.h"

#include <algorithm>
#include <condition_variable>
#include <cstring>
#include <fcntl.h>
#include <mutex>
#include <unistd.h>
#include <variant>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/log.h>
}

namespace qf {
namespace {

// Queue bounds of an input. A real-time video input holds what fits in a memory budget, from 6
// frames up to one second at 60 fps: enough to ride out the encoder's warm-up in the first half
// second and a disk or scheduling stall later. Only the first few queued frames keep the
// caller's own buffers; later ones are copied, so a capture pool of 8 buffers never runs dry
// because the writer holds them.
constexpr std::size_t kRealTimeVideoQueueBytes = std::size_t{128} << 20;
constexpr int kMinimumRealTimeVideoQueueLimit = 6;
constexpr int kMaximumRealTimeVideoQueueLimit = 60;
constexpr int kBorrowedVideoFrameLimit = 4;
constexpr int kVideoQueueLimit = 16;
// Audio buffers are small (10 to 20 ms each); half a second or more of them may wait.
constexpr int kRealTimeAudioQueueLimit = 32;
constexpr int kAudioQueueLimit = 64;
// The muxer holds packets of one track at most this long waiting for the others, so a silent
// audio track never keeps seconds of video out of the file.
constexpr std::int64_t kMaxInterleaveDeltaMicroseconds = 1'000'000;
// How long cancelWriting and the destructor wait for the encoder thread.
constexpr std::chrono::milliseconds kStopTimeout{5000};

const Logger& log() {
  static const Logger logger("media", "MovieWriter");
  return logger;
}

// FFmpeg prints encoder statistics to stderr by default; only its errors are worth seeing, and
// those also come back to us as return codes.
void quietFfmpegLog() {
  static std::once_flag once;
  std::call_once(once, [] { av_log_set_level(AV_LOG_ERROR); });
}

}  // namespace

MetadataItem MetadataItem::audioRole(std::string_view role) {
  return MetadataItem{std::string(descriptionKey), "QuillframeRecorderAudioRole:" + std::string(role), "und"};
}

std::string_view toString(MovieWriter::Status status) {
  switch (status) {
    case MovieWriter::Status::unknown: return "unknown";
    case MovieWriter::Status::writing: return "writing";
    case MovieWriter::Status::completed: return "completed";
    case MovieWriter::Status::failed: return "failed";
    case MovieWriter::Status::cancelled: return "cancelled";
  }
  return "unknown";
}

// Everything of an input that the writer touches; guarded by the writer's lock once added.
struct MovieWriterInput::State {
  MediaType mediaType = MediaType::video;
  VideoSettings video;
  AudioSettings audio;
  std::vector<MetadataItem> metadata;
  bool realTime = false;
  std::optional<PixelFormat> sourcePixelFormat;  // set by an adaptor

  std::weak_ptr<MovieWriter::Core> writer;
  int pending = 0;
  bool finished = false;
  MediaTime lastAppendedTime;
  std::int64_t appendedCount = 0;

  // Writer thread only.
  std::unique_ptr<detail::VideoTrackEncoder> videoEncoder;
  std::unique_ptr<detail::AudioTrackEncoder> audioEncoder;

  // Writer's own copies of queued frames beyond the borrowed ones; lock held.
  std::shared_ptr<PixelBufferPool> copyPool;

  int queueLimit() const {
    if (mediaType == MediaType::video) return realTime ? realTimeVideoQueueLimit() : kVideoQueueLimit;
    return realTime ? kRealTimeAudioQueueLimit : kAudioQueueLimit;
  }

  int realTimeVideoQueueLimit() const {
    // An unknown source format counts as four bytes a pixel, the largest one taken.
    const double bytesPerPixel = sourcePixelFormat && *sourcePixelFormat != PixelFormat::bgra ? 1.5 : 4.0;
    const double frameBytes = std::max(1.0, static_cast<double>(video.width) * video.height * bytesPerPixel);
    const auto fitting = static_cast<int>(static_cast<double>(kRealTimeVideoQueueBytes) / frameBytes);
    return std::clamp(fitting, kMinimumRealTimeVideoQueueLimit, kMaximumRealTimeVideoQueueLimit);
  }
};

struct MovieWriter::Core : std::enable_shared_from_this<MovieWriter::Core> {
  std::filesystem::path path;

  mutable std::mutex lock;
  mutable std::condition_variable readinessChanged;
  Status status = Status::unknown;
  std::optional<MediaError> error;
  MediaTime fragmentInterval;
  MediaTime initialFragmentInterval;
  FileType fileType = FileType::quickTimeMovie;
  bool optimizeForNetworkUse = false;
  MediaTime sessionStart;
  bool finishRequested = false;
  bool closing = false;  // the writer object is going away: drop pending work
  std::vector<std::shared_ptr<MovieWriterInput>> inputs;

  // Writer thread only (and startWriting, before any task exists).
  AVFormatContext* format = nullptr;
  std::int64_t fragmentTicks = 0;  // microseconds of media per fragment; 0: one movie at the end
  std::int64_t initialFragmentTicks = 0;  // microseconds of the first fragment; 0: as the others
  int leadStream = 0;
  std::int64_t fragmentGridStart = AV_NOPTS_VALUE;  // microseconds: the end of the first fragment
  std::int64_t nextFragmentAt = AV_NOPTS_VALUE;  // microseconds: the next whole interval after it
  // The lead track's latest packet, held back until the next one gives its true duration.
  AVPacket* heldLeadPacket = nullptr;
  bool holdsLeadPacket = false;

  std::unique_ptr<SerialQueue> queue = std::make_unique<SerialQueue>("com.quillframe.media.movie-writer");

  ~Core() {
    closeFile();
    av_packet_free(&heldLeadPacket);
  }

  // Readiness of one input; lock held.
  bool isReady(const MovieWriterInput::State& input) const {
    return status == Status::writing && !finishRequested && !input.finished && input.pending < input.queueLimit();
  }

  // Why an append cannot be queued now, if it cannot; lock held.
  std::optional<MediaError> refusal(const MovieWriterInput::State& input) const {
    if (status == Status::failed && error) return error;
    if (status != Status::writing) return MediaError::make(MediaError::Code::invalidState, std::string(toString(status)));
    if (input.finished || finishRequested) return MediaError::make(MediaError::Code::inputFinished);
    if (!sessionStart.isValid()) return MediaError::make(MediaError::Code::sessionNotStarted);
    return std::nullopt;
  }

  // Whether the input's queue has room; lock held. Checked after the sample itself, so a
  // caller's wrong time is reported as such even while the queue is full.
  std::optional<MediaError> overflow(const MovieWriterInput::State& input) const {
    if (input.pending >= input.queueLimit()) return MediaError::make(MediaError::Code::notReadyForMoreData);
    return std::nullopt;
  }

  // Moves to failed with `failure` unless the writer has already ended; any thread.
  void fail(const MediaError& failure) {
    {
      std::lock_guard guard(lock);
      if (status != Status::writing && status != Status::unknown) return;
      status = Status::failed;
      error = failure;
    }
    readinessChanged.notify_all();
    log().error("[WRITER_STATE]", {{"status", "failed"}, {"domain", failure.domain}, {"code", failure.code},
                                   {"error", failure.message}, privateField("path", path.string())});
  }

  bool shouldSkipWork() const {
    std::lock_guard guard(lock);
    return status != Status::writing || closing;
  }

  // Called when a queued sample has been handled, whatever became of it.
  void sampleDone(MovieWriterInput::State& input) {
    {
      std::lock_guard guard(lock);
      --input.pending;
    }
    readinessChanged.notify_all();
  }

  // Fragments are cut here, not by the muxer's own timer: at a key frame of the leading track (the
  // video, else the first), the first one at or after the end of the first fragment (the initial
  // interval from the first key frame) and after each whole interval from there, so every fragment
  // starts decodable and the cuts keep to the key frames' own time grid.
  // What the interleaver holds goes into the fragment being closed first, and the fragment reaches
  // the disk before anything of the next one is written.
  std::expected<void, MediaError> writeLeadPacket(AVPacket* packet) {
    if ((packet->flags & AV_PKT_FLAG_KEY) && packet->dts != AV_NOPTS_VALUE) {
      const AVRational base = format->streams[leadStream]->time_base;
      const std::int64_t at = av_rescale_q(packet->dts, base, AVRational{1, 1'000'000});
      if (fragmentGridStart == AV_NOPTS_VALUE) {
        fragmentGridStart = at + (initialFragmentTicks > 0 ? initialFragmentTicks : fragmentTicks);
        nextFragmentAt = fragmentGridStart;
      } else if (at >= nextFragmentAt) {
        int status = av_interleaved_write_frame(format, nullptr);
        if (status >= 0) status = av_write_frame(format, nullptr);
        if (status < 0) return std::unexpected(MediaError::fromAv(status, MediaError::Code::muxerFailed, "fragment"));
        avio_flush(format->pb);
        nextFragmentAt = fragmentGridStart + ((at - fragmentGridStart) / fragmentTicks + 1) * fragmentTicks;
      }
    }
    int status = av_interleaved_write_frame(format, packet);
    if (status < 0) return std::unexpected(MediaError::fromAv(status, MediaError::Code::muxerFailed, "write"));
    return {};
  }

  // In a fragmented movie, a fragment's last sample keeps the duration it was written with: the
  // lead track's packets are held back by one, so each is written with the time up to the next
  // (a frame missing before a cut would otherwise shift every later time of the track).
  std::expected<void, MediaError> writePacket(AVPacket* packet) {
    if (fragmentTicks > 0 && packet->stream_index == leadStream) {
      if (!heldLeadPacket && !(heldLeadPacket = av_packet_alloc())) return std::unexpected(MediaError::fromErrno(ENOMEM));
      if (holdsLeadPacket) {
        if (packet->dts != AV_NOPTS_VALUE && heldLeadPacket->dts != AV_NOPTS_VALUE && packet->dts > heldLeadPacket->dts)
          heldLeadPacket->duration = packet->dts - heldLeadPacket->dts;
        holdsLeadPacket = false;
        auto written = writeLeadPacket(heldLeadPacket);
        av_packet_unref(heldLeadPacket);
        if (!written) return written;
      }
      av_packet_move_ref(heldLeadPacket, packet);
      holdsLeadPacket = true;
      return {};
    }
    int status = av_interleaved_write_frame(format, packet);
    if (status < 0) return std::unexpected(MediaError::fromAv(status, MediaError::Code::muxerFailed, "write"));
    return {};
  }

  // The held packet at the end of the track, with the duration it came with.
  std::expected<void, MediaError> writeHeldLeadPacket() {
    if (!holdsLeadPacket) return {};
    holdsLeadPacket = false;
    auto written = writeLeadPacket(heldLeadPacket);
    av_packet_unref(heldLeadPacket);
    return written;
  }

  detail::PacketSink sink() {
    return [this](AVPacket* packet) { return writePacket(packet); };
  }

  // Opens encoders, the file and writes the header. Lock not held; no task runs yet.
  std::expected<void, MediaError> open(const std::vector<std::shared_ptr<MovieWriterInput>>& toOpen,
                                       MediaTime fragments, MediaTime initialFragment, bool faststart) {
    // Exports ask for an MPEG-4 file; an audio-only file named .m4a is written as an MPEG-4 audio
    // file; everything else as a movie.
    const char* muxer = fileType == FileType::mpeg4 ? "mp4" : path.extension() == ".m4a" ? "ipod" : "mov";
    int status = avformat_alloc_output_context2(&format, nullptr, muxer, path.c_str());
    if (status < 0 || !format) return std::unexpected(MediaError::fromAv(status, MediaError::Code::muxerFailed, muxer));
    bool globalHeader = format->oformat->flags & AVFMT_GLOBALHEADER;
    for (const auto& input : toOpen) {
      MovieWriterInput::State& state = *input->state_;
      AVStream* stream = avformat_new_stream(format, nullptr);
      if (!stream) return std::unexpected(MediaError::fromErrno(ENOMEM));
      if (state.mediaType == MediaType::video) {
        auto encoder = detail::VideoTrackEncoder::open(state.video, state.sourcePixelFormat.value_or(PixelFormat::nv12),
                                                       stream, globalHeader, state.realTime);
        if (!encoder) return std::unexpected(encoder.error());
        state.videoEncoder = std::move(*encoder);
        if (fragments.isNumeric() && fragments > MediaTime::zero()) state.videoEncoder->forceKeyFrames(fragments);
      } else {
        auto encoder = detail::AudioTrackEncoder::open(state.audio, stream, globalHeader);
        if (!encoder) return std::unexpected(encoder.error());
        state.audioEncoder = std::move(*encoder);
      }
      for (const MetadataItem& item : state.metadata) {
        // The track's handler name is the one per-track text this container keeps.
        if (item.key == MetadataItem::descriptionKey) av_dict_set(&stream->metadata, "handler_name", item.value.c_str(), 0);
      }
      av_dict_set(&stream->metadata, "language", "und", 0);
    }
    // Claim the path: a file that appeared since create() is not ours to overwrite.
    int descriptor = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
    if (descriptor < 0) {
      int error = errno;
      if (error == EEXIST) return std::unexpected(MediaError::make(MediaError::Code::fileAlreadyExists));
      return std::unexpected(MediaError::fromErrno(error, "open"));
    }
    ::close(descriptor);
    status = avio_open(&format->pb, path.c_str(), AVIO_FLAG_WRITE);
    if (status < 0) return std::unexpected(MediaError::fromAv(status, MediaError::Code::muxerFailed, "open"));
    format->max_interleave_delta = kMaxInterleaveDeltaMicroseconds;
    AVDictionary* options = nullptr;
    if (fragments.isNumeric() && fragments > MediaTime::zero()) {
      // The movie's index is written first and each fragment carries its own, so everything up
      // to the last complete fragment survives a crash.
      av_dict_set(&options, "movflags", "+empty_moov+default_base_moof+frag_custom", 0);
      fragmentTicks = fragments.convertScale(1'000'000).value();
      if (initialFragment.isNumeric() && initialFragment > MediaTime::zero())
        initialFragmentTicks = initialFragment.convertScale(1'000'000).value();
      for (std::size_t i = 0; i < toOpen.size(); ++i)
        if (toOpen[i]->state_->mediaType == MediaType::video) leadStream = static_cast<int>(i);
    } else if (faststart) {
      av_dict_set(&options, "movflags", "+faststart", 0);
    }
    status = avformat_write_header(format, &options);
    av_dict_free(&options);
    if (status < 0) return std::unexpected(MediaError::fromAv(status, MediaError::Code::muxerFailed, "header"));
    avio_flush(format->pb);
    return {};
  }

  // Flushes the encoders, writes the trailer and makes the file durable. Writer thread.
  std::expected<void, MediaError> close() {
    for (const auto& input : inputs) {
      MovieWriterInput::State& state = *input->state_;
      auto flushed = state.videoEncoder ? state.videoEncoder->flush(sink()) : state.audioEncoder->flush(sink());
      if (!flushed) return flushed;
    }
    if (auto held = writeHeldLeadPacket(); !held) return held;
    int status = av_write_trailer(format);
    if (status < 0) return std::unexpected(MediaError::fromAv(status, MediaError::Code::muxerFailed, "trailer"));
    status = avio_closep(&format->pb);
    if (status < 0) return std::unexpected(MediaError::fromAv(status, MediaError::Code::muxerFailed, "close"));
    int descriptor = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (descriptor >= 0) {
      int synced = ::fsync(descriptor);
      int error = errno;
      ::close(descriptor);
      if (synced != 0) return std::unexpected(MediaError::fromErrno(error, "fsync"));
    }
    return {};
  }

  // Closes the file as it stands (no trailer) and frees the muxer. Writer thread or after it.
  void closeFile() {
    if (!format) return;
    if (format->pb) avio_closep(&format->pb);
    avformat_free_context(format);
    format = nullptr;
  }

  void encodeVideo(const std::shared_ptr<MovieWriterInput>& input, const PixelBuffer& buffer, MediaTime time) {
    MovieWriterInput::State& state = *input->state_;
    if (!shouldSkipWork()) {
      MediaTime start;
      {
        std::lock_guard guard(lock);
        start = sessionStart;
      }
      if (auto encoded = state.videoEncoder->encode(buffer, time - start, sink()); !encoded) fail(encoded.error());
    }
    sampleDone(state);
  }

  void encodeAudio(const std::shared_ptr<MovieWriterInput>& input, const AudioBuffer& buffer) {
    MovieWriterInput::State& state = *input->state_;
    if (!shouldSkipWork()) {
      MediaTime start;
      {
        std::lock_guard guard(lock);
        start = sessionStart;
      }
      if (auto encoded = state.audioEncoder->encode(buffer, buffer.presentationTime() - start, sink()); !encoded)
        fail(encoded.error());
    }
    sampleDone(state);
  }

  // Runs the finish on the writer thread, then the completion.
  void finish(const std::function<void()>& completion) {
    bool writing;
    bool sessionStarted;
    {
      std::lock_guard guard(lock);
      writing = status == Status::writing && !closing;
      sessionStarted = sessionStart.isValid();
    }
    if (writing) {
      if (!sessionStarted) {
        // Close the file whole, but a movie without a session has nothing in it.
        (void)close();
        fail(MediaError::make(MediaError::Code::noMediaData));
      } else if (auto closed = close(); !closed) {
        fail(closed.error());
      } else {
        {
          std::lock_guard guard(lock);
          if (status == Status::writing) status = Status::completed;
        }
        log().info("[WRITER_STATE]", {{"status", "completed"}, privateField("path", path.string())});
      }
      closeFile();
    }
    readinessChanged.notify_all();
    if (completion) completion();
  }
};

// ---------------------------------------------------------------------------------------------
// MovieWriter

MovieWriter::MovieWriter(std::shared_ptr<Core> core) : core_(std::move(core)) {}

std::expected<std::unique_ptr<MovieWriter>, MediaError> MovieWriter::create(const std::filesystem::path& path,
                                                                            FileType fileType) {
  std::error_code error;
  if (std::filesystem::symlink_status(path, error).type() != std::filesystem::file_type::not_found)
    return std::unexpected(error ? MediaError::fromErrno(error.value(), "stat")
                                 : MediaError::make(MediaError::Code::fileAlreadyExists));
  quietFfmpegLog();
  auto core = std::make_shared<Core>();
  core->path = path;
  core->fileType = fileType;
  return std::unique_ptr<MovieWriter>(new MovieWriter(std::move(core)));
}

MovieWriter::~MovieWriter() {
  {
    std::lock_guard guard(core_->lock);
    core_->closing = true;
  }
  core_->readinessChanged.notify_all();
  bool stopped = core_->queue->shutdown(kStopTimeout);
  // Inputs may outlive the writer; they must not keep its encoders. A worker that did not stop
  // in time still uses them: the core and the inputs its tasks hold free them after it.
  std::lock_guard guard(core_->lock);
  if (stopped && !core_->queue->isCurrent()) {
    for (const auto& input : core_->inputs) {
      input->state_->videoEncoder.reset();
      input->state_->audioEncoder.reset();
    }
    core_->closeFile();
  }
}

const std::filesystem::path& MovieWriter::outputPath() const { return core_->path; }

MovieWriter::Status MovieWriter::status() const {
  std::lock_guard guard(core_->lock);
  return core_->status;
}

std::optional<MediaError> MovieWriter::error() const {
  std::lock_guard guard(core_->lock);
  return core_->error;
}

bool MovieWriter::setMovieFragmentInterval(MediaTime interval) {
  std::lock_guard guard(core_->lock);
  if (core_->status != Status::unknown) return false;
  core_->fragmentInterval = interval;
  return true;
}

MediaTime MovieWriter::movieFragmentInterval() const {
  std::lock_guard guard(core_->lock);
  return core_->fragmentInterval;
}

bool MovieWriter::setInitialMovieFragmentInterval(MediaTime interval) {
  std::lock_guard guard(core_->lock);
  if (core_->status != Status::unknown) return false;
  core_->initialFragmentInterval = interval;
  return true;
}

MediaTime MovieWriter::initialMovieFragmentInterval() const {
  std::lock_guard guard(core_->lock);
  return core_->initialFragmentInterval;
}

bool MovieWriter::setShouldOptimizeForNetworkUse(bool optimize) {
  std::lock_guard guard(core_->lock);
  if (core_->status != Status::unknown) return false;
  core_->optimizeForNetworkUse = optimize;
  return true;
}

MovieWriter::FileType MovieWriter::fileType() const { return core_->fileType; }

bool MovieWriter::canAdd(const MovieWriterInput& input) const {
  if (!input.hasSupportedSettings()) return false;
  std::lock_guard guard(core_->lock);
  if (core_->status != Status::unknown || !input.state_->writer.expired()) return false;
  if (input.mediaType() == MediaType::video)
    for (const auto& existing : core_->inputs)
      if (existing->mediaType() == MediaType::video) return false;
  return true;
}

std::expected<void, MediaError> MovieWriter::add(std::shared_ptr<MovieWriterInput> input) {
  if (!input || !canAdd(*input)) return std::unexpected(MediaError::make(MediaError::Code::invalidState, "add input"));
  std::lock_guard guard(core_->lock);
  input->state_->writer = core_;
  core_->inputs.push_back(std::move(input));
  return {};
}

std::vector<std::shared_ptr<MovieWriterInput>> MovieWriter::inputs() const {
  std::lock_guard guard(core_->lock);
  return core_->inputs;
}

bool MovieWriter::startWriting() {
  std::vector<std::shared_ptr<MovieWriterInput>> toOpen;
  MediaTime fragments;
  MediaTime initialFragment;
  bool faststart = false;
  {
    std::lock_guard guard(core_->lock);
    if (core_->status != Status::unknown) return false;
    faststart = core_->optimizeForNetworkUse;
    if (core_->inputs.empty()) {
      core_->status = Status::failed;
      core_->error = MediaError::make(MediaError::Code::invalidState, "no inputs");
      return false;
    }
    toOpen = core_->inputs;
    fragments = core_->fragmentInterval;
    initialFragment = core_->initialFragmentInterval;
  }
  // No task can run before the status is writing, so the muxer is ours here.
  auto opened = core_->open(toOpen, fragments, initialFragment, faststart);
  if (!opened) {
    bool created = core_->format && core_->format->pb;
    core_->closeFile();
    if (created) std::filesystem::remove(core_->path);
    core_->fail(opened.error());
    return false;
  }
  {
    std::lock_guard guard(core_->lock);
    core_->status = Status::writing;
  }
  core_->readinessChanged.notify_all();
  log().info("[WRITER_STATE]", {{"status", "writing"}, {"inputs", toOpen.size()},
                                {"fragmentSeconds", fragments.seconds()}, privateField("path", core_->path.string())});
  return true;
}

std::expected<void, MediaError> MovieWriter::startSession(MediaTime sourceTime) {
  std::lock_guard guard(core_->lock);
  if (core_->status != Status::writing || core_->finishRequested)
    return std::unexpected(MediaError::make(MediaError::Code::invalidState, "startSession"));
  if (core_->sessionStart.isValid())
    return std::unexpected(MediaError::make(MediaError::Code::invalidState, "session already started"));
  if (!sourceTime.isNumeric()) return std::unexpected(MediaError::make(MediaError::Code::invalidTimestamp));
  core_->sessionStart = sourceTime;
  return {};
}

bool MovieWriter::isSessionStarted() const {
  std::lock_guard guard(core_->lock);
  return core_->sessionStart.isValid();
}

std::expected<void, MediaError> MovieWriter::finishWriting(std::function<void()> completion) {
  {
    std::lock_guard guard(core_->lock);
    if (core_->status != Status::writing || core_->finishRequested)
      return std::unexpected(MediaError::make(MediaError::Code::invalidState, "finishWriting"));
    core_->finishRequested = true;
    for (const auto& input : core_->inputs) input->state_->finished = true;
  }
  core_->readinessChanged.notify_all();
  auto core = core_;
  if (!core_->queue->async([core, completion = std::move(completion)] { core->finish(completion); }))
    return std::unexpected(MediaError::make(MediaError::Code::invalidState, "writer closed"));
  return {};
}

void MovieWriter::cancelWriting() {
  {
    std::lock_guard guard(core_->lock);
    if (core_->status != Status::unknown && core_->status != Status::writing) return;
    bool started = core_->status == Status::writing;
    core_->status = Status::cancelled;
    core_->error.reset();
    if (!started) return;
  }
  core_->readinessChanged.notify_all();
  // Queued samples now see the cancelled status and only count themselves out.
  auto core = core_;
  auto removeFile = [core] {
    core->closeFile();
    std::error_code ignored;
    std::filesystem::remove(core->path, ignored);
  };
  try {
    core_->queue->sync(removeFile);
  } catch (const std::exception&) {
    removeFile();
  }
  log().info("[WRITER_STATE]", {{"status", "cancelled"}, privateField("path", core_->path.string())});
}

// ---------------------------------------------------------------------------------------------
// MovieWriterInput

MovieWriterInput::MovieWriterInput(std::shared_ptr<State> state) : state_(std::move(state)) {}
MovieWriterInput::~MovieWriterInput() = default;

std::shared_ptr<MovieWriterInput> MovieWriterInput::makeVideo(const VideoSettings& settings) {
  auto state = std::make_shared<State>();
  state->mediaType = MediaType::video;
  state->video = settings;
  return std::shared_ptr<MovieWriterInput>(new MovieWriterInput(std::move(state)));
}

std::shared_ptr<MovieWriterInput> MovieWriterInput::makeAudio(const AudioSettings& settings) {
  auto state = std::make_shared<State>();
  state->mediaType = MediaType::audio;
  state->audio = settings;
  return std::shared_ptr<MovieWriterInput>(new MovieWriterInput(std::move(state)));
}

MediaType MovieWriterInput::mediaType() const { return state_->mediaType; }

bool MovieWriterInput::hasSupportedSettings() const {
  if (state_->mediaType == MediaType::video) {
    const VideoSettings& video = state_->video;
    return video.width > 0 && video.height > 0 && video.width % 2 == 0 && video.height % 2 == 0 &&
           video.width <= 16384 && video.height <= 16384 && video.frameRate > 0 && video.averageBitRate > 0 &&
           video.maxKeyFrameInterval >= 0;
  }
  // The rates an AAC stream can signal.
  static constexpr double kAacRates[] = {7350, 8000, 11025, 12000, 16000, 22050, 24000,
                                         32000, 44100, 48000, 64000, 88200, 96000};
  const AudioSettings& audio = state_->audio;
  return audio.channelCount >= 1 && audio.channelCount <= 8 && audio.bitRate > 0 &&
         std::find(std::begin(kAacRates), std::end(kAacRates), audio.sampleRate) != std::end(kAacRates);
}
const VideoSettings& MovieWriterInput::videoSettings() const { return state_->video; }
const AudioSettings& MovieWriterInput::audioSettings() const { return state_->audio; }

// Settings that are fixed once the writer has started are guarded by the writer's lock when
// there is one, so a late change cannot race the encoder's opening.
template <typename F>
static auto withInputLock(const MovieWriterInput::State& state, F&& fn) {
  if (auto writer = state.writer.lock()) {
    std::lock_guard guard(writer->lock);
    return fn(writer.get());
  }
  return fn(static_cast<MovieWriter::Core*>(nullptr));
}

void MovieWriterInput::setExpectsMediaDataInRealTime(bool realTime) {
  withInputLock(*state_, [&](MovieWriter::Core* writer) {
    if (!writer || writer->status == MovieWriter::Status::unknown) state_->realTime = realTime;
  });
}

bool MovieWriterInput::expectsMediaDataInRealTime() const {
  return withInputLock(*state_, [&](MovieWriter::Core*) { return state_->realTime; });
}

void MovieWriterInput::setMetadata(std::vector<MetadataItem> metadata) {
  withInputLock(*state_, [&](MovieWriter::Core* writer) {
    if (!writer || writer->status == MovieWriter::Status::unknown) state_->metadata = std::move(metadata);
  });
}

std::vector<MetadataItem> MovieWriterInput::metadata() const {
  return withInputLock(*state_, [&](MovieWriter::Core*) { return state_->metadata; });
}

bool MovieWriterInput::isReadyForMoreMediaData() const {
  return withInputLock(*state_, [&](MovieWriter::Core* writer) { return writer && writer->isReady(*state_); });
}

bool MovieWriterInput::waitUntilReadyForMoreMediaData(std::chrono::milliseconds timeout) const {
  auto writer = state_->writer.lock();
  if (!writer) return false;
  std::unique_lock guard(writer->lock);
  return writer->readinessChanged.wait_for(guard, timeout, [&] {
    return writer->isReady(*state_) || writer->status != MovieWriter::Status::writing || writer->closing ||
           state_->finished;
  }) && writer->isReady(*state_);
}

std::expected<void, MediaError> MovieWriterInput::append(const AudioBuffer& buffer) {
  if (state_->mediaType != MediaType::audio || !buffer.isValid() || buffer.frameCount() == 0)
    return std::unexpected(MediaError::make(MediaError::Code::invalidBuffer));
  auto writer = state_->writer.lock();
  if (!writer) return std::unexpected(MediaError::make(MediaError::Code::invalidState, "input not added"));
  {
    std::lock_guard guard(writer->lock);
    if (auto refused = writer->refusal(*state_)) return std::unexpected(*refused);
    if (!buffer.presentationTime().isNumeric()) return std::unexpected(MediaError::make(MediaError::Code::invalidTimestamp));
    if (auto full = writer->overflow(*state_)) return std::unexpected(*full);
    ++state_->pending;
    ++state_->appendedCount;
    state_->lastAppendedTime = buffer.presentationTime();
  }
  auto self = shared_from_this();
  if (!writer->queue->async([writer, self, buffer] { writer->encodeAudio(self, buffer); })) {
    writer->sampleDone(*state_);
    return std::unexpected(MediaError::make(MediaError::Code::invalidState, "writer closed"));
  }
  return {};
}

void MovieWriterInput::markAsFinished() {
  auto writer = state_->writer.lock();
  if (!writer) {
    state_->finished = true;
    return;
  }
  {
    std::lock_guard guard(writer->lock);
    state_->finished = true;
  }
  writer->readinessChanged.notify_all();
}

std::int64_t MovieWriterInput::appendedSampleCount() const {
  return withInputLock(*state_, [&](MovieWriter::Core*) { return state_->appendedCount; });
}

// ---------------------------------------------------------------------------------------------
// PixelBufferAdaptor

// Copies pixels and colour tags into a buffer of the same size and format.
static bool copyPicture(const PixelBuffer& from, PixelBuffer& to) {
  for (int plane = 0; plane < from.planeCount(); ++plane) {
    const std::uint8_t* source = from.planeData(plane);
    std::uint8_t* target = to.mutablePlaneData(plane);
    if (!source || !target) return false;
    const auto rowBytes = static_cast<std::size_t>(std::min(from.bytesPerRow(plane), to.bytesPerRow(plane)));
    for (int row = 0; row < from.planeHeight(plane); ++row)
      std::memcpy(target + static_cast<std::size_t>(row) * to.bytesPerRow(plane),
                  source + static_cast<std::size_t>(row) * from.bytesPerRow(plane), rowBytes);
  }
  to.setColorAttachments(from.colorAttachments());
  return true;
}

PixelBufferAdaptor::PixelBufferAdaptor(std::shared_ptr<MovieWriterInput> input,
                                       PixelBufferPool::Attributes sourceAttributes)
    : input_(std::move(input)), attributes_(sourceAttributes), pool_(sourceAttributes) {
  if (input_) {
    withInputLock(*input_->state_, [&](MovieWriter::Core* writer) {
      if (!writer || writer->status == MovieWriter::Status::unknown)
        input_->state_->sourcePixelFormat = sourceAttributes.format;
    });
  }
}

std::expected<void, MediaError> PixelBufferAdaptor::append(const PixelBuffer& buffer, MediaTime presentationTime) {
  if (!input_ || input_->mediaType() != MediaType::video || !buffer)
    return std::unexpected(MediaError::make(MediaError::Code::invalidBuffer));
  MovieWriterInput::State& state = *input_->state_;
  auto writer = state.writer.lock();
  if (!writer) return std::unexpected(MediaError::make(MediaError::Code::invalidState, "input not added"));
  std::shared_ptr<PixelBufferPool> copyPool;
  {
    std::lock_guard guard(writer->lock);
    if (auto refused = writer->refusal(state)) return std::unexpected(*refused);
    if (!presentationTime.isNumeric() || presentationTime < writer->sessionStart ||
        (state.lastAppendedTime.isValid() && presentationTime <= state.lastAppendedTime))
      return std::unexpected(MediaError::make(MediaError::Code::invalidTimestamp, presentationTime.description()));
    if (auto full = writer->overflow(state)) return std::unexpected(*full);
    if (state.realTime && state.pending >= kBorrowedVideoFrameLimit) {
      const PixelBufferPool::Attributes attributes{buffer.width(), buffer.height(), buffer.format(), 0};
      if (!state.copyPool || state.copyPool->attributes() != attributes)
        state.copyPool = std::make_shared<PixelBufferPool>(attributes);
      copyPool = state.copyPool;
    }
    ++state.pending;
    ++state.appendedCount;
    state.lastAppendedTime = presentationTime;
  }
  PixelBuffer queued = buffer;
  if (copyPool) {
    // Copied outside the lock: it is the caller's time, not the encoder's.
    queued = copyPool->createPixelBuffer();
    if (!queued || !copyPicture(buffer, queued)) {
      writer->sampleDone(state);
      return std::unexpected(MediaError::fromErrno(ENOMEM, "queue copy"));
    }
  }
  auto input = input_;
  if (!writer->queue->async([writer, input, buffer = std::move(queued), presentationTime] {
        writer->encodeVideo(input, buffer, presentationTime);
      })) {
    writer->sampleDone(state);
    return std::unexpected(MediaError::make(MediaError::Code::invalidState, "writer closed"));
  }
  return {};
}

}  // namespace qf
