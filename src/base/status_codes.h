#pragma once

// The status codes that the system has beside errno's. They travel on the wire and reach callers,
// so their numbers are fixed, also where Linux uses the same number for something else.

#include <cerrno>

namespace vorn::fs {

// A consumer has no committed cursor yet.
inline constexpr int kErrNoCursor = 42;
// A block is corrupt or short, or fails its checksum.
inline constexpr int kErrBadBlock = 52;
// A table server refused a plain-text request on a cluster with wire security.
inline constexpr int kErrPlainTextRefused = 92;
// No binding or connection could be had for a peer.
inline constexpr int kErrNoConnection = 95;
// The server asks for the request to be sent again.
inline constexpr int kErrServerRetry = 119;
// A binding has no address to connect to.
inline constexpr int kErrNoAddress = 121;
// The ticket is no longer usable.
inline constexpr int kErrTicketExpired = 127;
// The ticket's user is blacklisted.
inline constexpr int kErrTicketRevoked = 128;
// The rest of the path lies on another cluster, where the caller resolves it.
inline constexpr int kErrCrossCluster = 136;
// A region size below 256 MiB was asked for.
inline constexpr int kErrInvalidRegionSize = 137;
// The process's user may not impersonate.
inline constexpr int kErrImpersonationRefused = 243;
// Tagging with this security policy is not allowed.
inline constexpr int kErrTaggingNotAllowed = 1054;
// A lookup outcome that callers expect, and that is therefore traced at DEBUG only.
inline constexpr int kErrQuietLookupFailure = 10019;
// Too few containers of an erasure-coded backend are available to rebuild the data.
inline constexpr int kErrEcRebuildFailed = 10033;
// There is no ticket for the server's cluster.
inline constexpr int kErrNoTicket = 20020;
// The server rejected the ticket.
inline constexpr int kErrInvalidTicket = 20021;
// The file's data lies in a tier.
inline constexpr int kErrTieredFile = 20022;
// The data moved to a tier; a read switches to the tiered road.
inline constexpr int kErrDataTiered = 20023;
// Data was overwritten at the offset while a tiered read ran.
inline constexpr int kErrTierOverwrite = 20024;
// The peer lacks the server key of the ticket; worth retrying.
inline constexpr int kErrNoServerKey = 20025;
// The server asks for a retry after a short pause.
inline constexpr int kErrQuickRetry = 20028;
// A scan has reached its end.
inline constexpr int kErrNoMoreRows = 40001;
// A path walk stopped at an object-store bucket.
inline constexpr int kErrS3Bucket = 40002;

}  // namespace vorn::fs
