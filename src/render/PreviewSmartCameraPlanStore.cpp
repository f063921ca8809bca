/*
 * Holds one compiled camera plan and replaces it when the cache key changes. A changed key clears
 * the plan and starts a worker thread, or waits in a single slot while one runs. The result comes
 * back through the Qt event loop to the main thread, where it is kept only if its generation and
 * key still match; then the waiting request starts.
 */
#include "render/PreviewSmartCameraPlanStore.h"

#include <QCoreApplication>
#include <QMetaObject>

#include "platform/system/DetachedThread.h"

namespace qf {

LayoutSmartCameraCacheKey smartCameraCacheKey(const LayoutSmartCameraCompiler::Inputs& inputs, MotionSpeed panSpeed,
                                              MotionResponse cameraResponse) {
  LayoutSmartCameraCacheKey key;
  key.selectedInput = inputs.selectedVariantInput;
  key.crop = inputs.crop;
  key.renderPlan = inputs.renderPlan;
  key.motionCameraPlan = inputs.motionCameraPlan;
  key.cursorEvents = inputs.cursorEvents;
  // Absent pointer events and an empty list make the same key, so a change between just these two
  // starts no compile.
  key.pointerEvents = inputs.pointerEvents.value_or(std::vector<RecordedPointerEvent>{});
  key.pointerEventCapability = inputs.pointerEventCapability;
  key.segmentMappings = inputs.segmentMappings;
  key.duration = inputs.duration;
  key.cursorDrawn = inputs.cursorDrawn;
  key.cursorScale = inputs.cursorScale;
  key.panSpeed = panSpeed;
  key.cameraResponse = cameraResponse;
  return key;
}

PreviewSmartCameraPlanStore::PreviewSmartCameraPlanStore(Compiler compiler) : compiler_(std::move(compiler)) {}

// A compile still running keeps its own copies and finds the store gone when it ends.
PreviewSmartCameraPlanStore::~PreviewSmartCameraPlanStore() = default;

void PreviewSmartCameraPlanStore::update(const LayoutSmartCameraCacheKey& key, const LayoutSmartCameraCompiler::Inputs& inputs) {
  // This also means that a key whose compile gave no plan is not tried again.
  if (key_ && *key_ == key) return;
  // No plan of an older key is ever sampled for the new one.
  key_ = key;
  plan_.reset();
  publish();
  if (compiling_) {
    // Replaces a request already waiting: with 1 compiling, 2 and then 3 leave only 3.
    pending_.emplace(key, inputs);
    return;
  }
  startCompile(key, inputs);
}

void PreviewSmartCameraPlanStore::reset() {
  pending_.reset();
  // Makes the result in flight stale even if the same key is asked for again before it arrives.
  ++generation_;
  key_.reset();
  plan_.reset();
  publish();
}

void PreviewSmartCameraPlanStore::clearPlan() {
  plan_.reset();
  publish();
}

void PreviewSmartCameraPlanStore::startCompile(LayoutSmartCameraCacheKey key, LayoutSmartCameraCompiler::Inputs inputs) {
  const int generation = ++generation_;
  compiling_ = true;
  startDetachedThread("smart-camera-compile", [compiler = compiler_, generation, key = std::move(key), inputs = std::move(inputs),
                                               self = std::weak_ptr<PreviewSmartCameraPlanStore*>(self_)]() mutable {
    auto plan = compiler(inputs);
    auto* app = QCoreApplication::instance();
    if (!app || self.expired()) return;
    QMetaObject::invokeMethod(app, [self, generation, key = std::move(key), plan = std::move(plan)]() mutable {
      // On the main thread, where the store is destroyed too: alive now means alive throughout.
      if (auto store = self.lock()) (*store)->finishCompile(generation, key, std::move(plan));
    }, Qt::QueuedConnection);
  });
}

void PreviewSmartCameraPlanStore::finishCompile(int generation, const LayoutSmartCameraCacheKey& key, std::optional<CompiledPlan> plan) {
  compiling_ = false;
  // An update() during a compile changes the key but not the generation, and a reset() raises the
  // generation, so both are compared.
  if (generation == generation_ && key_ && *key_ == key) {
    plan_ = std::move(plan);
    publish();
  }
  if (pending_) {
    auto [nextKey, nextInputs] = std::move(*pending_);
    // A moved-from optional still counts as holding a value; without this the next finish would
    // start it again.
    pending_.reset();
    startCompile(std::move(nextKey), std::move(nextInputs));
  }
}

void PreviewSmartCameraPlanStore::publish() {
  if (changed_) changed_();
}

}  // namespace qf
