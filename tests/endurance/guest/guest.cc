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
//   endurance-guest table-rounds N  The same with rounds of a table's connection and client: a put,
//                                   a scan and the close of each, on the table /apps/guest.
//   endurance-guest stream-rounds N The same with rounds of a producer that sends a record to
//                                   /apps/s1:t and a consumer that polls it back.
//   endurance-guest tables-exit-in-flight
//                                   Buffers puts to /apps/guest and records for /apps/s1:t, says
//                                   "ready", waits for a line and exits with neither written.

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
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iostream>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "vorn/hdfs.h"
#include "vorn/streams.h"
#include "vorn/table.h"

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
std::map<std::string, int> ThreadNames();

void ListThreads(int round) {
  std::string names;
  for (const auto& [name, count] : ThreadNames()) names += " " + std::to_string(count) + " " + name;
  std::fprintf(stderr, "threads after round %d:%s\n", round, names.c_str());
}

struct Usage {
  long threads;
  long descriptors;
  long kib;
};

std::map<std::string, int> ThreadNames() {
  std::map<std::string, int> names;
  for (const auto& task : std::filesystem::directory_iterator("/proc/self/task")) {
    std::ifstream comm(task.path() / "comm");
    std::string name;
    std::getline(comm, name);
    ++names[name];
  }
  return names;
}

// The usage once the process is quiet. A destroyed consumer is freed on one of the library's
// threads after its destroy has returned, and its fetchers end first: the usage is read once no
// fetcher is left and the threads and descriptors have stayed the same for a tenth of a second, or
// after ten seconds.
Usage Settled() {
  constexpr int kSteadyReadings = 5;
  const auto threads_and_descriptors = [] {
    const std::map<std::string, int> names = ThreadNames();
    return std::make_pair(names.contains("Fetcher") ? -1 : Entries("/proc/self/task"),
                          Entries("/proc/self/fd"));
  };
  auto last = threads_and_descriptors();
  for (int tries = 0, steady = 0; tries < 500 && steady < kSteadyReadings; ++tries) {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    const auto next = threads_and_descriptors();
    steady = next == last && next.first >= 0 ? steady + 1 : 0;
    last = next;
  }
  return Usage{Entries("/proc/self/task"), Entries("/proc/self/fd"), HeapKiB()};
}

// Runs `round` `rounds` times and prints the threads, descriptors and heap in use after the first,
// the tenth and the last.
int Rounds(int rounds, const std::function<bool()>& round) {
  for (int n = 1; n <= rounds; ++n) {
    if (!round()) return 1;
    if (n == 1 || n == 10 || n == rounds) {
      const Usage usage = Settled();
      ListThreads(n);
      std::printf("round %d: %ld threads, %ld descriptors, %ld KiB\n", n, usage.threads,
                  usage.descriptors, usage.kib);
      std::fflush(stdout);
    }
  }
  return 0;
}

bool FileRound() {
  static const std::string contents = Contents(0).substr(0, 4096);
  hdfsFS fs = hdfsConnect("default", 0);
  if (fs == nullptr) return Say("connect");
  hdfsFile file = hdfsOpenFile(fs, "/guest/round", O_WRONLY, 0, 0, 0);
  if (file == nullptr) return Say("open");
  if (hdfsWrite(fs, file, contents.data(), static_cast<tSize>(contents.size())) < 0) {
    return Say("write");
  }
  if (hdfsCloseFile(fs, file) != 0) return Say("close");
  return hdfsDisconnect(fs) == 0 || Say("disconnect");
}

// One call-back's status (and a count that it reports), waited for with a bound.
class Outcome {
 public:
  void Set(int32_t status, int64_t count = 0) {
    const std::lock_guard lock(mutex_);
    status_ = status;
    count_ = count;
    changed_.notify_all();
  }

  // The status, or nothing when none came within a minute. Clears it for the next call-back.
  std::optional<int32_t> Wait(int64_t* count = nullptr) {
    std::unique_lock lock(mutex_);
    if (!changed_.wait_for(lock, std::chrono::seconds(60), [&] { return status_.has_value(); })) {
      return std::nullopt;
    }
    if (count != nullptr) *count = count_;
    return std::exchange(status_, std::nullopt);
  }

  bool WaitForZero(const char* what) { return Wait() == 0 || Say(what); }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  std::optional<int32_t> status_;
  int64_t count_ = 0;
};

constexpr char kTable[] = "/apps/guest";
constexpr byte_t kFamily[] = "cf";
constexpr char kTopic[] = "/apps/s1:t";
constexpr char kRowKey[] = "row";
constexpr char kValue[] = "a value of the guest";

void OnClientDone(int32_t status, hb_client_t, void* outcome) {
  static_cast<Outcome*>(outcome)->Set(status);
}

void OnMutation(int32_t status, hb_client_t, hb_mutation_t, hb_result_t result, void* outcome) {
  if (result != nullptr) hb_result_destroy(result);
  static_cast<Outcome*>(outcome)->Set(status);
}

void OnBatch(int32_t status, hb_scanner_t, hb_result_t* results, size_t count, void* outcome) {
  for (size_t n = 0; n < count; ++n) hb_result_destroy(results[n]);
  static_cast<Outcome*>(outcome)->Set(status, static_cast<int64_t>(count));
}

void OnScannerClosed(int32_t status, hb_scanner_t, void* outcome) {
  static_cast<Outcome*>(outcome)->Set(status);
}

// A put of one cell of the row `key`, which must outlive its call-back.
hb_put_t Put(const std::string& key, bool bufferable) {
  hb_put_t put = nullptr;
  if (hb_put_create(reinterpret_cast<const byte_t*>(key.data()), key.size(), &put) != 0 ||
      hb_mutation_set_table(put, kTable, std::strlen(kTable)) != 0 ||
      hb_put_add_column(put, kFamily, 2, reinterpret_cast<const byte_t*>("q"), 1,
                        reinterpret_cast<const byte_t*>(kValue), sizeof kValue) != 0 ||
      hb_mutation_set_bufferable(put, bufferable) != 0) {
    Say("put");
    return nullptr;
  }
  return put;
}

// The rows of the table; -1 when the scan failed.
int64_t ScannedRows(hb_client_t client) {
  hb_scanner_t scanner = nullptr;
  if (hb_scanner_create(client, &scanner) != 0 ||
      hb_scanner_set_table(scanner, kTable, std::strlen(kTable)) != 0) {
    return Say("scanner"), -1;
  }
  Outcome batch;
  int64_t rows = 0;
  for (int64_t count = 1; count > 0; rows += count) {
    if (hb_scanner_next(scanner, OnBatch, &batch) != 0 || batch.Wait(&count) != 0) {
      return Say("scan"), -1;
    }
  }
  Outcome closed;
  if (hb_scanner_destroy(scanner, OnScannerClosed, &closed) != 0) return Say("scanner close"), -1;
  return closed.WaitForZero("scanner close") ? rows : -1;
}

bool TableRound() {
  static const std::string key = kRowKey;
  hb_connection_t connection = nullptr;
  hb_client_t client = nullptr;
  if (hb_connection_create(nullptr, nullptr, &connection) != 0) return Say("table connect");
  if (hb_client_create(connection, &client) != 0) return Say("client");
  hb_put_t put = Put(key, false);
  Outcome done;
  if (put == nullptr || hb_mutation_send(client, put, OnMutation, &done) != 0 ||
      !done.WaitForZero("put send") || hb_mutation_destroy(put) != 0) {
    return Say("put");
  }
  if (ScannedRows(client) != 1) return Say("the scan did not find the row");
  if (hb_client_destroy(client, OnClientDone, &done) != 0 || !done.WaitForZero("client destroy")) {
    return false;
  }
  return hb_connection_destroy(connection) == 0 || Say("table disconnect");
}

void OnDelivered(int32_t err, streams_producer_record_t, int32_t, int64_t offset, void* outcome) {
  static_cast<Outcome*>(outcome)->Set(err, offset);
}

streams_producer_record_t Record(streams_topic_partition_t partition) {
  streams_producer_record_t record = nullptr;
  if (streams_producer_record_create(partition, nullptr, 0, kValue, sizeof kValue, &record) != 0) {
    Say("record");
  }
  return record;
}

// The offset at which a record sent to the partition was stored; -1 when it was not.
int64_t Produced(streams_topic_partition_t partition) {
  streams_producer_t producer = nullptr;
  if (streams_producer_create(nullptr, &producer) != 0) return Say("producer"), -1;
  streams_producer_record_t record = Record(partition);
  Outcome delivered;
  int64_t offset = -1;
  if (record == nullptr || streams_producer_send(producer, record, OnDelivered, &delivered) != 0 ||
      streams_producer_flush(producer) != 0 || delivered.Wait(&offset) != 0) {
    return Say("send"), -1;
  }
  if (streams_producer_record_destroy(record) != 0 || streams_producer_destroy(producer) != 0) {
    return Say("producer destroy"), -1;
  }
  return offset;
}

// Whether a poll of the partition from `offset` hands out the record sent.
bool PolledBack(streams_consumer_t consumer, streams_topic_partition_t partition, int64_t offset) {
  if (streams_consumer_assign_partitions(consumer, &partition, 1) != 0 ||
      streams_consumer_seek(consumer, partition, offset) != 0) {
    return Say("assign");
  }
  const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (std::chrono::steady_clock::now() < end) {
    streams_consumer_record_t* records = nullptr;
    int32_t count = 0;
    if (streams_consumer_poll(consumer, 1000, &records, &count) != 0) return Say("poll");
    bool found = false;
    for (int32_t n = 0; n < count; ++n) {
      int32_t messages = 0;
      int64_t at = -1;
      const void* value = nullptr;
      uint32_t size = 0;
      found = streams_consumer_record_get_message_count(records[n], &messages) == 0 &&
              messages == 1 && streams_msg_get_offset(records[n], 0, &at) == 0 && at == offset &&
              streams_msg_get_value(records[n], 0, &value, &size) == 0 && size == sizeof kValue &&
              std::memcmp(value, kValue, size) == 0;
      streams_consumer_record_destroy(records[n]);
    }
    std::free(records);
    if (found) return true;
  }
  return Say("the poll did not hand out the record");
}

bool StreamRound() {
  streams_topic_partition_t partition = nullptr;
  if (streams_topic_partition_create(kTopic, 0, &partition) != 0) return Say("partition");
  const int64_t offset = Produced(partition);
  if (offset < 0) return false;
  streams_consumer_t consumer = nullptr;
  if (streams_consumer_create(nullptr, &consumer) != 0) return Say("consumer");
  if (!PolledBack(consumer, partition, offset)) return false;
  if (streams_consumer_destroy(consumer) != 0) return Say("consumer destroy");
  return streams_topic_partition_destroy(partition) == 0 || Say("partition destroy");
}

// Puts that wait in the client's buffers and records that wait in the producer's, none of which
// may hold up the exit once the cluster is gone.
int TablesExitInFlight() {
  hb_connection_t connection = nullptr;
  hb_client_t client = nullptr;
  if (hb_connection_create(nullptr, nullptr, &connection) != 0) return Say("table connect"), 1;
  if (hb_client_create(connection, &client) != 0) return Say("client"), 1;
  // The puts' keys and outcome stay the caller's until their call-backs, which never come: the
  // library's threads may still read them while the process exits, so they are never destroyed.
  static auto& keys = *new std::vector<std::string>;
  static auto& ignored = *new Outcome;
  for (int n = 0; n < 100; ++n) keys.push_back("buffered" + std::to_string(n));
  for (const std::string& key : keys) {
    hb_put_t put = Put(key, true);
    if (put == nullptr || hb_mutation_send(client, put, OnMutation, &ignored) != 0) {
      return Say("put"), 1;
    }
  }

  streams_topic_partition_t partition = nullptr;
  streams_config_t config = nullptr;
  streams_producer_t producer = nullptr;
  if (streams_topic_partition_create(kTopic, 0, &partition) != 0 ||
      streams_config_create(&config) != 0 ||
      streams_config_set(config, "streams.buffer.max.time.ms", "3600000") != 0 ||
      streams_producer_create(config, &producer) != 0) {
    return Say("producer"), 1;
  }
  for (int n = 0; n < 100; ++n) {
    streams_producer_record_t record = Record(partition);
    if (record == nullptr || streams_producer_send(producer, record, OnDelivered, &ignored) != 0) {
      return Say("send"), 1;
    }
  }
  std::cout << "ready" << std::endl;
  std::string line;
  std::getline(std::cin, line);  // The cluster is gone when this comes.
  std::exit(0);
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
  if (mode == "rounds") return Rounds(count, FileRound);
  if (mode == "table-rounds") return Rounds(count, TableRound);
  if (mode == "stream-rounds") return Rounds(count, StreamRound);
  if (mode == "tables-exit-in-flight") return TablesExitInFlight();
  std::fprintf(
      stderr,
      "usage: endurance-guest exit-in-flight|fork N|fork-after-connect|host-crypto|host-state|"
      "rounds N|table-rounds N|stream-rounds N|tables-exit-in-flight\n");
  return 2;
}
