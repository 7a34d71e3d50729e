/*
 * Sends the first slice alone and the others after it; a single slice or none takes one write.
 */
#include "standin/net/head_apart.h"

namespace vorn::standin {

fs::Status WriteHeadApart(const Socket& socket, const Payload& bytes) {
  if (bytes.size() < 2) return socket.Write(bytes);
  VORN_TRY(socket.Write({bytes.front()}));
  return socket.Write(Payload(bytes.begin() + 1, bytes.end()));
}

}  // namespace vorn::standin
