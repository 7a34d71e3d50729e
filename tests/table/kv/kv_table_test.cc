#include "vorn/kv_table.h"

#include <cstring>
#include <string>
#include <vector>

#include "base/byte_order.h"
#include "client/rpc_event_queue.h"
#include "dispatch/condition.h"
#include "dispatch/mutex.h"
#include "proto/common.pb.h"
#include "proto/fileserver.pb.h"
#include "standin/net/held_replies.h"
#include "support/cluster_test.h"

namespace vorn::fs {
namespace {

using standin::Fault;
using standin::FileCall;

// Waits for one completion of the call-back forms.
class Done {
 public:
  static void Call(void* arg, int status) {
    auto* done = static_cast<Done*>(arg);
    const MutexLock lock(done->mutex_);
    done->statuses_.push_back(status);
    done->changed_.NotifyAll();
  }

  int Wait() {
    MutexLock lock(mutex_);
    changed_.Wait(lock, [this] { return statuses_.size() > taken_; });
    return statuses_[taken_++];
  }

 private:
  Mutex mutex_;
  Condition changed_;
  std::vector<int> statuses_;
  size_t taken_ = 0;
};

std::string Stored32(uint32_t key) {
  std::string bytes(4, '\0');
  StoreBE<uint32_t>(bytes.data(), key);
  return bytes;
}

std::string Stored64(uint64_t key) {
  std::string bytes(8, '\0');
  StoreBE<uint64_t>(bytes.data(), key);
  return bytes;
}

unsigned char* Bytes(std::string& text) { return reinterpret_cast<unsigned char*>(text.data()); }

class KvTableTest : public test::ClusterTest {
 protected:
  void SetUp() override {
    files().MakeDirectory("/kv");
    ASSERT_OK(client().credentials().AddCredentials(&creds_));
  }

  int Init(KVTable<unsigned int>& table, const char* name = "store", FSKeyType type = UintKey,
           RpcEventQueue* queue = nullptr) {
    std::string dir = "/kv";
    std::string store = name;
    return table.Init(&client(), dir.data(), store.data(), type, &creds_,
                      queue != nullptr ? queue : &queue_);
  }

  CredentialsMsg creds_;
  RpcEventQueue queue_{client()};
  KVTable<unsigned int> table_;
};

TEST_F(KvTableTest, StoresFindsAndDeletesInEachForm) {
  ASSERT_EQ(Init(table_), 0);
  EXPECT_TRUE(table_.Exist());
  EXPECT_EQ(files().Attributes("/kv/store").mode() & 07777, 0660u);
  EXPECT_EQ(files().Attributes("/kv/store").keytype(), UintKey);

  std::string value(100, 'v');
  unsigned char found[128];
  unsigned long length = sizeof found;

  // Direct.
  ASSERT_EQ(table_.Insert(1, Bytes(value), value.size()), 0);
  ASSERT_EQ(table_.Lookup(1, found, &length), 0);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(found), length), value);
  ASSERT_EQ(table_.Delete(1), 0);
  length = sizeof found;
  EXPECT_EQ(table_.Lookup(1, found, &length), ENOENT);

  // Waiting over the call-back form.
  value = "second";
  ASSERT_EQ(table_.SyncInsert(2, Bytes(value), value.size()), 0);
  length = sizeof found;
  ASSERT_EQ(table_.SyncLookup(2, found, &length), 0);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(found), length), value);
  ASSERT_EQ(table_.SyncDelete(2), 0);
  EXPECT_EQ(table_.SyncDelete(2), ENOENT);

  // Call-back.
  Done done;
  KVStoreMultiopWA change;
  KVStoreLookupWA lookup;
  value = "third";
  table_.InsertAsync(3, Bytes(value), value.size(), &Done::Call, &done, &change);
  ASSERT_EQ(done.Wait(), 0);
  length = sizeof found;
  table_.LookupAsync(3, found, &length, &Done::Call, &done, &lookup);
  ASSERT_EQ(done.Wait(), 0);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(found), length), value);
  table_.DeleteAsync(3, &Done::Call, &done, &change);
  ASSERT_EQ(done.Wait(), 0);
  EXPECT_TRUE(files().Records("/kv/store").empty());

  // Each carries the table's key and credentials.
  const auto sets = log().Messages<KvStoreMultiopRequest>(FileCall(KvMultiopProc));
  ASSERT_EQ(sets.size(), 7u);
  EXPECT_EQ(sets.back().kvmutations(0).kvdeletemsg().key().uintkey(), 3u);
  EXPECT_EQ(sets.back().creds().uid(), creds_.uid());
}

TEST_F(KvTableTest, SetsUpOnceAndOnlyForIntegerKeys) {
  KVTable<unsigned int> wide;
  EXPECT_EQ(Init(wide, "wide", VarKey), EINVAL);
  EXPECT_FALSE(files().Exists("/kv/wide"));

  ASSERT_EQ(Init(table_), 0);
  FidMsg first;
  ASSERT_EQ(table_.GetKVFid(&first), 0);
  EXPECT_EQ(Init(table_, "other"), EEXIST);
  FidMsg kept;
  ASSERT_EQ(table_.GetKVFid(&kept), 0);
  EXPECT_EQ(Fid::From(kept), Fid::From(first));
  EXPECT_FALSE(files().Exists("/kv/other"));

  // A table over a store that is there opens it and makes nothing.
  KVTable<unsigned int> again;
  log().Clear();
  ASSERT_EQ(Init(again), 0);
  EXPECT_EQ(log().Count(FileCall(CreateKvstoreProc)), 0u);
  char* path = nullptr;
  ASSERT_EQ(again.GetKvPath(&path), 0);
  EXPECT_STREQ(path, "/kv/store");
  free(path);

  // Without a queue it finds the store but stays unusable.
  KVTable<unsigned int> idle;
  std::string dir = "/kv";
  std::string name = "store";
  ASSERT_EQ(idle.Init(&client(), dir.data(), name.data(), UintKey, &creds_, nullptr), 0);
  EXPECT_FALSE(idle.Exist());
}

TEST_F(KvTableTest, ARaceToCreateEndsWithTheWinnersStore) {
  Fid winner;
  faults().Add(FileCall(CreateKvstoreProc),
               Fault().Before([&] { winner = files().MakeKvStore("/kv/store", UintKey); }));
  ASSERT_EQ(Init(table_), 0);
  FidMsg fid;
  ASSERT_EQ(table_.GetKVFid(&fid), 0);
  EXPECT_EQ(Fid::From(fid), winner);

  std::string value = "x";
  ASSERT_EQ(table_.Insert(7, Bytes(value), 1), 0);
  EXPECT_EQ(files().Records("/kv/store").count(Stored32(7)), 1u);
}

TEST_F(KvTableTest, ALookupIntoTooSmallABufferGivesTheSizeWanted) {
  ASSERT_EQ(Init(table_), 0);
  std::string value(100, 'v');
  ASSERT_EQ(table_.Insert(5, Bytes(value), value.size()), 0);

  unsigned char found[100];
  for (const bool direct : {true, false}) {
    unsigned long length = 99;
    EXPECT_EQ(direct ? table_.Lookup(5, found, &length) : table_.SyncLookup(5, found, &length),
              ERANGE);
    EXPECT_EQ(length, 100u);
    length = 100;
    EXPECT_EQ(direct ? table_.Lookup(5, found, &length) : table_.SyncLookup(5, found, &length), 0);
    EXPECT_EQ(length, 100u);
    EXPECT_EQ(std::memcmp(found, value.data(), 100), 0);
  }
}

TEST_F(KvTableTest, ATableNotSetUpSendsNothing) {
  std::string value = "v";
  unsigned char found[8];
  unsigned long length = sizeof found;
  EXPECT_EQ(table_.Insert(1, Bytes(value), 1), EPERM);
  EXPECT_EQ(table_.Lookup(1, found, &length), EPERM);
  EXPECT_EQ(table_.Delete(1), EPERM);

  // The call-back comes before the call returns.
  int status = -1;
  const auto record = [](void* arg, int result) { *static_cast<int*>(arg) = result; };
  KVStoreMultiopWA area;
  table_.InsertAsync(1, Bytes(value), 1, record, &status, &area);
  EXPECT_EQ(status, EINVAL);
  status = -1;
  table_.DeleteAsync(1, record, &status, &area);
  EXPECT_EQ(status, EINVAL);
  KVStoreLookupWA lookup;
  status = -1;
  table_.LookupAsync(1, found, &length, record, &status, &lookup);
  EXPECT_EQ(status, EINVAL);
  EXPECT_EQ(table_.SyncDelete(1), EINVAL);

  EXPECT_EQ(table_.DeleteKv(), EINVAL);
  FidMsg fid;
  EXPECT_EQ(table_.GetKVFid(&fid), EINVAL);
  EXPECT_EQ(log().Count(FileCall(KvMultiopProc)) + log().Count(FileCall(KvstoreLookupProc)), 0u);
}

TEST_F(KvTableTest, TellsWhetherAStoreIsEmptyAndRemovesIt) {
  ASSERT_EQ(Init(table_), 0);
  bool empty = false;
  ASSERT_EQ(table_.IsEmpty(&client(), "/kv", "store", &empty), 0);
  EXPECT_TRUE(empty);
  std::string value = "v";
  ASSERT_EQ(table_.Insert(1, Bytes(value), 1), 0);
  ASSERT_EQ(table_.IsEmpty(&client(), "/kv", "store", &empty), 0);
  EXPECT_FALSE(empty);
  EXPECT_EQ(table_.IsEmpty(&client(), "/kv", "missing", &empty), ENOENT);

  // A path that does not fit is not cut to another one.
  const std::string dir = "/kv/" + std::string(4091, 'd');
  log().Clear();
  EXPECT_EQ(table_.IsEmpty(&client(), dir.c_str(), "store", &empty), ENAMETOOLONG);
  EXPECT_EQ(log().Count(), 0u);

  ASSERT_EQ(table_.DeleteKv(), 0);
  EXPECT_FALSE(table_.Exist());
  EXPECT_FALSE(files().Exists("/kv/store"));
}

TEST_F(KvTableTest, BuildsKeysOfItsType) {
  ASSERT_EQ(Init(table_), 0);
  const std::unique_ptr<KvStoreKey> max(table_.BuildMaxKVKey());
  EXPECT_EQ(max->type(), UintKey);
  EXPECT_EQ(max->uintkey(), UINT32_MAX);
  EXPECT_FALSE(max->has_longkey());

  KVTable<unsigned int> wide;
  ASSERT_EQ(Init(wide, "wide", LongKey), 0);
  const std::unique_ptr<KvStoreKey> top(wide.BuildMaxKVKey());
  const std::unique_ptr<KvStoreKey> bottom(wide.BuildMinKVKey());
  const std::unique_ptr<KvStoreKey> key(wide.BuildKVKey(7));
  EXPECT_EQ(top->longkey(), UINT64_MAX);
  EXPECT_EQ(bottom->longkey(), 0u);
  EXPECT_TRUE(bottom->has_longkey());
  EXPECT_EQ(key->longkey(), 7u);
  EXPECT_FALSE(key->has_uintkey());
}

// Scanning.

class KvScannerTest : public KvTableTest, public KvScannerCallback {
 protected:
  void Fill(const char* name, int type, const std::vector<uint64_t>& keys) {
    std::map<std::string, std::string> records;
    for (const uint64_t key : keys) {
      records[type == UintKey ? Stored32(key) : Stored64(key)] = std::to_string(key);
    }
    files().MakeKvStore(std::string("/kv/") + name, type, records);
  }

  // Work-area form: the next batch's keys and result.
  int Batch(std::vector<uint64_t>* keys = nullptr) {
    scanner_.Next();
    const int status = done_.Wait();
    if (keys != nullptr) {
      for (const KvMsg& entry : list_.kvmsg()) {
        keys->push_back(entry.key().has_uintkey() ? entry.key().uintkey() : entry.key().longkey());
      }
    }
    return status;
  }

  void ProcessScanResults(KvList* list, int status) override {
    processed_ = {list->kvmsg_size(), status};
  }
  void ScanFinished(int status) override { Done::Call(&done_, status); }

  std::vector<KvStoreKey> Starts() {
    std::vector<KvStoreKey> starts;
    for (const auto& request : log().Messages<KvstoreScanRequest>(FileCall(KvstoreScanProc))) {
      starts.push_back(request.startkey());
    }
    return starts;
  }

  KVScanner<unsigned int> scanner_;
  KVScannerWA<unsigned int> area_;
  KvList list_;
  Done done_;
  std::pair<int, int> processed_ = {-1, -1};
};

TEST_F(KvScannerTest, ReadsEveryKeyOnceInOrderAndThenEmptyBatches) {
  std::vector<uint64_t> keys;
  for (uint64_t key = 0; key < 10000; ++key) keys.push_back(key * 3);
  Fill("store", UintKey, keys);
  ASSERT_EQ(Init(table_), 0);
  ASSERT_EQ(
      scanner_.Init(&table_, &creds_, &client(), &queue_, &list_, &area_, &Done::Call, &done_), 0);

  std::vector<uint64_t> seen;
  std::vector<int> results;
  while (!scanner_.ScanComplete()) results.push_back(Batch(&seen));
  EXPECT_EQ(seen, keys);
  ASSERT_EQ(results.size(), 10u);  // Nine full pages with more to come, and the last.
  for (int i = 0; i < 9; ++i) EXPECT_EQ(results[i], ENOSPC);
  EXPECT_EQ(results[9], 0);

  const auto sent = log().Messages<KvstoreScanRequest>(FileCall(KvstoreScanProc));
  EXPECT_EQ(sent[0].startkey().uintkey(), 0u);
  EXPECT_EQ(sent[0].endkey().uintkey(), UINT32_MAX);
  EXPECT_EQ(sent[1].startkey().uintkey(), 3000u);
  EXPECT_FALSE(sent[0].firstflag());
  EXPECT_TRUE(sent[0].fifthflag());
  EXPECT_EQ(sent[0].creds().uid(), creds_.uid());

  const size_t count = log().Count(FileCall(KvstoreScanProc));
  for (int i = 0; i < 2; ++i) {
    list_.add_kvmsg();
    EXPECT_EQ(Batch(), 0);
    EXPECT_EQ(list_.kvmsg_size(), 0);
  }
  EXPECT_EQ(log().Count(FileCall(KvstoreScanProc)), count);
}

TEST_F(KvScannerTest, FollowsEveryCookieWhole) {
  // A page answered 0 with a cookie goes on from it.
  Fill("store", UintKey, {1, 2, 3, 4, 5});
  cluster_.file_servers().settings().page_size = 2;
  faults().Add(FileCall(KvstoreScanProc),
               Fault().Edit<KvstoreScanResponse>([](auto& page) { page.set_status(0); }));
  ASSERT_EQ(Init(table_), 0);
  ASSERT_EQ(
      scanner_.Init(&table_, &creds_, &client(), &queue_, &list_, &area_, &Done::Call, &done_), 0);
  std::vector<uint64_t> seen;
  EXPECT_EQ(Batch(&seen), 0);
  EXPECT_FALSE(scanner_.ScanComplete());
  while (!scanner_.ScanComplete()) Batch(&seen);
  EXPECT_EQ(seen, (std::vector<uint64_t>{1, 2, 3, 4, 5}));

  // A cookie past 32 bits in a store of 64-bit keys.
  constexpr uint64_t kFar = (uint64_t{1} << 32) + 5;
  Fill("wide", LongKey, {1, 5, kFar, kFar + 1});
  KVTable<unsigned int> wide;
  ASSERT_EQ(Init(wide, "wide", LongKey), 0);
  KVScanner<unsigned int> scanner;
  ASSERT_EQ(scanner.Init(&wide, &creds_, &client(), &queue_, &list_, &area_, &Done::Call, &done_),
            0);
  log().Clear();
  seen.clear();
  while (!scanner.ScanComplete()) {
    scanner.Next();
    done_.Wait();
    for (const KvMsg& entry : list_.kvmsg()) seen.push_back(entry.key().longkey());
  }
  EXPECT_EQ(seen, (std::vector<uint64_t>{1, 5, kFar, kFar + 1}));
  const std::vector<KvStoreKey> starts = Starts();
  ASSERT_EQ(starts.size(), 2u);
  EXPECT_EQ(starts[1].longkey(), kFar);
  EXPECT_EQ(starts[1].type(), LongKey);
}

TEST_F(KvScannerTest, AFailedBatchKeepsItsPlace) {
  Fill("store", UintKey, {1, 2, 3, 4, 5});
  cluster_.file_servers().settings().page_size = 2;
  ASSERT_EQ(Init(table_), 0);
  ASSERT_EQ(
      scanner_.Init(&table_, &creds_, &client(), &queue_, &list_, &area_, &Done::Call, &done_), 0);
  std::vector<uint64_t> seen;
  EXPECT_EQ(Batch(&seen), ENOSPC);

  faults().Add(FileCall(KvstoreScanProc), Fault().Answer(EIO));
  EXPECT_EQ(Batch(&seen), EIO);
  EXPECT_EQ(list_.kvmsg_size(), 0);
  EXPECT_FALSE(scanner_.ScanComplete());

  while (!scanner_.ScanComplete()) Batch(&seen);
  EXPECT_EQ(seen, (std::vector<uint64_t>{1, 2, 3, 4, 5}));
  const std::vector<KvStoreKey> starts = Starts();
  ASSERT_GE(starts.size(), 3u);
  EXPECT_EQ(starts[1].uintkey(), 3u);
  EXPECT_EQ(starts[2].uintkey(), 3u);
}

TEST_F(KvScannerTest, DoScanRefusesASecondBatchInFlight) {
  Fill("store", UintKey, {1, 2, 3});
  ASSERT_EQ(Init(table_), 0);
  ASSERT_EQ(scanner_.Init(&table_, &creds_, &client(), &queue_,
                          static_cast<KvScannerCallback*>(this), &list_),
            0);

  const auto held = faults().Hold(FileCall(KvstoreScanProc));
  ASSERT_EQ(scanner_.DoScan(), 0);
  ASSERT_TRUE(held->Await());
  EXPECT_EQ(scanner_.DoScan(), EBUSY);
  held->Release();
  EXPECT_EQ(done_.Wait(), 0);
  EXPECT_EQ(processed_, std::make_pair(3, 0));
  EXPECT_TRUE(scanner_.ScanComplete());
  EXPECT_EQ(log().Count(FileCall(KvstoreScanProc)), 1u);

  // Once the scan is over a batch ends at once.
  ASSERT_EQ(scanner_.DoScan(), 0);
  EXPECT_EQ(done_.Wait(), ENOENT);
  EXPECT_EQ(processed_, std::make_pair(0, 0));
  EXPECT_EQ(log().Count(FileCall(KvstoreScanProc)), 1u);
}

TEST_F(KvScannerTest, SetUpNeedsATableThatIsSetUp) {
  EXPECT_EQ(
      scanner_.Init(&table_, &creds_, &client(), &queue_, &list_, &area_, &Done::Call, &done_),
      EINVAL);
  EXPECT_EQ(scanner_.Init(&table_, &creds_, &client(), &queue_,
                          static_cast<KvScannerCallback*>(this), &list_),
            EPERM);
  ASSERT_EQ(Init(table_), 0);
  EXPECT_EQ(
      scanner_.Init(&table_, &creds_, &client(), &queue_, nullptr, &area_, &Done::Call, &done_),
      EINVAL);
}

}  // namespace
}  // namespace vorn::fs
