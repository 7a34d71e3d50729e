// The members of IpAddr that speak the wire schema.

#include "base/ip_addr.h"
#include "proto/common.pb.h"
#include "proto/fileserver.pb.h"
#include "proto/security.pb.h"

namespace vorn::fs {

// The first field present wins, in the order tested here.
void IpAddr::CopyFrom(const IPAddress& record) {
  if (record.has_hostip()) {
    *this = V4(record.hostip());
  } else if (record.has_hostipaddr()) {
    CopyFrom(record.hostipaddr());
  } else if (record.has_virtualipaddr()) {
    CopyFrom(record.virtualipaddr());
    // Must follow the copy, which assigns a whole new address and so resets the flags.
    flags_ = kVirtual;
  }
}

void IpAddr::CopyFrom(const IpAddrMsg& message) {
  if (message.has_ipv4()) {
    *this = V4(message.ipv4().addr());
  } else if (message.has_ipv6()) {
    Ipv6Addr address;
    // Copies at most 16 bytes; a shorter field leaves the remaining bytes zero.
    message.ipv6().addr().copy(reinterpret_cast<char*>(address.bytes.data()), address.bytes.size());
    *this = IpAddr(address);
  }
}

void IpAddr::CopyFromAssignForTabletRequest(const AssignForTabletRequest& request) {
  if (request.has_clientip()) {
    *this = V4(request.clientip());
  } else if (request.has_clientipaddr()) {
    CopyFrom(request.clientipaddr());
  } else {
    Clear();
  }
}

void IpAddr::toIPAddress(IPAddress* record) const {
  if (isIpv4()) {
    record->set_hostip(static_cast<int32_t>(ipv4()));
  } else if (isIpv6()) {
    toIpAddrMsg(record->mutable_hostipaddr());
    if (isVirtual()) toIpAddrMsg(record->mutable_virtualipaddr());
  }
}

void IpAddr::toIpAddrMsg(IpAddrMsg* message) const {
  if (isIpv4()) {
    message->mutable_ipv4()->set_addr(ipv4());
  } else if (isIpv6()) {
    message->mutable_ipv6()->set_addr(addr_.bytes.data(), addr_.bytes.size());
  }
}

void IpAddr::toAssignForTabletRequest(AssignForTabletRequest* request) const {
  if (isIpv4()) {
    request->set_clientip(ipv4());
  } else if (isIpv6()) {
    toIpAddrMsg(request->mutable_clientipaddr());
  }
}

bool IpAddr::Equals(const IPAddress& record) const {
  // An IPv4 address is compared with the plain number field alone, even if the record also has an
  // address message.
  if (isIpv4()) return record.has_hostip() && *this == V4(record.hostip());
  // If neither message is set, the getter returns an empty one, which yields no address and
  // therefore equals nothing.
  return Equals(record.has_hostipaddr() ? record.hostipaddr() : record.virtualipaddr());
}

// Without the validity test, an empty message would equal an invalid address, as both hold none.
bool IpAddr::Equals(const IpAddrMsg& message) const { return isValid() && *this == From(message); }

}  // namespace vorn::fs
