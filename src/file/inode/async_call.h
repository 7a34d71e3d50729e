#pragma once

#include <optional>
#include <string>

#include "base/fid.h"
#include "base/status.h"
#include "base/trace.h"
#include "dispatch/engine.h"
#include "vorn/async/call.h"

namespace vorn::fs {

// The queue on which all asynchronous work on a file runs.
CpuQid QueueOf(const Fid& fid);

// For checking an entry's arguments.
template <typename... T>
bool AnyNull(const T*... pointers) {
  return (... || (pointers == nullptr));
}

// Nothing if the two describe no bytes that could be read.
inline std::optional<std::string> CopyOfBytes(const void* bytes, int length) {
  if (length == 0) return "";
  if (length < 0 || bytes == nullptr) return std::nullopt;
  return std::string(static_cast<const char*>(bytes), static_cast<size_t>(length));
}

// What a host gave to one of the call-back entries. An entry is only ever this:
//
//   void async::Readlink(VorClient* client, const FidMsg* link, std::string* target,
//                        const CredentialsMsg* creds, AsyncCallback cb, void* arg) {
//     const AsyncCall call = {client, creds, cb, arg};
//     if (link == nullptr) return call.Finish(Status(EINVAL));
//     const Fid fid = Fid::From(*link);
//     call.Start("readlink", fid, [=] { return Links(*client).Readlink(fid, target); });
//   }
struct AsyncCall {
  // Runs `body` as an operation of `pool` on the file's queue, as the user of `creds`, and then
  // calls back with its result. The client stays alive until the call-back has returned. The body
  // must capture its inputs by value, and an inode by an InodePin.
  void Start(const char* pool, const Fid& fid, OperationBody body,
             Where where = Where::current()) const;
  void Start(const char* pool, CpuQid queue, OperationBody body,
             Where where = Where::current()) const;

  // Calls back at once.
  void Finish(Status status) const;

  VorClient* client = nullptr;
  const CredentialsMsg* creds = nullptr;  // Null for the calling thread's identity.
  AsyncCallback cb = nullptr;
  void* arg = nullptr;
};

}  // namespace vorn::fs

// Gives `request` the current identity's credentials, or returns the failure. The call-back form
// logs it by `format`, whose first argument is the status.
#define VORN_ADD_CREDENTIALS(client, request, format, ...)                 \
  do {                                                                     \
    const ::vorn::fs::Status vorn_added =                                  \
        (client).credentials().AddCredentials((request).mutable_creds());  \
    if (!vorn_added.ok()) {                                                \
      if (::vorn::fs::InCallbackForm()) {                                  \
        VORN_ERROR(Client, format, vorn_added __VA_OPT__(, ) __VA_ARGS__); \
      }                                                                    \
      return vorn_added;                                                   \
    }                                                                      \
  } while (false)
