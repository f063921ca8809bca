#pragma once
// Test helper: a small, real screen stream of the test display's top-left corner.
#include "platform/screen/ScreenStream.h"
#include "platform/screen/ShareableContent.h"

#include <gtest/gtest.h>

#include <memory>

namespace qf::test {

inline std::shared_ptr<ScreenStream> makeCornerStream(std::weak_ptr<ScreenStreamDelegate> delegate = {}) {
  auto content = ShareableContent::load({});
  EXPECT_TRUE(content) << content.error().message();
  if (!content) return nullptr;
  StreamConfiguration configuration;
  configuration.width = 320;
  configuration.height = 180;
  configuration.sourceRect = QRectF(0, 0, 320, 180);
  configuration.minimumFrameInterval = MediaTime(1, 60);
  return ScreenStream::create(ContentFilter::display(content->displays.front()), configuration, std::move(delegate));
}

}  // namespace qf::test
