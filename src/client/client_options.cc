/*
 * Copies the start-up parameters that concern a single client into its options, leaving the
 * cluster name, the CLDBs and the server binding at their defaults for the caller to fill in.
 */
#include "client/client_options.h"

#include "config/init_params.h"

namespace vorn::fs {

ClientOptions ClientOptionsFrom(const VorClientInitParams& params) {
  return {.token_path = params.ssoTokenPath,
          .disable_name_cache = params.disableNameCache,
          .disable_dirent_cache = params.disableDirentCache,
          .separate_audit_path = params.setSeperateAuditPath,
          .use_single_yfs_port = params.useSingleYfsPort,
          .async_subscription_callback_enabled = params.asyncSubscriptionCallbackEnabled,
          .scan_prefetch_bytes = params.scanPrefetchBytes};
}

}  // namespace vorn::fs
