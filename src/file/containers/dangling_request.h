#pragma once

// What every request for new files without a name carries, whichever door asks. Such files are
// protected by their ids alone.

#include <cstdint>

namespace vorn::fs {

class CreateDanglingWithTimeoutRequest;
class CredentialsMsg;
class SetattrMsg;
enum FileSubType : int;
enum FileType : int;

// Mode 0666, the user of `owner` and its first group. Credentials may name no group; the server
// then gives the files its own.
void DescribeDanglingOwner(const CredentialsMsg& owner, SetattrMsg* attributes);

// All but the compression, the parent and the chunk index, for the user of the request's
// credentials, which are in place already. Unless it is confirmed, the server removes the file
// after two hours.
void FillDanglingRequest(uint32_t cid, FileType type, FileSubType subtype, uint64_t chunk_size,
                         CreateDanglingWithTimeoutRequest* request);

}  // namespace vorn::fs
