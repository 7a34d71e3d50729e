#pragma once

// Listing, linking, moving and removing the entries of directories. See call.h for the rules of
// these entries.

#include <vector>

#include "vorn/async/call.h"
#include "vorn/file_attr.h"
#include "vorn/readdir_options.h"

namespace vorn::fs::async {

// Appends a record for each entry; on a failure those of the earlier pages stay. A volume link has
// the attributes of the volume's root, and is left out if they cannot be had. `path` is the
// directory's whole path, for the file-id cache. It and `eod` may be null.
VORN_EXPORT void Readdir(VorClient* client, const FidMsg* dir, const char* path,
                         std::vector<VorClntFileAttr>* entries, const ReaddirOptions& options,
                         bool* eod, const CredentialsMsg* creds, AsyncCallback cb, void* arg);

// `fid` and `attr` may be null.
VORN_EXPORT void CreateSymlink(VorClient* client, const FidMsg* parent, const char* target,
                               const char* link_name, FidMsg* fid, VorClntFileAttr* attr,
                               const CredentialsMsg* creds, AsyncCallback cb, void* arg);

// Makes a hard link. `attr`, which may be null, gets the source's attributes.
VORN_EXPORT void Link(VorClient* client, const FidMsg* source, const FidMsg* target_dir,
                      const char* link_name, VorClntFileAttr* attr, const CredentialsMsg* creds,
                      AsyncCallback cb, void* arg);

VORN_EXPORT void Rename(VorClient* client, const FidMsg* src_parent, const FidMsg* dst_parent,
                        const char* src_name, const char* dst_name, const CredentialsMsg* creds,
                        AsyncCallback cb, void* arg);

// These are described in "vorn/hidden_files.h". EINVAL without credentials.
VORN_EXPORT void GetPhantomFilesDirFid(VorClient* client, const FidMsg* in_volume, FidMsg* dir,
                                       const CredentialsMsg* creds, AsyncCallback cb, void* arg);
VORN_EXPORT void MakeHidden(VorClient* client, const FidMsg* parent, const FidMsg* file,
                            const char* name, FidMsg* new_parent, const CredentialsMsg* creds,
                            AsyncCallback cb, void* arg);

VORN_EXPORT void Unlink(VorClient* client, const FidMsg* parent, const char* name,
                        const CredentialsMsg* creds, AsyncCallback cb, void* arg);
VORN_EXPORT void Rmdir(VorClient* client, const FidMsg* parent, const char* name,
                       const CredentialsMsg* creds, AsyncCallback cb, void* arg);

// Removes the tree at `name`, or with null everything below `parent`, and stops at the first
// failure. It follows no symbolic link and enters no volume that is mounted inside the tree.
VORN_EXPORT void Rmdirs(VorClient* client, const FidMsg* parent, const char* name,
                        const CredentialsMsg* creds, AsyncCallback cb, void* arg);

}  // namespace vorn::fs::async
