#pragma once
// Replies from XCB are malloc'ed; holding them in `XcbReply` frees them on every path.
#include <cstdlib>
#include <memory>

namespace qf {

struct XcbFree {
  void operator()(void* pointer) const { std::free(pointer); }
};
template <typename T>
using XcbReply = std::unique_ptr<T, XcbFree>;

}  // namespace qf
