#pragma once

#include <functional>
#include <thread>

namespace vorn::standin {

// Starts a thread that takes no signals, which are the business of the program around the stand-in.
std::thread StartQuietThread(std::function<void()> body);

}  // namespace vorn::standin
