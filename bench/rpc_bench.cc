/*
 * Times round trips over loopback, on a plain socket and through RpcThr. StartPeer runs the other
 * end on a detached thread of this process, which either echoes fixed-size messages or answers RPC
 * frames. The RPC benchmarks share the one binding that Peer makes on first use. BlockingCall has
 * one call under way at a time, while KeepInFlight runs many lanes, each sending its next call
 * from the completion of the last.
 */
#include <benchmark/benchmark.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "base/byte_order.h"
#include "base/check.h"
#include "base/iovec.h"
#include "base/unique_fd.h"
#include "dispatch/event.h"
#include "proto/rpcheader.pb.h"
#include "rpc/rpc_thr.h"
#include "rpc/wire/frame.h"

// The transport against the leanest peer there can be, beside a bare loopback connection.

namespace vorn::fs {
namespace {

constexpr size_t kBareMessageSize = 100;
constexpr size_t kBlockSize = 64 << 10;

// The procedure number says how many blocks the reply brings.
constexpr uint16_t kNoBlock = 0;
// The reply's payload is this number times kBlockSize, so here 65536 bytes.
constexpr uint16_t kOneBlock = 1;

// Port and address are in network byte order. Port 0 lets the kernel choose a free port when
// binding.
sockaddr_in Loopback(uint16_t port) {
  return {.sin_family = AF_INET,
          .sin_port = htons(port),
          .sin_addr = {htonl(INADDR_LOOPBACK)},
          .sin_zero = {}};
}

// Takes ownership of the socket and turns off Nagle's algorithm, so small messages leave at once.
// A failed socket or accept call gives -1, which makes setsockopt fail and so trips this check as
// well.
UniqueFd WithoutDelay(int fd) {
  const int on = 1;
  VORN_CHECK(setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof(on)) == 0);
  return UniqueFd(fd);
}

// Serves one connection on a thread of its own, and returns the port.
uint16_t StartPeer(void (*serve)(int fd)) {
  UniqueFd listener(socket(AF_INET, SOCK_STREAM, 0));
  sockaddr_in address = Loopback(0);
  socklen_t size = sizeof(address);
  VORN_CHECK(bind(listener.get(), reinterpret_cast<sockaddr*>(&address), size) == 0);
  // The address was bound with port 0; this fetches the port that the kernel chose.
  VORN_CHECK(getsockname(listener.get(), reinterpret_cast<sockaddr*>(&address), &size) == 0);
  // Listening begins before the port is returned, so a client can connect even if the thread has
  // not reached accept yet.
  VORN_CHECK(listen(listener.get(), 1) == 0);
  std::thread([serve, listener = std::move(listener)] {
    // The temporary descriptor lasts until serve returns, and then the connection is closed.
    serve(WithoutDelay(accept(listener.get(), nullptr, nullptr)).get());
  }).detach();
  return ntohs(address.sin_port);
}

// MSG_WAITALL gathers a whole message before it is echoed. The loop ends when the other side
// closes.
void EchoBytes(int fd) {
  char bytes[kBareMessageSize];
  while (recv(fd, bytes, sizeof(bytes), MSG_WAITALL) > 0 && write(fd, bytes, sizeof(bytes)) > 0) {
  }
}

// Turns the request's header into the reply's by clearing isrequest and leaves its other fields as
// they came. The low 16 bits of progproc are the procedure number, which gives the size of the
// zero-filled payload.
void AppendReply(std::string_view frame, RpcHeader* header, std::string* out) {
  FrameHead head = FrameHead::Parse(frame.data(), false);
  VORN_CHECK(header->ParseFromArray(frame.data() + head.size(), head.hdr_len));
  header->set_isrequest(false);
  const std::string bytes = header->SerializeAsString();
  const size_t payload = (header->progproc() & 0xffff) * kBlockSize;
  head = {.hdr_len = static_cast<uint32_t>(bytes.size()), .hdr_xor = ComputeXor(bytes)};
  // Comes after hdr_len is set, since the length before the payload depends on it.
  head.total_len = head.LengthBeforePayload() + payload;
  out->resize(out->size() + head.size());
  head.Write(out->data() + out->size() - head.size());
  out->append(bytes).append(payload, '\0');
}

// Answers every complete frame of a read with one write, and moves an incomplete rest to the front
// for the next read. A frame must fit into the buffer: once that is full, read is asked for zero
// bytes and the loop ends.
void AnswerFrames(int fd) {
  std::vector<char> buffer(1 << 20);
  std::string replies;
  RpcHeader header;
  size_t kept = 0;
  for (ssize_t size; (size = read(fd, buffer.data() + kept, buffer.size() - kept)) > 0;) {
    std::string_view unread(buffer.data(), kept + size);
    // The first four bytes hold the big-endian length of what follows them, so a value of 60 means
    // a frame of 64 bytes.
    while (unread.size() > 4 && unread.size() >= 4 + LoadBE<uint32_t>(unread.data())) {
      AppendReply(unread, &header, &replies);
      unread.remove_prefix(4 + LoadBE<uint32_t>(unread.data()));
    }
    kept = unread.size();
    std::memmove(buffer.data(), unread.data(), kept);
    VORN_CHECK(write(fd, replies.data(), replies.size()) == std::ssize(replies));
    replies.clear();
  }
}

RpcBinding* Peer() {
  static RpcBinding* const binding = [] {
    VORN_CHECK(RpcThr::Initialize({}, 1).ok());
    return RpcBinding::GetBindingTo(
        {.ips = {IpAddr::V4(INADDR_LOOPBACK)}, .port = StartPeer(AnswerFrames)});
  }();
  return binding;
}

void BareRoundTrip(benchmark::State& state) {
  const UniqueFd fd = WithoutDelay(socket(AF_INET, SOCK_STREAM, 0));
  const sockaddr_in address = Loopback(StartPeer(EchoBytes));
  VORN_CHECK(connect(fd.get(), reinterpret_cast<const sockaddr*>(&address), sizeof(address)) == 0);
  char bytes[kBareMessageSize] = {};
  for (auto _ : state) {
    VORN_CHECK(write(fd.get(), bytes, sizeof(bytes)) > 0);
    VORN_CHECK(recv(fd.get(), bytes, sizeof(bytes), MSG_WAITALL) > 0);
  }
}
BENCHMARK(BareRoundTrip)->UseRealTime();

void BlockingCall(benchmark::State& state) {
  const Key request;
  Key response;
  for (auto _ : state) {
    VORN_CHECK(RpcThr::SendRequest(Peer(), 667, kNoBlock, &request, &response).ok());
  }
}
BENCHMARK(BlockingCall)->UseRealTime();

// Sends its next call when the last has completed.
struct Lane {
  // Starts a call whose completion calls Send again. With calls_left at 200, the first 200 calls
  // of Send each issue a request and the next one sets finished. The completion holds this, so a
  // lane must neither move nor end before then.
  void Send() {
    if (calls_left-- == 0) {
      finished.Set();
      return;
    }
    RpcThr::SendRequest(Peer(), 667, procedure, &request, &response, options,
                        [this](Status status) {
                          VORN_CHECK(status.ok());
                          Send();
                        });
  }

  uint16_t procedure = kNoBlock;
  CallOptions options;
  int calls_left = 0;
  Key request;
  Key response;
  Event finished;
};

void KeepInFlight(benchmark::State& state, int width, uint16_t procedure,
                  const CallOptions& options) {
  constexpr int kCallsPerLane = 200;
  while (state.KeepRunningBatch(width * kCallsPerLane)) {
    // Sized once and never grown, so the lanes keep their addresses while calls are in flight.
    std::vector<Lane> lanes(width);
    for (Lane& lane : lanes) {
      lane.procedure = procedure;
      lane.options = options;
      lane.calls_left = kCallsPerLane;
      lane.Send();
    }
    for (Lane& lane : lanes) {
      // Every lane must have finished before the vector is destroyed at the end of the pass.
      lane.finished.Wait();
    }
  }
}

void CallsInFlight(benchmark::State& state) { KeepInFlight(state, 64, kNoBlock, {}); }
BENCHMARK(CallsInFlight)->UseRealTime();

void BlocksInFlight(benchmark::State& state, bool reading) {
  const std::string block(kBlockSize, '\0');
  const iovec vector = MakeIov(block);
  CallOptions options;
  (reading ? options.reply_payload : options.payload) = {&vector, 1};
  // For reading, the procedure asks for one block in the reply; for writing, the block goes out
  // with the request and the reply brings none.
  KeepInFlight(state, 16, reading ? kOneBlock : kNoBlock, options);
  state.SetBytesProcessed(state.iterations() * kBlockSize);
}
BENCHMARK_CAPTURE(BlocksInFlight, Read, true)->UseRealTime();
BENCHMARK_CAPTURE(BlocksInFlight, Write, false)->UseRealTime();

}  // namespace
}  // namespace vorn::fs
