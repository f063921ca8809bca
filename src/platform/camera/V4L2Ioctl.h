#pragma once
// An ioctl on a V4L2 node, repeated when a signal interrupts it.
#include <sys/ioctl.h>

#include <cerrno>

namespace qf::v4l2 {

inline int xioctl(int descriptor, unsigned long request, void* argument) {
  int status;
  do status = ioctl(descriptor, request, argument);
  while (status < 0 && errno == EINTR);
  return status;
}

}  // namespace qf::v4l2
