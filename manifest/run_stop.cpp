/*
 * One process-wide flag carries the request; relaxed order is enough, since it publishes no other
 * data.
 */
#include "manifest/run_stop.h"

#include <atomic>

namespace {

std::atomic<bool> g_stop{false};

}  // namespace

void manifest_request_stop() { g_stop.store(true, std::memory_order_relaxed); }

void manifest_clear_stop() { g_stop.store(false, std::memory_order_relaxed); }

bool manifest_stop_requested() { return g_stop.load(std::memory_order_relaxed); }
