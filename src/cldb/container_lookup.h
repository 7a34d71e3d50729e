#pragma once

#include <cstdint>
#include <span>

#include "base/status.h"

// Reads container records from the CLDB, without storing them. Every call waits.

namespace vorn::fs {

class CldbClient;
struct FillOptions;

namespace cldb {
class ContainerInfo;
class ContainerLookupResponse;
}  // namespace cldb

// The record for filling an entry. ENODEV if it lacks servers, or the master that an update needs.
Status LookUpContainer(CldbClient& cldb, uint32_t cid, const FillOptions& options,
                       cldb::ContainerInfo* record);

// Several records at once, as they come. Returns the failure of the call or the reply's status.
Status getContainerInfo(CldbClient& cldb, std::span<const uint32_t> cids,
                        cldb::ContainerLookupResponse* reply);

}  // namespace vorn::fs
