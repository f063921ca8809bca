#pragma once
// Keeps the compiled smart-camera plan of the preview's layout for its current inputs. A plan is
// compiled on a worker thread whenever the cache key changes; it is published only while it still
// belongs to the store's key and generation, and while one compile runs at most one further
// request waits (bursts of changes collapse into one compile for the newest key).
//
//   PreviewSmartCameraPlanStore store;                       // compiles with the layouts' compiler
//   store.setChangeHandler([&] { redraw(store.plan()); });
//   store.update(smartCameraCacheKey(inputs, motion.panSpeed, motion.cameraResponse), inputs);
//
// Main thread only (a running Qt application delivers the results); the compile alone runs
// elsewhere, on copies of its inputs.
#include "layouts/LayoutFollowCameraCompiler.h"
#include "layouts/LayoutSmartCameraCompiler.h"
#include "model/MotionOptions.h"

#include <functional>
#include <memory>
#include <optional>

namespace qf {

// The cache key of a compilation of `inputs` with the motion settings' follow values.
LayoutSmartCameraCacheKey smartCameraCacheKey(const LayoutSmartCameraCompiler::Inputs& inputs, MotionSpeed panSpeed,
                                              MotionResponse cameraResponse);

class PreviewSmartCameraPlanStore {
public:
  using CompiledPlan = LayoutSmartCameraCompiler::CompiledPlan;
  using Compiler = std::function<std::optional<CompiledPlan>(const LayoutSmartCameraCompiler::Inputs&)>;

  explicit PreviewSmartCameraPlanStore(Compiler compiler = &LayoutSmartCameraCompiler::compile);
  ~PreviewSmartCameraPlanStore();
  PreviewSmartCameraPlanStore(const PreviewSmartCameraPlanStore&) = delete;
  PreviewSmartCameraPlanStore& operator=(const PreviewSmartCameraPlanStore&) = delete;

  // Asks for the plan of `key`; nothing happens when it is the key in hand already.
  void update(const LayoutSmartCameraCacheKey& key, const LayoutSmartCameraCompiler::Inputs& inputs);
  // Forgets key, plan and any waiting request; a compile in flight publishes nothing.
  void reset();
  // Drops the plan but keeps the key (a commit without a layout).
  void clearPlan();

  const std::optional<LayoutSmartCameraCacheKey>& key() const { return key_; }
  const std::optional<CompiledPlan>& plan() const { return plan_; }
  bool isCompiling() const { return compiling_; }
  int generation() const { return generation_; }
  // Called whenever the key or the plan is assigned.
  void setChangeHandler(std::function<void()> handler) { changed_ = std::move(handler); }

private:
  void startCompile(LayoutSmartCameraCacheKey key, LayoutSmartCameraCompiler::Inputs inputs);
  void finishCompile(int generation, const LayoutSmartCameraCacheKey& key, std::optional<CompiledPlan> plan);
  void publish();

  Compiler compiler_;
  std::optional<LayoutSmartCameraCacheKey> key_;
  std::optional<CompiledPlan> plan_;
  int generation_ = 0;
  bool compiling_ = false;
  std::optional<std::pair<LayoutSmartCameraCacheKey, LayoutSmartCameraCompiler::Inputs>> pending_;
  std::function<void()> changed_;
  std::shared_ptr<PreviewSmartCameraPlanStore*> self_ = std::make_shared<PreviewSmartCameraPlanStore*>(this);
};

}  // namespace qf
