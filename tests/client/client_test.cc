#include "client/client_test.h"

#include "proto/cldb.pb.h"
#include "proto/fileserver.pb.h"

namespace vorn::test {

fs::Status ClientTest::Getattr(fs::VorClient& through, const fs::RequestOptions& options) {
  fs::GetattrRequest request;
  Root().CopyTo(request.mutable_node());
  fs::GetattrResponse reply;
  return through.Call(fs::GetattrProc, Root(), request, &reply, options);
}

fs::Status ClientTest::Mkdir(const std::string& name) {
  fs::MkdirRequest request;
  Root().CopyTo(request.mutable_parent());
  request.set_name(name);
  fs::MkdirResponse reply;
  // One request and one reply object serve both procedures named here.
  return client().Call(fs::MkdirSUProc, Root(), request, &reply,
                       {.is_update = true, .older_procedure = fs::MkdirProc});
}

standin::Match ClientTest::GetattrCall() { return standin::FileCall(fs::GetattrProc); }

standin::Match ClientTest::ContainerLookupCall() {
  return standin::CldbCall(fs::cldb::ContainerLookupProc);
}

}  // namespace vorn::test
