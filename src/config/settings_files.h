#pragma once

#include <functional>
#include <optional>
#include <string>

#include "base/status.h"
#include "config/init_params.h"

namespace vorn::fs {

using WorkingDirectorySetter = std::function<Status(const std::string& path)>;

// Overlays `params` with the keys of core-site.xml and with VORN_CLIENT_DEBUG_LEVEL. Fails with
// ENOENT when there is no such file, or as the last call of `setWorkingDirectory` did, which gets
// each "fs.vorn.working.dir". A document that does not parse applies no key and is no failure.
Status parseOptions(VorClientInitParams* params, const std::optional<std::string>& coreSiteOverride,
                    const WorkingDirectorySetter& setWorkingDirectory);

// Overlays `params` with the key=value lines of conf/dbclient.conf. A file that cannot be read is
// reported on standard error.
Status ParseDbClientConf(VorClientInitParams* params);

}  // namespace vorn::fs
