#include "api/gateway/gateway_writes.h"

namespace vorn::fs {

void GatewayWrites::End(Status result) {
  if (!result.ok()) {
    int none = 0;
    error_.compare_exchange_strong(none, result.code(), std::memory_order_acq_rel);
  }
  outstanding_.Done();
}

}  // namespace vorn::fs
