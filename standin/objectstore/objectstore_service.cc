/*
 * Keeps accounts, buckets and object store volumes in tables and answers the calls that create,
 * find and remove them. The handlers in Procedures are registered on three services: its own for
 * accounts and for bucket lookup and removal, the CLDB's for questions about volumes, and the file
 * servers' for entering a new bucket. Accounts come and go in two calls each: an init finds or
 * reserves the record and reports its id, and a confirm completes the change. The mutex guards the
 * next account id and the volume properties, and joins check and insert into one step where a name
 * must be unique.
 */
#include "standin/objectstore/objectstore_service.h"

#include "proto/cldb.pb.h"
#include "proto/cldbs3server.pb.h"
#include "proto/common.pb.h"
#include "proto/fileserver.pb.h"
#include "standin/cldb/cldb.h"
#include "standin/fileserver/file_service.h"

namespace vorn::standin {
namespace {

using fs::cldb::AeObjectStoreProperties;
using fs::cldb::GetBucketCreateLocationRequest;

constexpr std::string_view kDomainsPath = "/var/objstore/domains/";

// A request without a domain means the default one.
std::string_view DomainOrDefault(std::string_view domain) {
  // The default instance lasts as long as the program, so that view stays valid; otherwise the
  // result lives only as long as the caller's string.
  return domain.empty()
             ? std::string_view(fs::VornClusterS3Defaults::default_instance().defaultdomain())
             : domain;
}

// Bucket `b` in domain `d1` has the key `d1/b`. An empty domain and the default one spelled out
// give the same key, so a bucket is found either way.
std::string BucketKey(std::string_view domain, std::string_view name) {
  return std::string(DomainOrDefault(domain)) + "/" + std::string(name);
}

// The domain named in a mount path below "/var/objstore/domains/".
std::string DomainOfPath(std::string_view path) {
  // `/var/objstore/domains/d1/bucketVols/7` gives `d1`. A path elsewhere gives an empty string,
  // which BucketKey then takes as the default domain.
  if (!path.starts_with(kDomainsPath)) return {};
  path.remove_prefix(kDomainsPath.size());
  return std::string(path.substr(0, path.find('/')));
}

}  // namespace

struct ObjectStoreService::Procedures {
  // Compares the domain just as it was sent; an empty one is not replaced by the default here.
  static std::optional<AccountRecord> FindAccount(const ObjectStoreService& self,
                                                  std::string_view domain, std::string_view name) {
    return self.accounts_.FindIf([&](const AccountRecord& account) {
      return account.domain == domain && account.name == name;
    });
  }

  static Status CreateInit(ObjectStoreService& self, Call&,
                           const fs::S3AccountCreateInitRequest& request,
                           fs::S3AccountCreateInitResponse* reply) {
    if (request.accountname().empty()) return Status(EINVAL);
    // Read before locking, because volume_properties() takes the same mutex, which is not
    // recursive.
    const std::string properties = self.volume_properties();
    const std::lock_guard lock(self.mutex_);  // One reservation of a name at a time.
    std::optional<AccountRecord> account =
        FindAccount(self, request.domainname(), request.accountname());
    // An account that is reserved but not confirmed passes this test, so a client may repeat the
    // call and get the same id. One marked for removal blocks its name until RemoveConfirm erases
    // it.
    if (account && (account->confirmed || account->removing)) {
      reply->set_errstring("account exists");
      return Status(EEXIST);
    }
    if (!account) {
      // Only a new reservation uses up an id: with the next id at 100, two calls for one name both
      // answer 100, and another name then gets 101.
      account = AccountRecord{self.next_account_id_++, request.domainname(), request.accountname()};
      self.accounts_.Put(*account);
    }
    reply->set_accountid(account->id);
    reply->mutable_aeprops()->ParseFromString(properties);
    return Status::Ok();
  }

  static Status CreateConfirm(ObjectStoreService& self, Call&,
                              const fs::S3AccountCreateConfirmRequest& request,
                              fs::S3AccountCreateConfirmResponse*) {
    const std::optional<AccountRecord> account =
        FindAccount(self, request.domainname(), request.accountname());
    if (!account) return Status(ENOENT);
    self.accounts_.Update(account->id, [](AccountRecord& record) { record.confirmed = true; });
    return Status::Ok();
  }

  static Status RemoveInit(ObjectStoreService& self, Call&,
                           const fs::S3AccountRemoveInitRequest& request,
                           fs::S3AccountRemoveInitResponse* reply) {
    const std::optional<AccountRecord> account =
        FindAccount(self, request.domainname(), request.accountname());
    if (!account) {
      reply->set_errstring("no such account");
      return Status(ENOENT);
    }
    // The record stays, only marked, so a repeated call finds it again and reports the same id.
    self.accounts_.Update(account->id, [](AccountRecord& record) { record.removing = true; });
    reply->set_accountid(account->id);
    return Status::Ok();
  }

  static Status RemoveConfirm(ObjectStoreService& self, Call&,
                              const fs::S3AccountRemoveConfirmRequest& request,
                              fs::S3AccountRemoveConfirmResponse*) {
    // Goes by the id that RemoveInit reported, not by name. A second confirm finds nothing and
    // gets ENOENT.
    if (!self.accounts_.Erase(request.accountid())) return Status(ENOENT);
    // Forgets the account's entries in this table alone; the catalog's volumes are not touched
    // here.
    self.volumes_.EraseIf(
        [&](const ObjectStoreVolume& volume) { return volume.account_id == request.accountid(); });
    return Status::Ok();
  }

  static Status LookupBucket(ObjectStoreService& self, Call&,
                             const fs::S3LookupBucketRequest& request,
                             fs::S3LookupBucketResponse* reply) {
    const std::optional<fs::S3BucketProperties> props =
        self.FindBucket(request.domainname(), request.bucketname());
    if (!props) return Status(ENOENT);
    *reply->mutable_bucketprops() = *props;
    return Status::Ok();
  }

  static Status RemoveBucket(ObjectStoreService& self, Call&,
                             const fs::S3RemoveBucketRequest& request,
                             fs::S3RemoveBucketResponse*) {
    return Status(
        self.buckets_.Erase(BucketKey(request.domainname(), request.bucketname())) ? 0 : ENOENT);
  }

  // The file server of the bucket's parent enters the bucket.
  static Status CreateFinish(ObjectStoreService& self, Call&,
                             const fs::S3BucketCreateFinishRequest& request,
                             fs::S3BucketCreateFinishResponse*) {
    if (request.bucketname().empty() || !request.has_bucketprops()) return Status(EINVAL);
    const fs::Fid parent = fs::Fid::From(request.parentfid());
    // The request names no domain, so it is derived from the parent: container, then volume, then
    // mount path. A container without a volume gives ESTALE.
    const std::optional<VolumeRecord> volume = self.catalog_.VolumeOfContainer(parent.cid);
    if (!volume) return Status(ESTALE);
    const std::string domain = DomainOfPath(volume->mount_path);
    fs::S3BucketProperties props = request.bucketprops();
    // Replaces whatever account name the sent properties hold.
    props.set_accountname(request.accountname());
    const std::string key = BucketKey(domain, request.bucketname());
    // Held over both Find and Put, so that of two simultaneous creates of one key, one gets
    // EEXIST.
    const std::lock_guard lock(self.mutex_);
    if (self.buckets_.Find(key)) return Status(EEXIST);
    self.buckets_.Put({key, domain, request.bucketname(), props.SerializeAsString()});
    return Status::Ok();
  }

  // Buckets go into the account's root volume, or without one into a bucket volume of the
  // account, which the client makes when the answer is ENOENT.
  static Status Location(ObjectStoreService& self, Call&,
                         const fs::cldb::GetBucketCreateLocationRequest& request,
                         fs::cldb::GetBucketCreateLocationResponse* reply) {
    // Used only when no volume is found; an existing volume reports how it was made.
    const bool inline_ec = request.ecbuckettype() == GetBucketCreateLocationRequest::INLINE_EC;
    for (const std::string& name :
         {RootVolumeName(request.accountid()), BucketVolumeName(request.accountid())}) {
      const std::optional<VolumeRecord> volume = self.catalog_.FindVolume(name);
      // An unmounted volume has no path to hand out, so it counts as missing and the search goes
      // on.
      if (!volume || volume->mount_path.empty()) continue;
      reply->set_volumename(volume->name);
      reply->set_volumepath(volume->mount_path);
      const std::optional<ObjectStoreVolume> known = self.volumes_.Find(name);
      reply->set_inlineec(known && known->inline_ec);
      return Status::Ok();
    }
    // The error still carries a name, path and properties, all that the client needs to create the
    // volume before it asks again.
    reply->set_volumename(BucketVolumeName(request.accountid()));
    reply->set_volumepath(BucketVolumePath(request.domainname(), request.accountid()));
    reply->mutable_aeproperties()->ParseFromString(self.volume_properties());
    reply->set_inlineec(inline_ec);
    reply->set_errmsg("bucket volume does not exist");
    return Status(ENOENT);
  }

  static Status VolumeList(ObjectStoreService& self, Call&,
                           const fs::cldb::AeLookupVolumeListRequest& request,
                           fs::cldb::AeLookupVolumeListResponse* reply) {
    for (const ObjectStoreVolume& known : self.volumes_.List()) {
      if (known.account_id != request.key().id()) continue;
      // The id in this table is the volume's name, which is the key for the catalog. Entries the
      // catalog no longer has are left out, and an unknown account gets an empty list with Ok.
      const std::optional<VolumeRecord> volume = self.catalog_.FindVolume(known.id);
      if (!volume) continue;
      fs::cldb::VolumeProperties* props = reply->add_volproperties();
      props->set_volumename(volume->name);
      props->set_volumeid(static_cast<int32_t>(volume->id));
      props->set_mounted(!volume->mount_path.empty());
      if (known.account_root) props->set_isaccountrootvolume(true);
    }
    return Status::Ok();
  }
};

ObjectStoreService::ObjectStoreService(Catalog& catalog, Cldb& cldb, FileService& file_servers)
    : catalog_(catalog), service_(fs::CldbS3ServerProgramId) {
  // Replication 3 applies until SetVolumeProperties replaces the whole message. It is kept
  // serialized, and the handlers parse it into their replies.
  AeObjectStoreProperties defaults;
  defaults.set_replication(3);
  volume_properties_ = defaults.SerializeAsString();

  using P = Procedures;
  service_.Add(fs::S3AccountCreateInitProc, this, &P::CreateInit);
  service_.Add(fs::S3AccountCreateConfirmProc, this, &P::CreateConfirm);
  service_.Add(fs::S3AccountRemoveInitProc, this, &P::RemoveInit);
  service_.Add(fs::S3AccountRemoveConfirmProc, this, &P::RemoveConfirm);
  service_.Add(fs::S3LookupBucketProc, this, &P::LookupBucket);
  service_.Add(fs::S3RemoveBucketProc, this, &P::RemoveBucket);
  // These services belong to other objects but call back into this one, so it must live for as
  // long as they can take such calls.
  cldb.service().Add(fs::cldb::GetBucketCreateLocationProc, this, &P::Location);
  cldb.service().Add(fs::cldb::AeLookupVolumeListProc, this, &P::VolumeList);
  file_servers.service().Add(fs::S3BucketCreateFinishProc, this, &P::CreateFinish);
}

ObjectStoreService::~ObjectStoreService() = default;

// The next new account gets `id` and later ones count up from it; accounts already reserved keep
// theirs.
void ObjectStoreService::SetNextAccountId(int32_t id) {
  const std::lock_guard lock(mutex_);
  next_account_id_ = id;
}

void ObjectStoreService::SetVolumeProperties(const AeObjectStoreProperties& properties) {
  const std::lock_guard lock(mutex_);
  volume_properties_ = properties.SerializeAsString();
}

std::string ObjectStoreService::volume_properties() const {
  const std::lock_guard lock(mutex_);
  return volume_properties_;
}

std::optional<fs::S3BucketProperties> ObjectStoreService::FindBucket(std::string_view domain,
                                                                     std::string_view name) const {
  const std::optional<BucketRecord> bucket = buckets_.Find(BucketKey(domain, name));
  if (!bucket) return std::nullopt;
  fs::S3BucketProperties props;
  props.ParseFromString(bucket->properties);
  return props;
}

std::string ObjectStoreService::BucketVolumeName(int32_t account_id) {
  return fs::VornClusterS3Defaults::default_instance().s3bucketvolnameaccountprefix() +
         std::to_string(account_id);
}

// Domain `d1` and account 7 give `/var/objstore/domains/d1/bucketVols/7`. DomainOfPath reads `d1`
// back out of it, so the two must agree on the layout, or CreateFinish would file buckets under
// the wrong domain.
std::string ObjectStoreService::BucketVolumePath(std::string_view domain, int32_t account_id) {
  return std::string(kDomainsPath) + std::string(DomainOrDefault(domain)) + "/bucketVols/" +
         std::to_string(account_id);
}

std::string ObjectStoreService::RootVolumeName(int32_t account_id) {
  return fs::VornClusterS3Defaults::default_instance().accountrootvolprefix() +
         std::to_string(account_id);
}

}  // namespace vorn::standin
