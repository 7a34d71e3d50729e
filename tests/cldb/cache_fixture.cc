/*
 * Fills in a fixed user id and returns the configured status.
 */
#include "cache_fixture.h"

#include "proto/security.pb.h"

namespace vorn::fs {

Status TestOwner::AddCredentials(CredentialsMsg* creds) {
  creds->set_uid(kUid);
  return credentials_error;
}

}  // namespace vorn::fs
