/*
 * Fills queued read-ahead windows in steps on a runner. Without a user, one step fills the pages
 * as the file's opener, between two hooks. With a user, the job passes through the host's hook if
 * there is one, then an operation on the file's queue, then Finish. Each step hands on ownership
 * of the job, which carries the pages and the pass.
 */
#include "file/open/ra_worker.h"

#include "dispatch/engine.h"
#include "file/inode/async_call.h"
#include "file/io/read/read_ahead_pool.h"

namespace vorn::fs {

void RAWorker::Queue(InodePlus& file, InodePlus::Pass pass, std::vector<Page*> pages,
                     const std::optional<Identity>& user) {
  Job job(new RAWorker(file, std::move(pass), std::move(pages), user.value_or(file.opener_)));
  Continue(std::move(job), user ? AskHost : FillHere);
}

void RAWorker::Continue(Job job, void (*step)(Job)) {
  RARunner::enq([job = std::move(job), step]() mutable { step(std::move(job)); });
}

void RAWorker::FillHere(Job job) {
  job->CallHook(job->file_.hooks_.preFillHook);
  job->Fill();
  job->CallHook(job->file_.hooks_.postFillHook);
}

void RAWorker::AskHost(Job job) {
  const ReadAheadHooks hooks = job->file_.hooks_;
  if (hooks.asyncFillHook == nullptr) return StartFill(std::move(job));
  // The host now owns the job and must call back exactly once, or readers of these pages keep
  // waiting. The status it reports is ignored and the fill goes ahead.
  hooks.asyncFillHook(hooks.hookArg, ReadAheadInternalCb, job.release(), nullptr);
}

void RAWorker::ReadAheadInternalCb(void* job, int /*status*/) {
  Continue(Job(static_cast<RAWorker*>(job)), StartFill);
}

void RAWorker::StartFill(Job job) {
  // The completion callback takes the job, and so keeps the worker alive while `fill` uses this
  // plain pointer.
  RAWorker* worker = job.get();
  const auto fill = [worker] {
    worker->Fill();
    return Status::Ok();
  };

  // Readers may be waiting for these pages.
  StartOperation({.pool = "readPages", .queue = QueueOf(worker->file_.fid()), .urgent = true}, fill,
                 [job = std::move(job)](Status) mutable { Continue(std::move(job), Finish); });
}

void RAWorker::Finish(Job job) {
  job->Fill();  // In case the operation could not be started.
  job->CallHook(job->file_.hooks_.raDoneHook);
}

void RAWorker::Fill() {
  const ScopedIdentity filler(user_);
  // Emptying pages_ makes a second call harmless, so Finish fills only what the operation did not.
  if (!pages_.empty()) file_.readPages(std::exchange(pages_, {}), nullptr);
}

void RAWorker::CallHook(void (*hook)(void*)) const {
  if (hook != nullptr) hook(file_.hooks_.hookArg);
}

}  // namespace vorn::fs
