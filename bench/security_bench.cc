#include <benchmark/benchmark.h>

#include <string>
#include <vector>

#include "security/encryption.h"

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

}  // namespace
}  // namespace vorn::fs
