#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <new>
#include <set>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "screen/workers.h"

namespace {

// Calls made on this thread so far, in any test: a thread that is kept from
// round to round counts up, a new one starts again at 1 (thread ids alone
// may be reused by a new thread).
thread_local int callsOnThisThread = 0;

// Which calls ran, and on which threads.
struct Calls {
  std::mutex mu;
  std::condition_variable cv;
  std::vector<int> ks;
  std::vector<std::thread::id> threads;
  std::vector<int> made;  // callsOnThisThread after each call began

  void add(int k) {
    std::lock_guard lock(mu);
    ks.push_back(k);
    threads.push_back(std::this_thread::get_id());
    made.push_back(++callsOnThisThread);
    cv.notify_all();
  }
  // Waits until n calls have begun. The limit only keeps a broken pool from
  // hanging the test.
  void waitFor(size_t n) {
    std::unique_lock lock(mu);
    cv.wait_for(lock, std::chrono::seconds(30), [&] { return ks.size() >= n; });
  }
  std::set<std::thread::id> helperThreads() {
    std::set<std::thread::id> out(threads.begin(), threads.end());
    out.erase(std::this_thread::get_id());
    return out;
  }
};

// A round in which call 0 returns only once every other call has begun, so
// the other calls run on helpers. fn runs at the start of each call.
base::Status heldRound(screen::workerPool& pool, int n, Calls& calls, const std::function<void(int)>& fn = {}) {
  return pool.Run(n, [&](int k) {
    calls.add(k);
    if (k == 0) calls.waitFor(static_cast<size_t>(n));
    if (fn) fn(k);
  });
}

TEST(ScreenWorkers, EveryCallRunsOnceWithTheCallerMakingTheFirst) {
  struct Case {
    int helpers, n;
    int calls;    // n cut to helpers + 1
    int started;  // helper threads after the round
  } cases[] = {
      {3, 1, 1, 0}, {3, 2, 2, 1}, {3, 4, 4, 3}, {3, 9, 4, 3}, {0, 4, 1, 0}, {2, 0, 1, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.helpers) + " helpers, n = " + std::to_string(c.n));
    screen::workerPool pool(c.helpers);
    // Short calls: the caller may well make them all before a helper wakes.
    Calls calls;
    ASSERT_TRUE(pool.Run(c.n, [&](int k) { calls.add(k); }));
    std::multiset<int> ks(calls.ks.begin(), calls.ks.end());
    std::multiset<int> want;
    for (int k = 0; k < c.calls; k++) want.insert(k);
    EXPECT_EQ(ks, want);
    EXPECT_EQ(pool.Started(), c.started);
    for (size_t i = 0; i < calls.ks.size(); i++) {
      if (calls.ks[i] == 0) {
        EXPECT_EQ(calls.threads[i], std::this_thread::get_id());
      }
    }
  }
}

TEST(ScreenWorkers, HelpersAreStartedOnceAndKeptAcrossRounds) {
  screen::workerPool pool(3);
  std::set<std::thread::id> first;
  for (int round = 0; round < 20; round++) {
    SCOPED_TRACE("round " + std::to_string(round));
    Calls calls;
    ASSERT_TRUE(heldRound(pool, 4, calls));
    ASSERT_EQ(calls.ks.size(), 4u);
    auto helpers = calls.helperThreads();
    EXPECT_EQ(helpers.size(), 3u) << "calls 1 to 3 on three helper threads";
    if (round == 0) first = helpers;
    EXPECT_EQ(helpers, first);
    for (size_t i = 0; i < calls.ks.size(); i++) {
      if (calls.ks[i] != 0) {
        EXPECT_EQ(calls.made[i], round + 1) << "call " << calls.ks[i] << " ran on a thread new in this round";
      }
    }

    // A narrower round in between, as a picture with a single job.
    Calls one;
    ASSERT_TRUE(pool.Run(1, [&](int k) { one.add(k); }));
    EXPECT_EQ(one.ks, std::vector<int>{0});
  }
  EXPECT_EQ(pool.Started(), 3);
}

TEST(ScreenWorkers, WhatACallThrowsBecomesTheError) {
  struct Case {
    const char* name;
    int thrower;
    std::string want;
  } cases[] = {
      {"caller", 0, "encode worker: broken 0"},
      {"helper", 2, "encode worker: broken 2"},
      {"out of memory in a helper", 3, "encode worker: out of memory"},
  };
  screen::workerPool pool(3);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Calls calls;
    auto st = heldRound(pool, 4, calls, [&](int k) {
      if (k != c.thrower) return;
      if (k == 3) throw std::bad_alloc();
      throw std::runtime_error("broken " + std::to_string(k));
    });
    ASSERT_FALSE(st);
    EXPECT_EQ(st.error().message(), c.want);
    EXPECT_EQ(calls.ks.size(), 4u) << "the other calls still ran";

    // The pool goes on working, with the same helpers.
    Calls after;
    EXPECT_TRUE(heldRound(pool, 4, after));
    EXPECT_EQ(after.ks.size(), 4u);
    EXPECT_EQ(pool.Started(), 3);
  }
}

}  // namespace
