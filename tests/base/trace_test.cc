/*
 * Follows trace lines from the logging macros to the place where they end up. A site that is
 * admitted copies its arguments into a buffer; the buffer is written out by a fatal line, by the
 * flusher, on overflow, on Dump or at exit. Some tests go through the process-wide trace set with
 * InitGT, others use a GTraceSingleThread of their own to check layouts, resizing and rotation.
 * The clock is replaced so that time stamps and flush times are exact.
 */
#include "base/trace.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <map>
#include <thread>

#include "base/cpu_q_key.h"
#include "base/fid.h"
#include "base/strings.h"
#include "base/trace/gtrace.h"
#include "support/log_capture.h"
#include "support/scoped_env.h"
#include "support/status_matchers.h"
#include "support/stream_capture.h"
#include "support/temp_dir.h"
#include "support/test_clock.h"

namespace vorn::fs {
namespace {

using test::Captured;
using testing::ElementsAre;
using testing::EndsWith;
using testing::HasSubstr;
using testing::Not;
using testing::StartsWith;

// Is 2024-05-07 12:34:56 UTC. The fraction of 123456 microseconds is printed as 1234, in units of
// 100.
constexpr WallTime kMay7{Seconds(1715085296) + Micros(123456)};
constexpr TraceSite kSite = {"site.cc", 7, Module::Client, TraceLevel::kError};

// What follows the thread's id in each line.
std::vector<std::string> Messages(std::string_view log) {
  std::vector<std::string> messages;
  for (const std::string_view line : Tokenize(log, "\n")) {
    // "Thread: " has 8 characters, so the search for the space starts at the id and the message
    // begins right after it.
    messages.emplace_back(line.substr(line.find(' ', line.find("Thread: ") + 8) + 1));
  }
  return messages;
}

class TraceTest : public testing::Test {
 protected:
  TraceTest() {
    // `zone_` is set before this body runs, and tzset makes the C library take up the new TZ.
    tzset();
    clock_.SetWall(kMay7);
  }

  std::string Log() const { return dir_.Read("log"); }

  const test::ScopedEnv zone_{"TZ", "UTC"};
  // No value here, so that a path from the surrounding environment cannot replace the one a test
  // passes.
  test::ScopedEnv defaultPath_{"VORN_GTRACE_DEFAULT_PATH", std::nullopt};
  const test::TempDir dir_;
  const std::string path_ = dir_.Path("log");
  test::TestClock clock_;
};

TEST_F(TraceTest, LinesWaitForAFatalOne) {
  ASSERT_OK(InitGT(nullptr, path_.c_str()));
  // The first InitGT wins: a later one reports success but does not even create its file.
  ASSERT_OK(InitGT(nullptr, dir_.Path("ignored").c_str()));
  // The macro records its own line, which is the next one.
  const int line = __LINE__ + 1;
  VORN_ERROR(Client, "open of %s failed", "/a");
  EXPECT_EQ(Log(), "");

  // A fatal line writes out the buffered ones before it as well, in order.
  VORN_FATAL(Client, "giving up");
  EXPECT_THAT(Log(), StartsWith(StrFormat("2024-05-07 12:34:56,1234 ERROR Client trace_test.cc:%d "
                                          "Thread: %d open of /a failed\n",
                                          line, gettid())));
  EXPECT_THAT(Log(), EndsWith("giving up\n"));
  EXPECT_FALSE(dir_.Exists("ignored"));
}

TEST_F(TraceTest, TheFlusherWritesOutAndServesLevelRequests) {
  // Static, as the flusher goes on using it after the test; the trace is never deleted either.
  static LevelRequestBlock block;
  auto* trace = new GTrace;
  trace->AttachLevelRequests(&block);
  ASSERT_OK(trace->Initialize({.logFile = path_}));
  ASSERT_OK(InitGT(trace));
  VORN_ERROR(Client, "waiting");
  block.requests[56] = 4;
  // 9 is not a level, so this request must leave Global at its level while the one for Client,
  // slot 56, is served.
  block.requests[0] = 9;
  block.apply = block.changed = 1;

  // The flusher's period is 60 seconds: after 59 nothing may be written.
  clock_.Advance(Seconds(59));
  EXPECT_EQ(Log(), "");
  clock_.Advance(Seconds(1));
  // Advancing the clock only wakes the flusher. It works on its own thread, so the result has to
  // be waited for.
  ASSERT_TRUE(test::Eventually([&] { return Log().ends_with("waiting\n"); }));
  EXPECT_EQ(GetModuleLevel(Module::Client), TraceLevel::kDebug);
  EXPECT_EQ(GetModuleLevel(Module::Global), TraceLevel::kInfo);
  EXPECT_EQ(block.levels[56], 4);

  // The slot behind the last module holds a request for no single module; here it puts Client back
  // to its error level.
  block.requests[kModuleCount] = 5;
  block.apply = block.changed = 1;
  clock_.Advance(Seconds(60));
  // The flusher clears `changed` once it has served the block.
  ASSERT_TRUE(test::Eventually([&] { return block.changed == 0; }));
  EXPECT_EQ(GetModuleLevel(Module::Client), TraceLevel::kError);
}

TEST_F(TraceTest, ExitWritesOutEvenWhatLaterHandlersLog) {
  defaultPath_.Set(path_);
  const auto program = [] {
    // Handlers run in reverse order of registration, so this one runs after any that InitGT
    // registers, and its line must still reach the file.
    std::atexit([] { VORN_ERROR(Client, "last words"); });
    // The path in the environment takes precedence over this argument.
    InitGT(nullptr, "/overridden").IgnoreError();
    VORN_ERROR(Client, "the reason");
    std::exit(1);
  };
  // The program runs in a child process, so the exit does not end the test and the parent reads
  // the file afterwards.
  EXPECT_EXIT(program(), testing::ExitedWithCode(1), "");
  EXPECT_THAT(Messages(Log()), ElementsAre("the reason", "last words"));
}

TEST_F(TraceTest, WithoutAUsableFileLinesGoToStandardError) {
  const std::string text = Captured(stderr, [&] {
    VORN_ERROR(Client, "before");
    // The directory `none` does not exist, so the file cannot be created. The failure itself is
    // reported in two lines.
    EXPECT_EQ(InitGT(nullptr, dir_.Path("none/log").c_str()), EINVAL);
    VORN_ERROR(Client, "after");
  });
  EXPECT_THAT(Tokenize(text, "\n"),
              ElementsAre(EndsWith("before"), HasSubstr("Failed to create log file"),
                          EndsWith("error: Invalid argument(22)"), EndsWith("after")));
}

TEST_F(TraceTest, ASiteThatIsNotAdmittedEvaluatesNothing) {
  const test::LogCapture log;
  int evaluated = 0;
  // The counter shows up in the output, so a single "1" proves that the first, refused call never
  // evaluated its argument.
  const auto site = [&] { VORN_DEBUG(Client, "%d", ++evaluated); };
  const auto request = [](int moduleId, int level) {
    // Neither 0 nor a negative error, so a callback that did not run would be noticed.
    int status = 1;
    GTrace::SetTraceLevel(
        moduleId, level, [](void* out, int result) { *static_cast<int*>(out) = result; }, &status);
    return status;
  };

  // Level 5 and module 117 are both out of range, and a refused request leaves the site switched
  // off.
  EXPECT_EQ(request(56, 5), -EINVAL);
  EXPECT_EQ(request(117, 4), -EINVAL);
  site();
  EXPECT_FALSE(GTraceSingleThread::debugTraceEnabled_);
  EXPECT_EQ(request(56, 4), 0);
  site();
  EXPECT_TRUE(GTraceSingleThread::debugTraceEnabled_);
  EXPECT_THAT(Messages(log.Text()), ElementsAre("1"));

  VORN_TRACE_WITH(WriteTrace, Module{200}, TraceLevel::kError, "dropped");
  // A module number outside the table has no level to compare with, so only a fatal line gets
  // through.
  VORN_TRACE_WITH(WriteTrace, Module{200}, TraceLevel::kFatal, "kept");
  EXPECT_THAT(log.Text(), testing::AllOf(HasSubstr("FATAL Unknown"), Not(HasSubstr("dropped"))));
}

TEST_F(TraceTest, ArgumentsAreCopiedWhenTheLineIsLogged) {
  const test::LogCapture log;
  // Longer than the 63 characters that a string argument keeps here.
  std::string name(100, 'n');
  errno = ENOTTY;
  VORN_ERROR(Client, "%s|%s", name, static_cast<const char*>(nullptr));
  // Without arguments the text is taken as it is: neither %% nor %d is interpreted.
  VORN_ERROR(Client, "100%% plain %d");
  VORN_ERROR(Client, "%d %lld %s %s", -1, -2, "a", "b");
  // A Fid supplies three arguments and a Status two, its text and its number. The final 4 is
  // printed as a number although the format says %s.
  VORN_ERROR(Client, "%u.%u.%u %.*s %s(%d) %.2f %s", Fid{1, 2, 3}, 2, name, Status(EIO), 0.25, 4);
  // Changing the string now must not alter the line already logged, and errno must have survived
  // the logging.
  name.assign(100, 'x');
  EXPECT_EQ(errno, ENOTTY);
  EXPECT_THAT(Messages(log.Text()),
              ElementsAre(std::string(63, 'n') + "|(nil)", "100%% plain %d", "-1 -2 a b",
                          "1.2.3 nn Input/output error(5) 0.25 4"));
}

TEST_F(TraceTest, ALongLineIsSplitUnderOneNumber) {
  const test::LogCapture log;
  // The refused call takes no number, so the admitted one gets 0xfe + 1 = ff, and both its pieces
  // carry it.
  g_callId = 0xfe;
  VORN_TRACE_SPLIT(JniCommon, TraceLevel::kDebug, "%s", "not admitted");
  VORN_TRACE_SPLIT(JniCommon, TraceLevel::kError, "<%s>", std::string(190, 'x'));
  EXPECT_THAT(log.Text(), HasSubstr("INFO JniCommon"));
  // The text has 192 characters. The first piece takes 189 of them, the bracket and 188 x, which
  // with "ff:" makes 192; the last three follow in the second.
  EXPECT_THAT(Messages(log.Text()), ElementsAre("ff:<" + std::string(188, 'x'), "ff:xx>"));

  VORN_TRACE_SPLIT(JniCommon, TraceLevel::kError, "%s", std::string(5000, 'y'));
  // A very long text is cut: 3969 is 21 pieces of 189 characters.
  EXPECT_EQ(std::ranges::count(log.Text(), 'y'), 3969);
}

TEST_F(TraceTest, EachQueueCanHaveAFileOfItsOwn) {
  GTrace* trace = new GTrace;
  ASSERT_OK(trace->Initialize({.logFile = path_}, {.count = 2, .startFlusher = false}));
  ASSERT_OK(InitGT(trace));
  // With two buffers, slot 0 and queue 1 lead to `log-1`. Queue 2 and the slots 5 and 99 all end
  // up in `log-0`.
  for (const DispatchValue value : {DispatchValue{0, 1}, {0, 2}, {5, 1}, {99, 1}}) {
    // The key decides which buffer the line goes to. The lines are fatal, so they reach the files
    // without a flusher.
    CpuQKey = value;
    VORN_FATAL(Client, "%d/%d", value.slot, value.queue);
  }
  EXPECT_THAT(Messages(dir_.Read("log-0")), ElementsAre("0/2", "5/1", "99/1"));
  EXPECT_THAT(Messages(dir_.Read("log-1")), ElementsAre("0/1"));
}

TEST_F(TraceTest, ASmallBufferOverflowsIntoTheFileAndCutsAHugeEntry) {
  GTraceSingleThread buffer;
  ASSERT_OK(buffer.Initialize({.bufferSize = 1, .logFile = path_, .stringSize = 400}));
  // Two strings fit into the entry; the third does not and is printed as (missing).
  buffer.Gtrace(kSite, 0, "%s %s %s", {"a", "b", "c"});
  EXPECT_EQ(Log(), "");
  // There is no room for a second entry, so the first is written out to make space and "d" stays
  // in memory.
  buffer.Gtrace(kSite, 0, "%s", {"d"});
  EXPECT_THAT(Messages(Log()), ElementsAre("a b (missing)"));
}

TEST_F(TraceTest, ModesAndModuleFamiliesHaveTheirOwnLayouts) {
  GTraceSingleThread buffer;
  ASSERT_OK(buffer.Initialize({.logFile = path_}));
  buffer.Gtrace({"s.cc", 1, Module::RPC, TraceLevel::kWarn}, 0x4000'1c36'0a01'0203, "peer", {});
  buffer.Gtrace({"s.cc", 2, Module::RPC, TraceLevel::kWarn}, 1234, "no peer", {});
  // For NFSD the address is in the upper half and the lower half is printed in hexadecimal.
  buffer.Gtrace({"s.cc", 3, Module::NFSD, TraceLevel::kInfo}, 0x0a01'0203'0000'00ff, "nfs", {});
  buffer.SetMode(TraceMode::kImmediateShort);
  // The short layout prints a time only when the second has changed since the last line.
  buffer.Gtrace(kSite, 0, "same second", {});
  // 12:34:56 plus 1504 seconds, or 25 minutes and 4 seconds, is 13:00:00.
  clock_.SetWall(kMay7 + Seconds(1504));
  buffer.Gtrace(kSite, 0, "next hour", {});
  buffer.SetMode(TraceMode::kImmediate);
  // Plain text gets no prefix and is cut to 255 characters.
  buffer.GtraceText(kSite, 0, std::string(300, 't'));
  buffer.SetHeader({.moduleName = "Mine"});
  buffer.Gtrace(kSite, -1, "full", {});
  buffer.FlushOutput();

  const std::string log = Log();
  EXPECT_THAT(
      Tokenize(log, "\n"),
      ElementsAre("2024-05-07 12:34:56,1234 WARN RPC s.cc:1 10.1.2.3:7222 peer",
                  "2024-05-07 12:34:56,1234 WARN RPC s.cc:2 no peer",
                  "2024-05-07 12:34:56,1234 INFO NFSD s.cc:3 10.1.2.3:0xff nfs",
                  "site.cc:7 same second", "13:00:00 site.cc:7 next hour", std::string(255, 't'),
                  "2024-05-07 13:00:00,1234 ERROR Mine site.cc:7 Thread: -1 full"));
}

TEST_F(TraceTest, ResizingKeepsEntriesAndPrintShowsTheNewestFirst) {
  GTraceSingleThread buffer;
  ASSERT_OK(buffer.Initialize({.logFile = path_}));
  buffer.SetHeader({.address = 0x0a010203, .port = 1, .pid = 2, .programName = "p"});
  // Too small a size is refused, and the buffer stays as it was.
  EXPECT_EQ(buffer.Resize(512), EINVAL);
  for (const int n : {1, 2, 3}) {
    buffer.Gtrace(kSite, 0, "%d", {n});
    // The last round asks for the size already in use, which succeeds and logs nothing: the dump
    // below shows two size messages, not three.
    EXPECT_OK(buffer.Resize(n == 1 ? 2048 : 4096));
  }

  char text[1024];
  const std::string header =
      "1970-01-01 00:00:00,0000 Program: p on Host: NULL IP: 10.1.2.3, Port: 1, PID: 2\n";
  // The whole output is longer than this, so it is cut to the space given.
  EXPECT_EQ(buffer.Print(text, 100), 100u);
  const size_t length = buffer.Print(text, sizeof(text));
  EXPECT_EQ(length, std::strlen(text));
  EXPECT_THAT(text, StartsWith(header));
  EXPECT_THAT(Messages(text + header.size()), ElementsAre("3", "2", "1"));

  // Printing does not use the entries up. Dump writes them to the file oldest first, the other way
  // round from Print.
  buffer.Dump(true);
  const std::string log = Log();
  EXPECT_THAT(Tokenize(log, "\n"), ElementsAre(HasSubstr("is 2048 bytes"), HasSubstr("is 4096"),
                                               EndsWith(" 1"), EndsWith(" 2"), EndsWith(" 3")));
}

TEST_F(TraceTest, ACallersStreamIsNeverBufferedRotatedOrClosed) {
  // Both files are over the budget of 1 MiB, so a rotation would be due if the buffer used its own
  // file.
  dir_.Write("log", std::string(2 << 20, 'x'));
  FILE* stream = std::fopen(dir_.Write("own", std::string(2 << 20, 'x')).c_str(), "a");
  // Unbuffered, so the line can be read back without a flush. It would not be there yet if SetFile
  // gave the stream a buffer.
  std::setvbuf(stream, nullptr, _IONBF, 0);
  {
    GTraceSingleThread buffer;
    ASSERT_OK(
        buffer.Initialize({.mode = TraceMode::kImmediate, .logFile = path_, .logBudgetMiB = 1}));
    buffer.SetFile(stream, false);
    buffer.Gtrace(kSite, 0, "at once", {});
    EXPECT_TRUE(dir_.Read("own").ends_with("at once\n"));
  }
  EXPECT_FALSE(dir_.Exists("log.1"));
  // Succeeds only if the destructor of `buffer` has left the stream open.
  EXPECT_EQ(std::fclose(stream), 0);
}

TEST_F(TraceTest, AFileThatCannotBeMovedAwayGoesOnGrowing) {
  // Exactly the size at which rotation is due. Tokenize skips empty lines, so these newlines do
  // not appear in the messages.
  dir_.Write("log", std::string(1 << 20, '\n'));
  // Each name becomes a directory with a file in it, onto which a log cannot be renamed.
  for (const char* blocker : {"log.1/x", "log.2/x", "log.3/x", "log.4/x"}) dir_.Write(blocker, "");
  GTraceSingleThread buffer;
  ASSERT_OK(buffer.Initialize({.logFile = path_, .logBudgetMiB = 1}));
  buffer.SetHeader({});
  buffer.Gtrace(kSite, 0, "kept", {});
  EXPECT_THAT(Captured(stderr, [&] { buffer.Dump(true); }), HasSubstr("Failed to rotate logfile"));
  EXPECT_THAT(Messages(Log()), ElementsAre("kept"));
}

// Gives every line a stamp of its own, so that the size checks come at known lines.
class TickingTime : public TimeSource {
 public:
  MonoTime Now() override { return {}; }
  // The increment is atomic, so no two threads get the same stamp. 100 microseconds is the
  // smallest step that a line shows.
  WallTime Wall() override { return kMay7 + Micros(100 * ticks_++); }
  bool SkipSleep(Duration) override { return false; }

 private:
  std::atomic<int64_t> ticks_ = 0;
};

TEST(TraceRotationTest, EightThreadsLoseAndTearNothing) {
  constexpr int kLines = 8000;  // With eight threads, six rotations.
  // Static because the clock keeps the pointer after the test.
  static TickingTime time;
  Clock::SetSource(&time);
  const test::TempDir dir;
  const std::string padding(50, 'p');

  GTraceSingleThread buffer;
  ASSERT_OK(buffer.Initialize({.bufferSize = 65536, .logFile = dir.Path("l"), .logBudgetMiB = 5}));
  buffer.SetHeader({.programName = "fileclient"});
  std::vector<std::jthread> threads;
  for (int id = 0; id < 8; ++id) {
    threads.emplace_back([&, id] {
      for (int n = 0; n < kLines; ++n) buffer.Gtrace(kSite, id, "%d %s", {n, padding});
    });
  }
  // Joins the threads, so that Dump writes out the remaining entries after the last of them was
  // added.
  threads.clear();
  buffer.Dump(true);

  // The current file and the four older ones; what was rotated out beyond these is deleted.
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.path()), {}), 5);
  std::map<int, int> next;
  // Oldest first, so that each thread's numbers should rise without a gap across the files.
  for (const char* name : {"l.4", "l.3", "l.2", "l.1", "l"}) {
    EXPECT_EQ(std::filesystem::status(dir.Path(name)).permissions(), std::filesystem::perms(0600));
    const std::string log = dir.Read(name);
    const auto [header, lines] = SplitOnce(log, '\n').value();
    EXPECT_THAT(header, HasSubstr(" Program: fileclient on Host: NULL"));
    for (const std::string_view line : Tokenize(lines, "\n")) {
      const std::vector<std::string_view> words = Split(line, ' ');
      // Date, time, level, module, site, "Thread:", id, number and padding make 9 words. A torn
      // line would have another count or a damaged padding.
      ASSERT_TRUE(words.size() == 9 && words[8] == padding) << line;
      const int n = Atoi(words[7]);
      // The first number seen for a thread is the starting point, as its earlier lines may be in a
      // deleted file. From there each line must be exactly one higher.
      ASSERT_EQ(next.try_emplace(Atoi(words[6]), n).first->second++, n) << line;
    }
  }
  // Each thread's last line must have been number 7999.
  EXPECT_THAT(next, testing::Each(testing::Pair(testing::_, kLines)));
}

}  // namespace
}  // namespace vorn::fs
