#pragma once
// std::thread says that the system would not start a thread (a process limit,
// no memory for its stack) only by throwing; the callers here run with fewer
// threads instead, down to the calling one, so it is turned into a value.
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

template <class F>
bool start_thread(std::thread* t, F&& f) {
    try {
        *t = std::thread(std::forward<F>(f));
        return true;
    } catch (const std::system_error&) {
        return false;
    }
}

// Runs task(0) .. task(n - 1) side by side, task(0) on the calling thread; the
// tasks no thread could be started for run there too.
template <class Task>
void run_side_by_side(size_t n, const Task& task) {
    std::vector<std::thread> started;
    size_t k = 1;
    for (; k < n; k++) {
        std::thread t;
        if (!start_thread(&t, [&task, k] { task(k); })) break;
        started.push_back(std::move(t));
    }
    for (size_t i = k; i < n; i++) task(i);
    if (n) task(0);
    for (std::thread& t : started) t.join();
}
