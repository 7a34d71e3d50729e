#pragma once

#include <cerrno>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>

#include "base/status.h"
#include "standin/credentials.h"
#include "standin/net/call.h"

namespace vorn::standin {

using fs::Result;
using fs::Status;

// The procedures of one program. A procedure is one typed function:
//
//   Status Readlink(Call& call, const fs::ReadlinkRequest& request, fs::ReadlinkResponse* reply);
//
// What it returns becomes the reply's `status`; the other fields and the payload are sent as it
// left them, also after a failure. A request that does not parse is answered with EINVAL, and a
// procedure that was never added with EOPNOTSUPP.
//
// Procedures run on the thread of their connection, so many run at once. All of them must be added
// before the first request arrives. One service may be served by many nodes.
class Service {
 public:
  explicit Service(uint16_t program) : program_(program) {}
  Service(const Service&) = delete;
  Service& operator=(const Service&) = delete;

  uint16_t program() const { return program_; }

  // Adds, or replaces, a procedure given as a function or lambda.
  template <typename Function>
  void Add(uint16_t procedure, Function function) {
    AddTyped(procedure, std::function(std::move(function)));
  }

  // Adds a member function of `owner`, which must outlive the last request.
  template <typename Owner, typename Request, typename Reply>
  void Add(uint16_t procedure, Owner* owner,
           Status (Owner::*function)(Call&, const Request&, Reply*)) {
    AddTyped<Request, Reply>(procedure, std::bind_front(function, owner));
  }

  // Adds a free function that takes the state it works on first.
  template <typename State, typename Request, typename Reply>
  void Add(uint16_t procedure, State* state,
           Status (*function)(State&, Call&, const Request&, Reply*)) {
    AddTyped<Request, Reply>(procedure, std::bind_front(function, std::ref(*state)));
  }

  // Adds a procedure that takes and gives bodies as bytes.
  using RawProcedure = std::function<std::string(Call&, std::string_view body)>;
  void AddRaw(uint16_t procedure, RawProcedure function);

  // Carries a request out and returns the body of its reply.
  std::string Run(uint16_t procedure, Call& call, std::string_view body) const;

  // The body of a reply that holds nothing but `status`.
  std::string StatusReply(uint16_t procedure, int status) const;

  // The `creds` of a request, if it has any.
  std::optional<Credentials> CredentialsIn(uint16_t procedure, std::string_view body) const;

 private:
  struct Procedure {
    RawProcedure run;
    std::string (*status_reply)(int status) = nullptr;
    std::optional<Credentials> (*credentials_in)(std::string_view body) = nullptr;
  };

  template <typename Request, typename Reply>
  void AddTyped(uint16_t procedure, std::function<Status(Call&, const Request&, Reply*)> function) {
    auto run = [function = std::move(function)](Call& call, std::string_view body) {
      ThreadMessage<Request> reused_request;
      ThreadMessage<Reply> reused_reply;
      Request& request = *reused_request;
      Reply& reply = *reused_reply;
      if (!Parse(body, &request)) return Finish(reply, EINVAL);
      call.Identify(CredentialsOf(request));
      const Status status = function(call, request, &reply);
      return Finish(reply, status.code());
    };
    auto status_reply = [](int status) {
      Reply reply;
      return Finish(reply, status);
    };
    auto credentials_in = [](std::string_view body) {
      Request request;
      return Parse(body, &request) ? CredentialsOf(request) : std::nullopt;
    };
    procedures_[procedure] = {std::move(run), status_reply, credentials_in};
  }

  // A message of each type for each thread, cleared after use and used again, so that a request
  // parsed into it and a reply filled in allocate nothing once the thread has served one like it.
  // A procedure that runs inside another of the same types gets messages of its own.
  template <typename Message>
  class ThreadMessage {
   public:
    ThreadMessage() {
      Slot& slot = ThisThreads();
      if (std::exchange(slot.busy, true)) {
        message_ = &own_.emplace();
      } else {
        message_ = &slot.message;
      }
    }
    ~ThreadMessage() {
      if (own_) return;
      message_->Clear();
      ThisThreads().busy = false;
    }
    ThreadMessage(const ThreadMessage&) = delete;
    ThreadMessage& operator=(const ThreadMessage&) = delete;

    Message& operator*() { return *message_; }

   private:
    struct Slot {
      Message message;
      bool busy = false;
    };
    static Slot& ThisThreads() {
      thread_local Slot slot;
      return slot;
    }

    Message* message_;
    std::optional<Message> own_;
  };

  template <typename Request>
  static bool Parse(std::string_view body, Request* request) {
    return request->ParseFromArray(body.data(), static_cast<int>(body.size()));
  }

  template <typename Request>
  static std::optional<Credentials> CredentialsOf([[maybe_unused]] const Request& request) {
    if constexpr (requires { request.has_creds(); }) {
      if (request.has_creds()) return Credentials::From(request.creds());
    }
    return std::nullopt;
  }

  template <typename Reply>
  static std::string Finish(Reply& reply, [[maybe_unused]] int status) {
    if constexpr (requires { reply.status(); }) {
      reply.set_status(static_cast<decltype(reply.status())>(status));
    }
    return reply.SerializePartialAsString();
  }

  const Procedure* Find(uint16_t procedure) const;

  uint16_t program_;
  std::unordered_map<uint16_t, Procedure> procedures_;
};

}  // namespace vorn::standin
