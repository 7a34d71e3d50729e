#pragma once

// The message library makes each text default of a message on its first read, in code that the
// thread checker does not see into, so two threads reading one for the first time look like a
// race. `TextDefaultsReadOnce` reads every listed text of a message's default instance once,
// under one one-time initialisation, which orders those first reads before any caller's, for the
// checker as well. Each message type is read through one such function of its own.

#include <cstddef>
#include <string>

namespace vorn::fs {

template <typename Message>
using TextDefault = const std::string& (Message::*)() const;

template <typename Message, size_t N>
const Message& TextDefaultsReadOnce(const TextDefault<Message> (&texts)[N]) {
  static const Message* const defaults = [&texts] {
    const Message& made = Message::default_instance();
    for (const TextDefault<Message> text : texts) static_cast<void>((made.*text)());
    return &made;
  }();
  return *defaults;
}

}  // namespace vorn::fs
