// A coroutine hands blocking work to the workers and resumes on its own thread.
#include "offload/workers.hpp"

#include <gtest/gtest.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <stdexcept>
#include <thread>

namespace {

namespace asio = boost::asio;

// Sends one job that returns and one that throws through a single worker, and records in Seen
// which thread ran the work, which one resumed the coroutine and what exception text reached it.
// Both the job and the coroutine write to Seen by reference, so it must outlive context.run().
struct Seen {
  std::thread::id work, resumed;
  std::string caught;
};

asio::awaitable<void> HandOff(offload::Workers& workers, Seen& seen, bool fail) {
  try {
    co_await workers.Run([&] {
      seen.work = std::this_thread::get_id();
      if (fail) throw std::runtime_error("no luck");
    });
  } catch (const std::exception& e) {
    seen.caught = e.what();
  }
  seen.resumed = std::this_thread::get_id();
}

TEST(Workers, RunsOffTheCallersThreadAndResumesOnIt) {
  offload::Workers workers(1);
  for (bool fail : {false, true}) {
    asio::io_context context;
    Seen seen;
    asio::co_spawn(context, HandOff(workers, seen, fail), asio::detached);
    context.run();
    // A default id stands for no thread; without this check, work that never ran would pass the
    // next one.
    EXPECT_NE(seen.work, std::thread::id());
    EXPECT_NE(seen.work, std::this_thread::get_id());
    EXPECT_EQ(seen.resumed, std::this_thread::get_id());
    EXPECT_EQ(seen.caught, fail ? "no luck" : "") << "the work's exception reaches the coroutine";
  }
}

}  // namespace
