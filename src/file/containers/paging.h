#pragma once

namespace vorn::fs {

// Whether a reply's cookie leads on from the one that was sent. A listing that followed any other
// would never end.
template <typename Cookie>
bool CookieAdvances(bool has_cookie, const Cookie& received, const Cookie& sent) {
  return has_cookie && received.SerializePartialAsString() != sent.SerializePartialAsString();
}

}  // namespace vorn::fs
