#include <deque>

#include "base/page_pool.h"
#include "dispatch/task_executor.h"
#include "file/open/open_file_fixture.h"
#include "proto/fileserver.pb.h"
#include "support/async_result.h"
#include "support/eventually.h"
#include "vorn/async/open_file.h"

namespace vorn::test {
namespace {

using namespace fs;
using standin::Fault;
using standin::FileCall;
using testing::ElementsAre;
using testing::UnorderedElementsAre;

// A readvll or preadvll under way.
class PageRead {
 public:
  template <typename Entry>
  PageRead(Entry entry, InodePlus* file, uint64_t offset, int length)
      : file_(file), iovs_(length / kPageSize + 2), pages_(iovs_.size()) {
    entry(file, offset, length, {iovs_.data(), pages_.data(), &count_}, nullptr,
          AsyncResult::Callback, &done);
  }

  IovSpan iovs() const { return {iovs_.data(), static_cast<size_t>(count_)}; }

  std::string Text() const {
    const int result = done.Wait();
    EXPECT_EQ(static_cast<size_t>(result), IovLength(iovs()));
    return IovsToString(iovs());
  }

  void Drop(bool destroy = false) { dropPages(file_, pages_.data(), count_, destroy); }

  AsyncResult done;

 private:
  InodePlus* file_;
  std::vector<iovec> iovs_;
  std::vector<Page*> pages_;
  int count_ = -1;
};

int64_t PagesInUse() { return GetPagePoolCounts().allocated - GetPagePoolCounts().available; }

CredentialsMsg CredsOf(uint32_t uid) {
  CredentialsMsg creds;
  creds.set_uid(uid);
  creds.add_gids(uid);
  return creds;
}

class AsyncOpenFileTest : public OpenFileFixture {};
VORN_IN_BOTH_FORMS(AsyncOpenFileTest);

TEST_P(AsyncOpenFileTest, PreadvllCutsItsVectorsAtPagesAndAtTheEnd) {
  OpenNew(10000);
  PageRead across(async::preadvll, file_.get(), 8190, 10);
  EXPECT_EQ(across.Text(), contents_.substr(8190, 10));
  ASSERT_EQ(across.iovs().size(), 2u);
  EXPECT_EQ(across.iovs()[0].iov_len, 2u);

  PageRead tail(async::preadvll, file_.get(), 9000, 20000);
  EXPECT_EQ(tail.Text(), contents_.substr(9000));
  EXPECT_EQ(PageRead(async::preadvll, file_.get(), 10000, 5).Text(), "");

  across.Drop(/*destroy=*/true);
  tail.Drop(/*destroy=*/true);
  EXPECT_EQ(PagesInUse(), 0);
}

TEST_P(AsyncOpenFileTest, TwoReadersOfAPageShareItsFill) {
  OpenNew(10000);
  const auto held = faults().Hold(ReadCall());
  PageRead first(async::readvll, file_.get(), 0, 100);
  ASSERT_TRUE(held->Await());
  PageRead second(async::readvll, file_.get(), 50, 100);
  held->Release();

  EXPECT_EQ(first.Text(), contents_.substr(0, 100));
  EXPECT_EQ(second.Text(), contents_.substr(50, 100));
  EXPECT_EQ(Ranges().size(), 1u);

  // Lent pages outlive the close.
  ASSERT_OK(file_->closeFile(true));
  EXPECT_EQ(first.Text(), contents_.substr(0, 100));
  first.Drop();
  second.Drop();
  EXPECT_EQ(PagesInUse(), 0);
}

TEST_P(AsyncOpenFileTest, AFillWaitsForPagesThatOthersHoldButNotForItsOwn) {
  OpenNew(3 * kMiB);
  PageRead all(async::readvll, file_.get(), 100, 512 * kKiB);
  EXPECT_TRUE(all.Text() == contents_.substr(100, 512 * kKiB));

  log().Clear();
  PageRead larger_than_the_cache(async::readvll, file_.get(), kMiB, kMiB);
  EXPECT_OK(Pread(1, 0));
  EXPECT_THAT(Ranges(), ElementsAre(ReadRange{0, 1}));

  all.Drop();
  EXPECT_TRUE(larger_than_the_cache.Text() == contents_.substr(kMiB, kMiB));
  larger_than_the_cache.Drop();
  EXPECT_EQ(PagesInUse(), 65);
}

TEST_P(AsyncOpenFileTest, EachReadReportsErrorsInItsOwnWay) {
  OpenNew(20000);
  ASSERT_OK(Read(1));
  faults().Add(ReadCall(), Fault().Answer(EACCES), standin::kAlways);
  for (const int error : {EACCES, EBADF}) {
    PageRead lent(async::readvll, file_.get(), 0, 20000);
    EXPECT_EQ(lent.done.Wait(), error);
    EXPECT_EQ(lent.iovs().size(), 0u);
    EXPECT_EQ(PageRead(async::preadvll, file_.get(), 0, 10).done.Wait(), -error);

    unsigned char byte;
    AsyncResult done;
    const auto take_errno = [](void* arg, int count) {
      AsyncResult::Callback(arg, count == -1 ? errno : 0);
    };
    async::pread(file_.get(), &byte, 0, 1, nullptr, take_errno, &done);
    EXPECT_EQ(done.Wait(), error);
    ASSERT_OK(file_->closeFile(true));
  }
  EXPECT_EQ(PagesInUse(), 0);
}

TEST_P(AsyncOpenFileTest, AFileWithoutACacheHasNoPageToLend) {
  OpenNew(100, OUTPUT_STREAM);
  EXPECT_EQ(PageRead(async::readvll, file_.get(), 0, 10).done.Wait(), EIO);
}

TEST_P(AsyncOpenFileTest, ManyPreadsWaitTogetherAndActAsTheirUser) {
  constexpr int kReads = 200;
  OpenNew(kReads * 100);
  const auto held = faults().Hold(ReadCall(), kReads);
  const CredentialsMsg creds = CredsOf(4321);
  std::string buffer(contents_.size(), '?');
  std::deque<AsyncResult> done(kReads);
  for (int i = 0; i < kReads; ++i) {
    async::pread(file_.get(), &Writable(buffer)[i * 100], i * 100, 100, &creds,
                 AsyncResult::Callback, &done[i]);
  }
  ASSERT_TRUE(held->Await(kReads));
  held->ReleaseNewestFirst();

  for (const AsyncResult& read : done) EXPECT_EQ(read.Wait(), 100);
  EXPECT_TRUE(buffer == contents_);
  for (const auto& request : log().Requests(ReadCall())) EXPECT_EQ(request.creds->uid, 4321u);
}

struct Host {
  std::atomic<int> before = 0;
  std::atomic<int> after = 0;
  std::atomic<int> done = 0;
  AsyncCallback resume = nullptr;
  std::atomic<void*> job = nullptr;
};

TEST_P(AsyncOpenFileTest, AHostsWindowsAreFilledBetweenItsHooks) {
  OpenNew(64 * kKiB, INPUT_OUTPUT_STREAM);
  Host host;
  const auto ask = [](void* arg, AsyncCallback resume, void* job, void*) {
    static_cast<Host*>(arg)->resume = resume;
    static_cast<Host*>(arg)->job = job;
  };
  SetReadAheadHooks(file_.get(),
                    {.preFillHook = [](void* arg) { ++static_cast<Host*>(arg)->before; },
                     .postFillHook = [](void* arg) { ++static_cast<Host*>(arg)->after; },
                     .asyncFillHook = ask,
                     .raDoneHook = [](void* arg) { ++static_cast<Host*>(arg)->done; },
                     .hookArg = &host});

  readAhead(file_.get(), 0, 100, 8192, nullptr);
  readAhead(file_.get(), 0, 20000, 8192, nullptr);
  ASSERT_TRUE(Eventually([&] { return host.after == 2; }));

  const CredentialsMsg creds = CredsOf(4321);
  readAhead(file_.get(), 16384, 32767, 16384, &creds);
  ASSERT_TRUE(Eventually([&] { return host.job != nullptr; }));
  EXPECT_EQ(Ranges().size(), 2u);
  host.resume(host.job, 0);

  Page* page = nullptr;
  AsyncResult fetched;
  async::refillPage(file_.get(), &page, 24576, 30000, true, nullptr, AsyncResult::Callback,
                    &fetched);
  ASSERT_EQ(fetched.Wait(), 0);
  EXPECT_EQ(ContentsOf(page).length, 8192);
  EXPECT_EQ(ContentsOf(page).bytes[5], static_cast<uint8_t>(contents_[24581]));
  dropPages(file_.get(), &page, 1, false);

  destroyRA(file_.get());
  EXPECT_TRUE(host.before == 2 && host.done == 1);
  EXPECT_THAT(Ranges(), UnorderedElementsAre(ReadRange{0, 8192}, ReadRange{8192, 8192},
                                             ReadRange{16384, 16384}));
  EXPECT_EQ(log().Last(ReadCall()).creds->uid, 4321u);
  EXPECT_THAT(Read(1), StatusIs(EBADF));
}

TEST_P(AsyncOpenFileTest, AWriteCompletesOnceBufferedAndTheCloseFlushesIt) {
  OpenNew(0, OUTPUT_STREAM);
  const auto held = faults().Hold(FileCall(FileWriteMCProc), standin::kAlways);
  std::string data = SampleBytes(3 * kMiB);
  int written = 0;
  AsyncResult first;
  async::WriteAsync(file_.get(), false, Bytes(data).data(), 77, data.size(), &written, nullptr,
                    AsyncResult::Callback, &first);
  EXPECT_EQ(first.Wait(), 0);
  EXPECT_EQ(written, 3145728);

  // More than 129 vectors, none of which ends with a page.
  const std::string tail = SampleBytes(200 * 7000, 2);
  std::vector<iovec> iovs;
  for (size_t at = 0; at < tail.size(); at += 7000) iovs.push_back(MakeIov(&tail[at], 7000));
  AsyncResult second;
  AsyncResult closed;
  async::WriteVAsync(file_.get(), false, iovs.data(), iovs.size(), 0, tail.size(), &written,
                     nullptr, AsyncResult::Callback, &second);
  ASSERT_OK(AsyncTaskExecutor::Init(1));
  ASSERT_EQ(async::closeFile(file_.get(), true, nullptr, AsyncResult::Callback, &closed), 0);
  EXPECT_EQ(second.Wait(), 0);
  EXPECT_FALSE(closed.done());

  held->Release();
  EXPECT_EQ(closed.Wait(), 0);
  EXPECT_TRUE(files().Contents("/f") == data + tail);
}

// The blocking form never sets VORN_USE_ASYNC_DATA_PROCS, so nothing has started the executor.
TEST_P(AsyncOpenFileTest, CloseStartsTheExecutorItNeedsAndCallsBackOnce) {
  OpenNew(0, OUTPUT_STREAM);
  int written = 0;
  AsyncResult wrote;
  async::WriteAsync(file_.get(), false, Bytes("data").data(), 0, 4, &written, nullptr,
                    AsyncResult::Callback, &wrote);
  ASSERT_EQ(wrote.Wait(), 0);

  AsyncResult closed;
  EXPECT_EQ(async::closeFile(file_.get(), true, nullptr, AsyncResult::Callback, &closed), 0);
  EXPECT_EQ(closed.Wait(), 0);
  EXPECT_EQ(files().Contents("/f"), "data");
  EXPECT_EQ(file_->Admit().status(), Status(EBADF)) << "the file is closed";
}

TEST_P(AsyncOpenFileTest, AWriteToAClosedHandleDoesNotHarmTheOthers) {
  OpenNew(0, OUTPUT_STREAM);
  const auto other = OpenFile("/f", OUTPUT_STREAM);
  ASSERT_OK(other->write(Bytes("kept")));
  ASSERT_OK(file_->closeFile(false));

  int written = 0;
  AsyncResult done;
  async::WriteAsync(file_.get(), true, Bytes("x").data(), 0, 1, &written, nullptr,
                    AsyncResult::Callback, &done);
  EXPECT_EQ(done.Wait(), EBADF);
  EXPECT_EQ(written, -1);
  EXPECT_OK(other->closeFile(true));
  EXPECT_EQ(files().Contents("/f"), "kept");
}

}  // namespace
}  // namespace vorn::test
