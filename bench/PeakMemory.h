#pragma once
// The process's peak resident memory, for benchmarks that show memory does not grow with input.
#include <sys/resource.h>

namespace qf::bench {

inline double peakResidentMiB() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return static_cast<double>(usage.ru_maxrss) / 1024.0;  // kilobytes on Linux
}

}  // namespace qf::bench
