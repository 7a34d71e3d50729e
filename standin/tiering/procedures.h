#pragma once

#include <cstdint>

#include "standin/net/service.h"
#include "standin/tiering/tier.h"

// The program of the tiering gateways.
namespace vorn::standin::tiering {

// ENODEV unless the volume is assigned to the gateway that was called.
Status CheckAssigned(const Tier& tier, const Call& call, uint32_t volume_id);

void AddReadProcedures(Service& service, Tier& tier);
void AddTransferProcedures(Service& service, Tier& tier);

}  // namespace vorn::standin::tiering
