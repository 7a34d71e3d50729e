#include "dispatch/fiber.h"

#include <boost/context/detail/fcontext.hpp>
#include <utility>

#include "base/check.h"
#include "dispatch/global_dispatch.h"

#ifdef __SANITIZE_ADDRESS__
#include <sanitizer/common_interface_defs.h>
#endif
#ifdef __SANITIZE_THREAD__
#include <sanitizer/tsan_interface.h>
#endif

namespace vorn::fs {
namespace {

// The bare switch rather than boost::context::fiber, which switches stacks in its constructor and
// destructor, where the sanitizers cannot be told.
namespace fcontext = boost::context::detail;

thread_local Fiber* t_current = nullptr;

}  // namespace

Fiber* Fiber::Current() { return t_current; }

Status Fiber::Start(TaskContext* context, Task body, Task on_end) {
  stack_ = AllocateFiberStack();
  if (stack_ == nullptr) {
    return Status(ENOMEM);
  }
  queue_ = GlobalDispatch::MyCpuQid();
  context_ = context;
  body_ = std::move(body);
  on_end_ = std::move(on_end);
  fiber_side_ = {
      .registers = fcontext::make_fcontext(stack_.get() + kFiberStackSize, kFiberStackSize, Main),
      .stack = stack_.get(),
      .stack_size = kFiberStackSize,
  };
#ifdef __SANITIZE_THREAD__
  thread_side_.tsan_fiber = __tsan_get_current_fiber();
  fiber_side_.tsan_fiber = __tsan_create_fiber(0);
#endif
  Resume();
  return Status::Ok();
}

void Fiber::Resume() {
  VORN_DCHECK(t_current == nullptr && GlobalDispatch::MyCpuQid() == queue_);
  {
    ScopedTaskContext scope(context_);
    t_current = this;
    SwitchTo(&fiber_side_, /*for_good=*/false);
    t_current = nullptr;
    context_ = &CurrentTaskContext();  // The fiber may have parked inside a scope of its own.
  }
  if (ended_) {
    End();
  }
}

void Fiber::Park() {
  VORN_DCHECK(t_current == this);
  SwitchTo(&thread_side_, /*for_good=*/false);
}

void Fiber::Main(fcontext::transfer_t from_thread) {
  Fiber* self = t_current;
  Arrive(&self->thread_side_, from_thread.fctx, nullptr);
  self->body_();
  self->ended_ = true;
  SwitchTo(&self->thread_side_, /*for_good=*/true);
}

// The thread sanitizer must hear of the switch in the very function that makes it, or it would
// book that function's return to the other side.
void Fiber::SwitchTo(Side* other, [[maybe_unused]] bool for_good) {
  void* const registers = other->registers;
  void* fake_stack = nullptr;
#ifdef __SANITIZE_ADDRESS__
  __sanitizer_start_switch_fiber(for_good ? nullptr : &fake_stack, other->stack, other->stack_size);
#endif
#ifdef __SANITIZE_THREAD__
  __tsan_switch_to_fiber(other->tsan_fiber, 0);
#endif
  const fcontext::transfer_t back = fcontext::jump_fcontext(registers, nullptr);
  Arrive(other, back.fctx, fake_stack);
}

void Fiber::Arrive(Side* from, void* registers, [[maybe_unused]] void* fake_stack) {
#ifdef __SANITIZE_ADDRESS__
  __sanitizer_finish_switch_fiber(fake_stack, &from->stack, &from->stack_size);
#endif
  from->registers = registers;
}

void Fiber::End() {
#ifdef __SANITIZE_THREAD__
  __tsan_destroy_fiber(fiber_side_.tsan_fiber);
#endif
  stack_.reset();
  const Task on_end = std::move(on_end_);
  on_end();
}

}  // namespace vorn::fs
