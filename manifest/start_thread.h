#pragma once
// std::thread says that the system would not start a thread (a process limit,
// no memory for its stack) only by throwing; the callers here run with fewer
// threads instead, down to the calling one, so it is turned into a value.
#include <system_error>
#include <thread>
#include <utility>

template <class F>
bool start_thread(std::thread* t, F&& f) {
    try {
        *t = std::thread(std::forward<F>(f));
        return true;
    } catch (const std::system_error&) {
        return false;
    }
}
