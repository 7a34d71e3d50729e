#pragma once

#include "vorn/export.h"

namespace vorn::fs {

// Exchanges a single-sign-on token for tickets. Every cluster of the clusters file is asked over
// HTTPS; the tickets obtained replace the ticket file, and a fresh token replaces the token file.
// Readers of either file see the old one or the whole new one.
//
// Returns 0 if the ticket file now holds fresh tickets, else -1 with the reasons on standard error.
// Logins of one process take turns. Blocks; from a fiber it goes to the task executor.
//
// Any text may be null, which means:
//   user                no name is sent
//   token_path          /tmp/vornToken
//   ticket_path         /tmp/vornticket_0
//   clusters_file       conf/vorn-clusters.conf of the installation
//   trust_store         conf/ssl_truststore.pem of the installation
//   refresh_token_path  no refresh token is sent
// `debug`, like VORN_SSO_LIB_DEBUG, traces the exchange. `reserved` is not read.
VORN_EXPORT int getTicketFromToken(const char* user, const char* token_path,
                                   const char* ticket_path, bool debug, const char* clusters_file,
                                   const char* trust_store, const char* refresh_token_path,
                                   const char* reserved);
VORN_EXPORT int getTicketFromToken(const char* user, const char* token_path,
                                   const char* ticket_path, bool debug);
VORN_EXPORT int getTicketFromToken(const char* user, const char* token_path,
                                   const char* ticket_path);

}  // namespace vorn::fs
