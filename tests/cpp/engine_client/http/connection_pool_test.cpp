// Which pooled handles a thread is given back when threads share one pool.
#include "engine_client/http/connection_pool.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <utility>

#include "engine_client/http/curl_memory.hpp"

namespace engine_client::http {
namespace {

// Lets threads take their turns in a fixed order.
class Turns {
 public:
  void wait_for(int turn) {
    std::unique_lock lock(mutex_);
    changed_.wait(lock, [&] { return turn_ == turn; });
  }
  void next() {
    std::lock_guard lock(mutex_);
    ++turn_;
    changed_.notify_all();
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  int turn_ = 0;
};

TEST(ConnectionPool, EachThreadIsGivenBackTheHandlesItReturned) {
  ASSERT_EQ(start_libcurl(), CURLE_OK);
  auto pool = ConnectionPool::make(std::chrono::hours(1));
  Pooled first = pool->take();
  Pooled second = pool->take();
  ASSERT_TRUE(first.multi && second.multi);
  CURLM* const first_multi = first.multi.get();
  CURLM* const second_multi = second.multi.get();

  // Which multi handle the calling thread is given; it is returned at once.
  auto given = [&pool] {
    Pooled taken = pool->take();
    CURLM* const multi = taken.multi.get();
    pool->give_back(std::move(taken));
    return multi;
  };

  // Each thread returns its handles, then takes again after the other thread
  // has returned newer ones.
  CURLM* first_thread_took = nullptr;
  CURLM* second_thread_took = nullptr;
  Turns turns;
  std::thread first_thread([&] {
    pool->give_back(std::move(first));
    turns.next();
    turns.wait_for(2);
    first_thread_took = given();
    turns.next();
  });
  std::thread second_thread([&] {
    turns.wait_for(1);
    pool->give_back(std::move(second));
    turns.next();
    turns.wait_for(3);
    second_thread_took = given();
  });
  first_thread.join();
  second_thread.join();
  EXPECT_EQ(first_thread_took, first_multi);
  EXPECT_EQ(second_thread_took, second_multi);

  // A thread that returned nothing is given the most recently returned.
  CURLM* newest = nullptr;
  std::thread([&] { newest = given(); }).join();
  EXPECT_EQ(newest, second_multi);
}

}  // namespace
}  // namespace engine_client::http
