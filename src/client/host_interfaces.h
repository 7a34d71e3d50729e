#pragma once

struct ifaddrs;

namespace vorn::fs {

class ListInterfaceInfo;

// Appends this machine's IPv4 alias interfaces ("eth0:1") as virtual addresses: those that the
// platform has marked (":~mc"), or else the others.
void GetVipInterfaces(ListInterfaceInfo* out, bool marked_only);

// The same from a given list.
void GetVipInterfaces(const ifaddrs* interfaces, ListInterfaceInfo* out, bool marked_only);

}  // namespace vorn::fs
