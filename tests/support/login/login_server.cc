#include "support/login/login_server.h"

#include <arpa/inet.h>
#include <openssl/pem.h>
#include <openssl/ssl.h>
#include <openssl/x509v3.h>
#include <sys/socket.h>

#include <csignal>
#include <memory>
#include <optional>
#include <random>

#include "base/check.h"
#include "base/format.h"
#include "base/ip_addr.h"
#include "base/strings.h"
#include "proto/security.pb.h"

namespace vorn::test {
namespace {

constexpr uint16_t kLoginPort = 7443;
constexpr long kDaySeconds = 86400;

template <typename T>
using Owned = std::unique_ptr<T, void (*)(T*)>;

// Runs EVP_EncodeBlock or EVP_DecodeBlock. The decoder turns padding into zero bytes.
std::string Base64(decltype(EVP_EncodeBlock) coder, std::string_view in) {
  std::vector<unsigned char> out(2 * in.size() + 4);
  const int size = coder(out.data(), reinterpret_cast<const unsigned char*>(in.data()), in.size());
  return std::string(out.begin(), out.begin() + std::max(size, 0));
}

std::string Decoded(std::string_view text) {
  const std::string bytes = Base64(EVP_DecodeBlock, text);
  return bytes.substr(0, bytes.size() - std::ranges::count(text, '='));
}

std::string PemOf(X509* certificate) {
  const Owned<BIO> sink(BIO_new(BIO_s_mem()), BIO_free_all);
  PEM_write_bio_X509(sink.get(), certificate);
  char* text = nullptr;
  const long size = BIO_get_mem_data(sink.get(), &text);
  return std::string(text, size);
}

// The body of a POST to the login's path.
std::optional<std::string> ReadPost(SSL* tls) {
  constexpr std::string_view kLength = "Content-Length:";
  constexpr std::string_view kEndOfHead = "\r\n\r\n";
  std::string head;
  for (char c; !head.ends_with(kEndOfHead); head += c) {
    if (SSL_read(tls, &c, 1) != 1) return std::nullopt;
  }
  const size_t length_at = head.find(kLength);
  if (!head.starts_with("POST /login/token ") || length_at == head.npos) return std::nullopt;

  std::string body(fs::Atoi(head.substr(length_at + kLength.size())), '\0');
  for (char& c : body) {
    if (SSL_read(tls, &c, 1) != 1) return std::nullopt;
  }
  return body;
}

}  // namespace

// Drawn from nearly all of 127/8, because a closed connection keeps its address busy for a while.
LoginPort::LoginPort() : socket(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0)) {
  std::random_device random;
  for (int attempt = 0; attempt < 100 && address.empty(); ++attempt) {
    const uint32_t host = std::uniform_int_distribution<uint32_t>(0x7f000002, 0x7ffffffe)(random);
    const sockaddr_in name{AF_INET, htons(kLoginPort), {htonl(host)}, {}};
    if (bind(socket.get(), reinterpret_cast<const sockaddr*>(&name), sizeof(name)) == 0) {
      address = fs::IpAddr::V4(host).ToString();
    }
  }
  VORN_CHECK(!address.empty());
}

HttpReply LoginReply(const fs::GetJwtTicketResponse& response) {
  return {.body = Base64(EVP_EncodeBlock, response.SerializeAsString())};
}

HttpReply LoginReply(const std::string& ticket, const std::string& new_token) {
  fs::GetJwtTicketResponse response;
  response.set_ticket(ticket);
  response.set_newauthtoken(new_token);
  return LoginReply(response);
}

LoginServer::LoginServer(HttpReply reply, std::string certified_address)
    : LoginServer([reply] { return reply; }, std::move(certified_address)) {}

LoginServer::LoginServer(Handler handler, std::string certified_address)
    : handler_(std::move(handler)), tls_(SSL_CTX_new(TLS_server_method())) {
  std::signal(SIGPIPE, SIG_IGN);
  MakeCertificate(certified_address.empty() ? address() : certified_address);
  VORN_CHECK(listen(port_.socket.get(), SOMAXCONN) == 0);
  thread_ = std::thread([this] {
    while (const fs::UniqueFd connection{
        accept4(port_.socket.get(), nullptr, nullptr, SOCK_CLOEXEC)}) {
      Serve(connection.get());
    }
  });
}

LoginServer::~LoginServer() {
  shutdown(port_.socket.get(), SHUT_RDWR);
  thread_.join();
  SSL_CTX_free(tls_);
}

void LoginServer::MakeCertificate(const std::string& address) {
  const Owned<EVP_PKEY> key(EVP_EC_gen("P-256"), EVP_PKEY_free);
  const Owned<X509> owner(X509_new(), X509_free);
  const Owned<X509_EXTENSION> names(
      X509V3_EXT_conf_nid(nullptr, nullptr, NID_subject_alt_name, ("IP:" + address).c_str()),
      X509_EXTENSION_free);

  X509* const certificate = owner.get();
  X509_NAME* const subject = X509_get_subject_name(certificate);
  X509_NAME_add_entry_by_txt(subject, "O", MBSTRING_ASC,
                             reinterpret_cast<const unsigned char*>(address.c_str()), -1, -1, 0);
  X509_set_issuer_name(certificate, subject);
  X509_set_version(certificate, X509_VERSION_3);
  X509_gmtime_adj(X509_getm_notBefore(certificate), -kDaySeconds);
  X509_gmtime_adj(X509_getm_notAfter(certificate), kDaySeconds);
  X509_add_ext(certificate, names.get(), -1);
  X509_set_pubkey(certificate, key.get());
  VORN_CHECK(X509_sign(certificate, key.get(), EVP_sha256()) > 0);

  SSL_CTX_use_certificate(tls_, certificate);
  SSL_CTX_use_PrivateKey(tls_, key.get());
  certificate_ = PemOf(certificate);
}

void LoginServer::Serve(int connection) {
  const Owned<SSL> tls(SSL_new(tls_), SSL_free);
  SSL_set_fd(tls.get(), connection);
  if (SSL_accept(tls.get()) != 1) return;
  const std::optional<std::string> body = ReadPost(tls.get());
  fs::GetJwtTicketRequest request;
  if (!body || !request.ParseFromString(Decoded(*body))) return;
  {
    std::lock_guard lock(mutex_);
    requests_.push_back(request);
  }

  const HttpReply reply = handler_();
  const std::string text = fs::StrFormat("HTTP/1.1 %d -\r\nContent-Length: %zu\r\n\r\n%s",
                                         reply.status, reply.body.size(), reply.body);
  SSL_write(tls.get(), text.data(), text.size());
  SSL_shutdown(tls.get());
}

std::vector<fs::GetJwtTicketRequest> LoginServer::requests() const {
  std::lock_guard lock(mutex_);
  return requests_;
}

}  // namespace vorn::test
