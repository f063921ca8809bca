#include "app/AppReporting.h"

namespace qf {

const AppReporting& AppReporting::shared() {
  static const AppReporting reporting{};
  return reporting;
}

}  // namespace qf
