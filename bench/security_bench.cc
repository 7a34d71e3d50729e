#include <benchmark/benchmark.h>
#include <unistd.h>

#include <fstream>
#include <string>
#include <vector>

#include "base/clock.h"
#include "base/format.h"
#include "base/strings.h"
#include "proto/security.pb.h"
#include "security/encryption.h"
#include "security/key_file_codec.h"
#include "security/security.h"
#include "security/ticket.h"
#include "security/ticket_issuer.h"

namespace vorn::fs {
namespace {

const std::string kKey(KeySizeInBytes, 'k');

// File data lies in pages, and the IV shifts its ciphertext against them.
std::vector<iovec> InPages(std::string& bytes) {
  constexpr size_t kPage = 8192;
  std::vector<iovec> pages;
  for (size_t at = 0; at < bytes.size(); at += kPage) {
    pages.push_back({&bytes[at], std::min(kPage, bytes.size() - at)});
  }
  return pages;
}

void Cipher(benchmark::State& state, bool encrypt) {
  std::string plain(state.range(0), 'p');
  std::string body = *EncryptToString(kKey, plain);
  const std::vector<iovec> plain_pages = InPages(plain);
  const std::vector<iovec> body_pages = InPages(body);
  for (auto _ : state) {
    const Result<size_t> written =
        encrypt ? Encrypt(kKey, plain_pages, body_pages) : Decrypt(kKey, body_pages, plain_pages);
    if (!written.ok()) state.SkipWithError("the cipher failed");
  }
  state.SetBytesProcessed(state.iterations() * state.range(0));
}

BENCHMARK_CAPTURE(Cipher, Encrypt, true)->Arg(100)->Arg(64 << 10);
BENCHMARK_CAPTURE(Cipher, Decrypt, false)->Arg(100)->Arg(64 << 10);

// A user's ticket, as a server that serves a program of ours checks it on every new connection.
TicketAndKey UsersTicket() {
  const TicketTerms terms = {.user_name = "ann",
                             .uid = 1000,
                             .gids = {1000, 20, 30},
                             .expiry_time = static_cast<uint64_t>(Clock::WallSeconds() + 3600)};
  TicketAndKey ticket;
  GenerateTicketAndKeyUsingServerKey(ServerKey, kKey, terms, &ticket).IgnoreError();
  return ticket;
}

void TicketCheck(benchmark::State& state) {
  Security::GetSecurityInstance().keys().SetKey(ServerKey, kKey).IgnoreError();
  const std::string sealed = UsersTicket().encryptedticket();
  Ticket opened;
  for (auto _ : state) {
    if (!DecryptTicket(sealed, &opened, nullptr).ok()) state.SkipWithError("no ticket");
  }
}

BENCHMARK(TicketCheck);

// What every connection to a secure cluster asks first: the ticket file is looked at, and read
// again only if it has changed.
void TicketLookup(benchmark::State& state) {
  const std::string path = StrFormat("/tmp/vorn-bench-tickets.%u", getpid());
  const std::string value = *EncodeDataForWritingToKeyFile(UsersTicket().SerializeAsString());
  std::ofstream file(path);
  for (int cluster = 0; cluster < state.range(0); ++cluster) {
    file << "cluster" << cluster << " " << value << "\n";
  }
  file.close();
  CopyToBuffer(path, userTicketPath, sizeof(userTicketPath));

  const std::string last = StrFormat("cluster%d", state.range(0) - 1);
  TicketAndKey ticket;
  Security& security = Security::GetSecurityInstance();
  for (auto _ : state) {
    if (!security.GetTicketAndKeyForCluster(ServerKey, last, &ticket).ok()) {
      state.SkipWithError("no ticket");
    }
  }
  unlink(path.c_str());
}

BENCHMARK(TicketLookup)->Arg(1)->Arg(100);

}  // namespace
}  // namespace vorn::fs
