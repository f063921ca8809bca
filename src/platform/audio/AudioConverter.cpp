#include "platform/audio/AudioConverter.h"

extern "C" {
#include <libavutil/channel_layout.h>
#include <libavutil/opt.h>
#include <libswresample/swresample.h>
}

#include <cmath>
#include <vector>

namespace qf {

namespace {

// Input times further than this from where the previous buffer ended are a gap, not jitter.
constexpr double kGapSeconds = 0.020;

AVSampleFormat toAv(const AudioFormat& format) {
  if (format.sampleFormat == AudioSampleFormat::int16) return format.isInterleaved ? AV_SAMPLE_FMT_S16 : AV_SAMPLE_FMT_S16P;
  return format.isInterleaved ? AV_SAMPLE_FMT_FLT : AV_SAMPLE_FMT_FLTP;
}

}  // namespace

struct AudioConverter::Impl {
  AudioFormat input;
  AudioFormat output;
  SwrContext* context = nullptr;
  MediaTime nextInputTime;  // where the next input buffer should begin
  MediaTime outputTime;     // time of the next output sample

  ~Impl() { swr_free(&context); }

  bool open() {
    swr_free(&context);
    AVChannelLayout inLayout, outLayout;
    av_channel_layout_default(&inLayout, input.channelCount);
    av_channel_layout_default(&outLayout, output.channelCount);
    const int status = swr_alloc_set_opts2(&context, &outLayout, toAv(output), static_cast<int>(std::lround(output.sampleRate)),
                                           &inLayout, toAv(input), static_cast<int>(std::lround(input.sampleRate)), 0, nullptr);
    av_channel_layout_uninit(&inLayout);
    av_channel_layout_uninit(&outLayout);
    // A mono source (a microphone) goes to every channel at its own level, not 3 dB down as a
    // centre speaker would.
    if (status >= 0 && input.channelCount == 1) {
      std::vector<double> matrix(static_cast<std::size_t>(output.channelCount), 1.0);
      swr_set_matrix(context, matrix.data(), 1);
    }
    return status >= 0 && swr_init(context) >= 0;
  }

  AudioBuffer run(const std::uint8_t* const* planes, int frames) {
    const int capacity = swr_get_out_samples(context, frames);
    if (capacity <= 0) return {};
    AudioBuffer out = AudioBuffer::create(output, capacity, outputTime);
    std::vector<std::uint8_t*> outPlanes(static_cast<std::size_t>(output.planeCount()));
    for (int p = 0; p < output.planeCount(); ++p) outPlanes[p] = reinterpret_cast<std::uint8_t*>(out.mutablePlaneData(p));
    // swr_convert takes a non-const pointer array but only reads the input planes.
    const int converted = swr_convert(context, outPlanes.data(), capacity, const_cast<const std::uint8_t**>(planes), frames);
    if (converted <= 0) return {};
    AudioBuffer result = out.slice(0, converted);
    outputTime = outputTime + MediaTime(converted, static_cast<std::int32_t>(std::lround(output.sampleRate)));
    return result;
  }
};

AudioConverter::AudioConverter(const AudioFormat& input, const AudioFormat& output) : impl_(std::make_unique<Impl>()) {
  impl_->input = input;
  impl_->output = output;
  if (input.isValid() && output.isValid() && !impl_->open()) swr_free(&impl_->context);
}

AudioConverter::~AudioConverter() = default;

bool AudioConverter::isValid() const { return impl_->context != nullptr; }
const AudioFormat& AudioConverter::inputFormat() const { return impl_->input; }
const AudioFormat& AudioConverter::outputFormat() const { return impl_->output; }

AudioBuffer AudioConverter::convert(const AudioBuffer& buffer) {
  if (!isValid() || !buffer.isValid() || !(buffer.format() == impl_->input)) return {};
  const MediaTime start = buffer.presentationTime();
  const bool continuous = impl_->nextInputTime.isNumeric() && start.isNumeric() &&
                          std::abs((start - impl_->nextInputTime).seconds()) <= kGapSeconds;
  if (!continuous) {
    // A new run: what the resampler held belongs before the gap and is dropped with it.
    impl_->open();
    impl_->outputTime = start.convertScale(static_cast<std::int32_t>(std::lround(impl_->output.sampleRate)));
  }
  impl_->nextInputTime = buffer.endTime();
  std::vector<const std::uint8_t*> planes(static_cast<std::size_t>(impl_->input.planeCount()));
  for (int p = 0; p < impl_->input.planeCount(); ++p) planes[p] = reinterpret_cast<const std::uint8_t*>(buffer.planeData(p));
  return impl_->run(planes.data(), static_cast<int>(buffer.frameCount()));
}

AudioBuffer AudioConverter::flush() {
  if (!isValid() || !impl_->outputTime.isNumeric()) return {};
  return impl_->run(nullptr, 0);
}

}  // namespace qf
