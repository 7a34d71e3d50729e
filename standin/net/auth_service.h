#pragma once

#include "standin/net/authority.h"
#include "standin/net/service.h"

namespace vorn::standin {

// Adds the challenge and the ticket refresh, which every node of a secure cluster answers.
void AddAuthProcedures(const Authority& authority, Service* service);

}  // namespace vorn::standin
