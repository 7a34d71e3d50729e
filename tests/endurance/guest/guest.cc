// A host program that uses libVornClient.so the way a guest's callers do, for the endurance tests.
// The cluster is the one that VORN_HOME names. Each mode exits 0 when the library behaved.
//
//   endurance-guest exit-in-flight  Writes, says "ready", waits for a line and exits with the
//   writes
//                                   still unanswered.
//   endurance-guest fork N          Forks N children that each connect, write and read a file.
//   endurance-guest fork-after-connect
//                                   Connects and forks a child, whose calls must each fail at
//                                   once, and which must exit at once; then goes on itself.
//   endurance-guest host-crypto     Uses OpenSSL and full protobuf itself around the library.
//   endurance-guest host-state      Checks that loading the library started no thread, and that
//                                   using it leaves the host's signal handlers and mask, random
//                                   seeds and stream buffering as they were.
//   endurance-guest rounds N        N rounds of connect, open, write, close and disconnect, and
//                                   prints its threads, descriptors and heap in use.

#include <fcntl.h>
#include <google/protobuf/descriptor.pb.h>
#include <google/protobuf/text_format.h>
#include <malloc.h>
#include <openssl/evp.h>
#include <openssl/rand.h>
#include <openssl/ssl.h>
#include <pthread.h>
#include <signal.h>
#include <stdio_ext.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <map>
#include <string>
#include <vector>

#include "vorn/hdfs.h"

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
// Of the sanitizers' runtime, which replaces malloc.
extern "C" size_t __sanitizer_get_current_allocated_bytes();
#endif

namespace {

bool Say(const char* what) {
  std::fprintf(stderr, "endurance-guest: %s (errno %d)\n", what, errno);
  return false;
}

std::string Contents(int n) {
  std::string contents;
  while (contents.size() < 100000)
    contents += "file " + std::to_string(n) + " line " + std::to_string(contents.size()) + "\n";
  return contents;
}

bool WriteAndReadBack(hdfsFS fs, const std::string& path, const std::string& contents) {
  hdfsFile out = hdfsOpenFile(fs, path.c_str(), O_WRONLY, 0, 0, 0);
  if (out == nullptr) return Say("open for writing");
  const auto size = static_cast<tSize>(contents.size());
  if (hdfsWrite(fs, out, contents.data(), size) != size) return Say("write");
  if (hdfsCloseFile(fs, out) != 0) return Say("close after writing");
  hdfsFile in = hdfsOpenFile(fs, path.c_str(), O_RDONLY, 0, 0, 0);
  if (in == nullptr) return Say("open for reading");
  std::string back(contents.size(), '\0');
  if (hdfsPread(fs, in, 0, back.data(), size) != size || back != contents) return Say("read");
  if (hdfsCloseFile(fs, in) != 0) return Say("close after reading");
  return true;
}

int ExitInFlight() {
  hdfsFS fs = hdfsConnect("default", 0);
  if (fs == nullptr) return Say("connect"), 1;
  hdfsFile out = hdfsOpenFile(fs, "/guest/in-flight", O_WRONLY, 0, 0, 0);
  if (out == nullptr) return Say("open"), 1;
  const std::string piece(65536, 'w');
  for (int n = 0; n < 64; ++n) {
    if (hdfsWrite(fs, out, piece.data(), static_cast<tSize>(piece.size())) < 0) {
      return Say("write"), 1;
    }
  }
  std::cout << "ready" << std::endl;
  std::string line;
  std::getline(std::cin, line);  // The cluster is gone when this comes.
  std::exit(0);
}

int Fork(int children) {
  std::vector<pid_t> pids;
  for (int n = 0; n < children; ++n) {
    const pid_t pid = fork();
    if (pid < 0) return Say("fork"), 1;
    if (pid == 0) {
      hdfsFS fs = hdfsConnect("default", 0);
      const bool right = fs != nullptr &&
                         WriteAndReadBack(fs, "/guest/child" + std::to_string(n), Contents(n)) &&
                         hdfsDisconnect(fs) == 0;
      _exit(right ? 0 : 1);
    }
    pids.push_back(pid);
  }
  int failed = 0;
  for (const pid_t pid : pids) {
    int status = 0;
    if (waitpid(pid, &status, 0) != pid || !WIFEXITED(status) || WEXITSTATUS(status) != 0) {
      ++failed;
    }
  }
  return failed == 0 ? 0 : 1;
}

// Whether `call` fails at once, as every call does in a child forked after the connect.
template <typename Call>
bool RefusedAtOnce(const char* what, Call call) {
  errno = 0;
  const auto start = std::chrono::steady_clock::now();
  const bool failed = call();
  if (!failed || errno != ENOTRECOVERABLE) return Say(what);
  if (std::chrono::steady_clock::now() - start > std::chrono::seconds(1)) return Say(what);
  return true;
}

int RefusedInChild(hdfsFS fs) {
  const bool refused =
      RefusedAtOnce("exists in the child", [&] { return hdfsExists(fs, "/guest/parent") < 0; }) &&
      RefusedAtOnce(
          "open in the child",
          [&] { return hdfsOpenFile(fs, "/guest/child", O_WRONLY, 0, 0, 0) == nullptr; }) &&
      RefusedAtOnce("connect in the child", [] { return hdfsConnect("default", 0) == nullptr; }) &&
      RefusedAtOnce("disconnect in the child", [&] { return hdfsDisconnect(fs) < 0; });
  return refused ? 0 : 1;
}

int ForkAfterConnect() {
  hdfsFS fs = hdfsConnect("default", 0);
  if (fs == nullptr) return Say("connect"), 1;
  if (!WriteAndReadBack(fs, "/guest/parent", Contents(0))) return 1;

  const auto forked = std::chrono::steady_clock::now();
  const pid_t pid = fork();
  if (pid < 0) return Say("fork"), 1;
  if (pid == 0) std::exit(RefusedInChild(fs));
  int status = 0;
  if (waitpid(pid, &status, 0) != pid || !WIFEXITED(status) || WEXITSTATUS(status) != 0) {
    return Say("the child"), 1;
  }
  if (std::chrono::steady_clock::now() - forked > std::chrono::seconds(3)) {
    return Say("the child took its time"), 1;
  }

  if (!WriteAndReadBack(fs, "/guest/parent", Contents(1))) return 1;
  return hdfsDisconnect(fs) == 0 ? 0 : (Say("disconnect"), 1);
}

// The host's own uses, which must work the same before and after the library's.
bool HostWorks() {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  if (EVP_Digest("abc", 3, digest, &length, EVP_sha256(), nullptr) != 1 || length != 32 ||
      digest[0] != 0xba || digest[31] != 0xad) {
    return Say("the host's digest");
  }
  unsigned char random[16];
  if (RAND_bytes(random, sizeof random) != 1) return Say("the host's random bytes");
  SSL_CTX* context = SSL_CTX_new(TLS_client_method());
  if (context == nullptr) return Say("the host's TLS context");
  SSL_CTX_free(context);

  google::protobuf::FileDescriptorProto file;
  file.set_name("host.proto");
  file.add_message_type()->set_name("HostMessage");
  std::string text;
  google::protobuf::FileDescriptorProto back;
  if (!google::protobuf::TextFormat::PrintToString(file, &text) ||
      !google::protobuf::TextFormat::ParseFromString(text, &back) ||
      back.message_type(0).name() != "HostMessage") {
    return Say("the host's protobuf");
  }
  return true;
}

int HostCrypto() {
  if (!HostWorks()) return 1;
  hdfsFS fs = hdfsConnect("default", 0);
  if (fs == nullptr) return Say("connect"), 1;
  if (!HostWorks() || !WriteAndReadBack(fs, "/guest/host", Contents(0)) || !HostWorks()) return 1;
  if (hdfsDisconnect(fs) != 0) return Say("disconnect"), 1;
  return HostWorks() ? 0 : 1;
}

// What a host sets up for itself and the library must leave alone.
struct HostState {
  std::vector<std::string> handlers;  // Of each signal: handler, flags and mask.
  std::string mask;
  std::vector<long> randoms;  // The next numbers of rand() and lrand48().
  std::vector<size_t> buffering;

  bool operator==(const HostState&) const = default;

  // Reading the next random numbers moves the sequences on, so each reading seeds them again.
  static HostState Now() {
    HostState state;
    for (int signal = 1; signal < NSIG; ++signal) {
      struct sigaction action = {};
      sigaction(signal, nullptr, &action);
      state.handlers.push_back(std::to_string(reinterpret_cast<uintptr_t>(action.sa_handler)) +
                               " " + std::to_string(action.sa_flags) + " " + Bytes(action.sa_mask));
    }
    sigset_t mask;
    sigemptyset(&mask);
    pthread_sigmask(SIG_BLOCK, nullptr, &mask);
    state.mask = Bytes(mask);
    for (int n = 0; n < 4; ++n) state.randoms.push_back(std::rand());
    for (int n = 0; n < 4; ++n) state.randoms.push_back(lrand48());
    for (FILE* stream : {stdout, stderr}) {
      state.buffering.push_back(__fbufsize(stream));
      state.buffering.push_back(static_cast<size_t>(__flbf(stream)));
    }
    Seed();
    return state;
  }

  static void Seed() {
    std::srand(4711);
    srand48(4711);
  }

  // A handler and a mask of the host's own, seeds and buffering that no default gives.
  static void SetUp() {
    static char buffer[1234];
    setvbuf(stdout, buffer, _IOFBF, sizeof buffer);
    Seed();
    struct sigaction action = {};
    action.sa_handler = [](int) {};
    action.sa_flags = SA_RESTART;
    for (const int signal : {SIGPIPE, SIGUSR1, SIGTERM, SIGHUP})
      sigaction(signal, &action, nullptr);
    sigset_t mask;
    sigemptyset(&mask);
    sigaddset(&mask, SIGUSR2);
    pthread_sigmask(SIG_BLOCK, &mask, nullptr);
  }

  static std::string Bytes(const sigset_t& set) {
    std::string members;
    for (int signal = 1; signal < NSIG; ++signal) members += sigismember(&set, signal) ? '1' : '0';
    return members;
  }
};

long Entries(const char* folder);

int KeepsHostState() {
  if (Entries("/proc/self/task") != 1) return Say("loading the library started a thread"), 1;
  HostState::SetUp();
  const HostState before = HostState::Now();
  hdfsFS fs = hdfsConnect("default", 0);
  if (fs == nullptr) return Say("connect"), 1;
  if (!WriteAndReadBack(fs, "/guest/state", Contents(0))) return 1;
  if (!(HostState::Now() == before)) return Say("the host's state changed while connected"), 1;
  if (hdfsDisconnect(fs) != 0) return Say("disconnect"), 1;
  if (!(HostState::Now() == before)) return Say("the host's state changed"), 1;
  return 0;
}

// The heap in use, which unlike the resident size is not blurred by a sanitizer's own memory.
long HeapKiB() {
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
  return static_cast<long>(__sanitizer_get_current_allocated_bytes() / 1024);
#else
  const struct mallinfo2 info = mallinfo2();
  return static_cast<long>((info.uordblks + info.hblkhd) / 1024);
#endif
}

long Entries(const char* folder) {
  long count = 0;
  for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator(folder)) ++count;
  return count;
}

// The names of the process's threads, with how many have each, for finding what stays behind.
void ListThreads() {
  std::map<std::string, int> names;
  for (const auto& task : std::filesystem::directory_iterator("/proc/self/task")) {
    std::ifstream comm(task.path() / "comm");
    std::string name;
    std::getline(comm, name);
    ++names[name];
  }
  for (const auto& [name, count] : names) std::fprintf(stderr, "%d %s\n", count, name.c_str());
}

int Rounds(int rounds) {
  const std::string contents = Contents(0).substr(0, 4096);
  for (int n = 1; n <= rounds; ++n) {
    hdfsFS fs = hdfsConnect("default", 0);
    if (fs == nullptr) return Say("connect"), 1;
    hdfsFile file = hdfsOpenFile(fs, "/guest/round", O_WRONLY, 0, 0, 0);
    if (file == nullptr) return Say("open"), 1;
    if (hdfsWrite(fs, file, contents.data(), static_cast<tSize>(contents.size())) < 0) {
      return Say("write"), 1;
    }
    if (hdfsCloseFile(fs, file) != 0) return Say("close"), 1;
    if (hdfsDisconnect(fs) != 0) return Say("disconnect"), 1;
    if (n == 1 || n == 10 || n == rounds) {
      std::printf("round %d: %ld threads, %ld descriptors, %ld KiB\n", n,
                  Entries("/proc/self/task"), Entries("/proc/self/fd"), HeapKiB());
      std::fflush(stdout);
    }
  }
  ListThreads();
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  const std::string mode = argc > 1 ? argv[1] : "";
  const int count = argc > 2 ? std::atoi(argv[2]) : 0;
  if (mode == "exit-in-flight") return ExitInFlight();
  if (mode == "fork") return Fork(count);
  if (mode == "fork-after-connect") return ForkAfterConnect();
  if (mode == "host-crypto") return HostCrypto();
  if (mode == "host-state") return KeepsHostState();
  if (mode == "rounds") return Rounds(count);
  std::fprintf(
      stderr,
      "usage: endurance-guest exit-in-flight|fork N|fork-after-connect|host-crypto|host-state|"
      "rounds N\n");
  return 2;
}
