#pragma once

#include "base/status.h"
#include "standin/catalog.h"
#include "standin/fileserver/store.h"

namespace vorn::standin::fileserver {

// Enters `wanted` into the catalog, copies the volume's files into the snapshot's containers and
// lists it in the volume's snapshot directory. The copies share their bytes with the originals.
// Fails as Catalog::CreateSnapshot does. The caller holds the tree's lock alone.
fs::Result<SnapshotRecord> TakeSnapshot(Store& store, const SnapshotRecord& wanted);

}  // namespace vorn::standin::fileserver
