#include "support/data_path_test.h"

#include "proto/common.pb.h"

namespace vorn::test {

fs::InodeRef DataPathTest::Open(const std::string& path) {
  auto& inodes = client().Attached<fs::InodeTab>();
  return inodes.CreateOrUpdate(*files().Find(path), files().Attributes(path)).value_or({});
}

void DataPathTest::ShareRegion() {
  const auto local = cluster_.AddServer({.addresses = {"127.0.0.1", "127.0.1.9"}}).id();
  cluster_.catalog().containers.Update(cluster_.root_volume().root_cid, [&](auto& container) {
    container.master = local;
    container.servers = {local};
  });

  constexpr int kPages = 200;
  constexpr int kId = 42;
  constexpr size_t kSize = kPages * fs::kPageSize;
  static auto* const region = new uint8_t[kSize];
  ASSERT_OK(fs::shmem.Attach({kId, region, kSize, kPages}));
  cluster_.file_servers().ShareRegion(kId, {reinterpret_cast<char*>(region), kSize});
}

}  // namespace vorn::test
