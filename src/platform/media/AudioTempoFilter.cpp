/*
 * Runs interleaved float audio through an FFmpeg filter graph made of a buffer source, one or more
 * atempo stages and a buffer sink. create builds and configures the whole graph before an object
 * exists, so push and pull can rely on it being ready. push copies samples into a new frame and
 * hands it to the source; pull drains whatever the sink has ready. The filter holds audio back
 * between calls, so a push need not yield output and the frame counts of the two sides don't match
 * call by call.
 */
#include "platform/media/AudioTempoFilter.h"

#include <cmath>
#include <cstring>
#include <string>

extern "C" {
#include <libavfilter/avfilter.h>
#include <libavfilter/buffersink.h>
#include <libavfilter/buffersrc.h>
#include <libavutil/channel_layout.h>
#include <libavutil/frame.h>
#include <libavutil/opt.h>
}

namespace qf {

// Owns the graph and the reusable output frame. `source` and `sink` belong to the graph and are
// freed with it, so they must not be freed separately or used afterwards.
struct AudioTempoFilter::Graph {
  AVFilterGraph* graph = nullptr;
  AVFilterContext* source = nullptr;
  AVFilterContext* sink = nullptr;
  AVFrame* frame = nullptr;
  int sampleRate = 0;
  // Both calls accept null, so this also cleans up after a create that failed halfway.
  ~Graph() {
    av_frame_free(&frame);
    avfilter_graph_free(&graph);
  }
};

std::expected<std::unique_ptr<AudioTempoFilter>, MediaError> AudioTempoFilter::create(int sampleRate, int channelCount, double tempo) {
  // Written as a negated range so that a NaN tempo, which fails both comparisons, is refused too.
  if (sampleRate <= 0 || channelCount <= 0 || !(tempo >= 0.25 && tempo <= 8))
    return std::unexpected(MediaError::make(MediaError::Code::invalidState, "tempo out of range"));
  auto graph = std::make_unique<Graph>();
  graph->sampleRate = sampleRate;
  graph->graph = avfilter_graph_alloc();
  graph->frame = av_frame_alloc();
  if (!graph->graph || !graph->frame) return std::unexpected(MediaError::make(MediaError::Code::invalidState, "no memory"));
  AVChannelLayout layout;
  av_channel_layout_default(&layout, channelCount);
  char layoutText[64];
  // The source takes its layout as text, so the default layout for the channel count is turned
  // into a name such as "stereo".
  av_channel_layout_describe(&layout, layoutText, sizeof layoutText);
  const std::string sourceArgs = "sample_rate=" + std::to_string(sampleRate) + ":sample_fmt=flt:channel_layout=" + layoutText;
  int result = avfilter_graph_create_filter(&graph->source, avfilter_get_by_name("abuffer"), "in", sourceArgs.c_str(), nullptr, graph->graph);
  if (result >= 0) result = avfilter_graph_create_filter(&graph->sink, avfilter_get_by_name("abuffersink"), "out", nullptr, nullptr, graph->graph);
  if (result >= 0) {
    // pull reads data[0] as interleaved floats, so the sink must accept nothing but packed float.
    const AVSampleFormat formats[] = {AV_SAMPLE_FMT_FLT, AV_SAMPLE_FMT_NONE};
    result = av_opt_set_int_list(graph->sink, "sample_fmts", formats, AV_SAMPLE_FMT_NONE, AV_OPT_SEARCH_CHILDREN);
  }
  // atempo takes 0.5…100 per stage; slower tempos are chained.
  std::string chain;
  double remaining = tempo;
  // Each 0.5 stage doubles what remains, and the product of the stages is the tempo: 0.3 becomes
  // atempo=0.5,atempo=0.6, and 0.25 becomes two stages of 0.5.
  while (remaining < 0.5) {
    chain += (chain.empty() ? "" : ",") + std::string("atempo=0.5");
    remaining /= 0.5;
  }
  chain += (chain.empty() ? "" : ",") + std::string("atempo=") + std::to_string(remaining);
  AVFilterInOut* outputs = avfilter_inout_alloc();
  AVFilterInOut* inputs = avfilter_inout_alloc();
  if (result >= 0 && outputs && inputs) {
    // The names are seen from the chain's side: the source's open output feeds the chain's input
    // "in", and the chain's output "out" feeds the sink. They are allocated with av_strdup because
    // avfilter_inout_free releases them.
    outputs->name = av_strdup("in");
    outputs->filter_ctx = graph->source;
    inputs->name = av_strdup("out");
    inputs->filter_ctx = graph->sink;
    result = avfilter_graph_parse_ptr(graph->graph, chain.c_str(), &inputs, &outputs, nullptr);
    // Configuring settles formats and links between the filters, and must succeed before any frame
    // is sent.
    if (result >= 0) result = avfilter_graph_config(graph->graph, nullptr);
  } else if (result >= 0) {
    result = AVERROR(ENOMEM);
  }
  // The parser updates both lists to what is still unconnected, so they are freed on success and
  // failure alike; null is fine here.
  avfilter_inout_free(&inputs);
  avfilter_inout_free(&outputs);
  av_channel_layout_uninit(&layout);
  if (result < 0) return std::unexpected(MediaError::make(MediaError::Code::invalidState, "atempo graph: " + std::to_string(result)));
  return std::unique_ptr<AudioTempoFilter>(new AudioTempoFilter(std::move(graph), channelCount, tempo));
}

AudioTempoFilter::AudioTempoFilter(std::unique_ptr<Graph> graph, int channelCount, double tempo)
    : graph_(std::move(graph)), channelCount_(channelCount), tempo_(tempo) {}

// Defined here because destroying the unique_ptr needs the complete Graph type.
AudioTempoFilter::~AudioTempoFilter() = default;

// The caller's samples are copied, so the pointer need only hold frameCount × channelCount floats
// for the duration of the call. Zero or fewer frames counts as success and sends nothing.
std::expected<void, MediaError> AudioTempoFilter::push(const float* interleaved, int frameCount) {
  if (frameCount <= 0) return {};
  AVFrame* frame = av_frame_alloc();
  if (!frame) return std::unexpected(MediaError::make(MediaError::Code::invalidState, "no memory"));
  frame->format = AV_SAMPLE_FMT_FLT;
  frame->sample_rate = graph_->sampleRate;
  av_channel_layout_default(&frame->ch_layout, channelCount_);
  frame->nb_samples = frameCount;
  // Sizes its allocation from the format, layout and sample count, so those must be set first.
  int result = av_frame_get_buffer(frame, 0);
  if (result >= 0) {
    std::memcpy(frame->data[0], interleaved, static_cast<std::size_t>(frameCount) * static_cast<std::size_t>(channelCount_) * sizeof(float));
    result = av_buffersrc_add_frame(graph_->source, frame);
  }
  // On success the source has taken over the data and only the empty frame is freed; on failure
  // this frees the samples as well.
  av_frame_free(&frame);
  if (result < 0) return std::unexpected(MediaError::make(MediaError::Code::invalidState, "atempo push: " + std::to_string(result)));
  return {};
}

std::expected<void, MediaError> AudioTempoFilter::pull(std::vector<float>& out) {
  while (true) {
    const int result = av_buffersink_get_frame(graph_->sink, graph_->frame);
    // EAGAIN means the graph needs more input before it can give another frame, the usual end of a
    // pull and not an error.
    if (result == AVERROR(EAGAIN) || result == AVERROR_EOF) return {};
    if (result < 0) return std::unexpected(MediaError::make(MediaError::Code::invalidState, "atempo pull: " + std::to_string(result)));
    const auto* samples = reinterpret_cast<const float*>(graph_->frame->data[0]);
    // nb_samples counts per channel, so 1024 stereo samples append 2048 floats. Frames appended
    // before a later error stay in `out`.
    out.insert(out.end(), samples, samples + static_cast<std::ptrdiff_t>(graph_->frame->nb_samples) * channelCount_);
    // The same frame receives every result, so its data is released before the next request.
    av_frame_unref(graph_->frame);
  }
}

}  // namespace qf
