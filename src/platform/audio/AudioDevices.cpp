/*
 * Answers questions about PulseAudio's sources and defaults with plain return values, though the
 * server replies asynchronously. Each public function opens its own connection, sends its query
 * under the loop's lock and waits until the reply callback has filled a struct on the stack and
 * signalled. Finding the default output's monitor takes two queries in turn: the server's default
 * sink name, then that sink's monitor source. The connection ends when the function returns, so
 * nothing is cached between calls.
 */
#include "platform/audio/AudioDevices.h"

#include "platform/audio/PulseContext.h"

#include <optional>

namespace qf {

namespace {

AudioDevice deviceFrom(const pa_source_info& info) {
  AudioDevice device;
  device.uniqueID = info.name ? info.name : "";
  // PulseAudio may give no description; the name then stands in, so the label is empty only when
  // the name is too.
  device.localizedName = info.description ? info.description : device.uniqueID;
  device.nativeFormat.sampleRate = info.sample_spec.rate;
  device.nativeFormat.channelCount = info.sample_spec.channels;
  // Set to float32 whatever the source's own sample format is, in line with the float buffers a
  // capture stream delivers; only rate and channels come from the source.
  device.nativeFormat.sampleFormat = AudioSampleFormat::float32;
  device.isMonitor = info.monitor_of_sink != PA_INVALID_INDEX;
  device.bus = sourceBus(info);
  return device;
}

// A name is empty when the server has no such default or sent no info.
struct ServerNames {
  std::string defaultSource;
  std::string defaultSink;
};

std::expected<ServerNames, AudioCaptureError> serverNames(PulseContext& pulse) {
  // The callback is a plain C function pointer and cannot capture, so it gets this struct by
  // address. It lives on the stack, which is why the function must wait for the reply before
  // returning.
  struct Query {
    PulseContext* pulse;
    ServerNames names;
  } query{&pulse, {}};
  PulseContext::Lock lock(pulse);
  bool done = pulse.wait(pa_context_get_server_info(
      pulse.context(),
      [](pa_context*, const pa_server_info* info, void* data) {
        auto* q = static_cast<Query*>(data);
        if (info) {
          q->names.defaultSource = info->default_source_name ? info->default_source_name : "";
          q->names.defaultSink = info->default_sink_name ? info->default_sink_name : "";
        }
        // Signals even without info, or the waiting thread would not be woken by this reply.
        q->pulse->signal();
      },
      &query));
  if (!done) return std::unexpected(AudioCaptureError{AudioCaptureError::Code::serverUnavailable, pulse.lastError()});
  return query.names;
}

}  // namespace

namespace AudioDevices {

std::expected<std::vector<AudioDevice>, AudioCaptureError> sources() {
  auto pulse = PulseContext::connect("Quillframe devices");
  if (!pulse) return std::unexpected(pulse.error());
  struct Query {
    PulseContext* pulse;
    std::vector<AudioDevice> devices;
  } query{pulse->get(), {}};
  // Declared after pulse, so it is released before the connection is destroyed.
  PulseContext::Lock lock(**pulse);
  bool done = (*pulse)->wait(pa_context_get_source_info_list(
      (*pulse)->context(),
      [](pa_context*, const pa_source_info* info, int last, void* data) {
        auto* q = static_cast<Query*>(data);
        // Called once per source and once more to end the list: three sources make four calls, the
        // last with no info and last set.
        if (info && !last) q->devices.push_back(deviceFrom(*info));
        if (last) q->pulse->signal();
      },
      &query));
  if (!done) return std::unexpected(AudioCaptureError{AudioCaptureError::Code::serverUnavailable, (*pulse)->lastError()});
  return query.devices;
}

std::expected<AudioDevice, AudioCaptureError> source(const std::string& uniqueID) {
  auto pulse = PulseContext::connect("Quillframe devices");
  if (!pulse) return std::unexpected(pulse.error());
  struct Query {
    PulseContext* pulse;
    std::optional<AudioDevice> device;
  } query{pulse->get(), {}};
  PulseContext::Lock lock(**pulse);
  (*pulse)->wait(pa_context_get_source_info_by_name(
      (*pulse)->context(), uniqueID.c_str(),
      [](pa_context*, const pa_source_info* info, int last, void* data) {
        auto* q = static_cast<Query*>(data);
        if (info && !last) q->device = deviceFrom(*info);
        // For an unknown name PulseAudio calls back once with no info and a negative last. That is
        // non-zero too, so the wait still ends and device stays empty.
        if (last) q->pulse->signal();
      },
      &query));
  // Decided by whether a device arrived, not by the result of the wait; the name asked for goes
  // along as the detail.
  if (!query.device) return std::unexpected(AudioCaptureError{AudioCaptureError::Code::deviceNotFound, uniqueID});
  return *query.device;
}

std::expected<std::string, AudioCaptureError> defaultSourceID() {
  auto pulse = PulseContext::connect("Quillframe devices");
  if (!pulse) return std::unexpected(pulse.error());
  auto names = serverNames(**pulse);
  if (!names) return std::unexpected(names.error());
  // The query can succeed and still bring no name, so callers get an error here and never an empty
  // ID, which a capture stream would take as the default source.
  if (names->defaultSource.empty()) return std::unexpected(AudioCaptureError{AudioCaptureError::Code::deviceNotFound, "no default source"});
  return names->defaultSource;
}

std::expected<std::string, AudioCaptureError> defaultSinkMonitorID() {
  auto pulse = PulseContext::connect("Quillframe devices");
  if (!pulse) return std::unexpected(pulse.error());
  auto names = serverNames(**pulse);
  if (!names) return std::unexpected(names.error());
  if (names->defaultSink.empty()) return std::unexpected(AudioCaptureError{AudioCaptureError::Code::deviceNotFound, "no default output"});
  struct Query {
    PulseContext* pulse;
    std::string monitor;
  } query{pulse->get(), {}};
  // Taken only now because serverNames above locks and unlocks for its own query.
  PulseContext::Lock lock(**pulse);
  (*pulse)->wait(pa_context_get_sink_info_by_name(
      (*pulse)->context(), names->defaultSink.c_str(),
      [](pa_context*, const pa_sink_info* info, int last, void* data) {
        auto* q = static_cast<Query*>(data);
        // A missing monitor name may be null, which must not be assigned to a std::string; monitor
        // then stays empty.
        if (info && !last && info->monitor_source_name) q->monitor = info->monitor_source_name;
        if (last) q->pulse->signal();
      },
      &query));
  // Covers a sink without a monitor as well as one that vanished between the two queries.
  if (query.monitor.empty())
    return std::unexpected(AudioCaptureError{AudioCaptureError::Code::deviceNotFound, "default output has no monitor"});
  return query.monitor;
}

}  // namespace AudioDevices

}  // namespace qf
