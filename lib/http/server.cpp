#include <utility>  // before Asio (Boost 1.74)

#include "http/server.hpp"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/executor_work_guard.hpp>
#include <csignal>
#include <memory>
#include <thread>
#include <vector>

#include "host/processors.hpp"
#include "http/serving/client_leaving.hpp"
#include "http/serving/holding.hpp"
#include "http/serving/listen.hpp"
#include "http/serving/memory_return.hpp"
#include "http/serving/shared.hpp"
#include "http/serving/stopping.hpp"
#include "http/serving/watches.hpp"
#include "log/log.hpp"

namespace http {

namespace asio = boost::asio;
using serving::IoThread;
using serving::tcp;

namespace {

// Runs the context with the thread's log lines written once per turn of its
// loop: the flush is posted behind the handlers ready when the first line came.
void RunBatchingLines(asio::io_context& context) {
  logging::LineBatch lines([&context, &lines] { asio::post(context, [&lines] { lines.Flush(); }); });
  context.run();
}

}  // namespace

err::Result<void> Serve(std::vector<Listener> listeners, ServerOptions options) {
  if (listeners.empty()) return err::Fail(err::Code::kInvalidArgument, "serve: no address to listen on");
  options.max_connections = serving::ConnectionLimit(options.max_connections, serving::RaiseFileLimit());
  // A peer that leaves mid-sendfile must cost its connection, not the process.
  std::signal(SIGPIPE, SIG_IGN);
  unsigned io_threads = options.io_threads ? options.io_threads : host::LogicalProcessors();
  std::vector<std::unique_ptr<IoThread>> threads;
  for (unsigned i = 0; i < io_threads; ++i) {
    threads.push_back(std::make_unique<IoThread>());
    serving::LookForLeavingClients(*threads.back());
  }
  asio::io_context& ioc = threads[0]->context;

  std::vector<std::unique_ptr<tcp::acceptor>> acceptors;
  for (const auto& l : listeners) {
    auto acceptor = serving::Bind(l.addr, ioc);
    if (!acceptor) return err::Fail(acceptor.error());
    acceptors.push_back(std::move(*acceptor));
  }

  auto shared = std::make_shared<serving::Shared>(std::move(listeners), std::move(options));
  for (auto& t : threads)
    if (auto watching = serving::WatchDescriptors(*t, shared->options.watches); !watching)
      return err::Fail(watching.error());
  asio::steady_timer memory_return(ioc);
  serving::ReturnMemoryWhenQuiet(memory_return, threads, shared->options.give_back_memory);
  serving::Ending ending(ioc, threads, acceptors, *shared);
  shared->on_last_close = [&ioc, &ending] { asio::post(ioc, [&ending] { ending.LastClosed(); }); };
  shared->shed_heads = [&threads, s = shared.get()] {
    auto remaining = std::make_shared<std::atomic<size_t>>(threads.size());
    for (auto& t : threads) {
      asio::post(t->context, [&thread = *t, s, remaining] {
        serving::ShedHeads(thread, *s);
        if (remaining->fetch_sub(1) == 1) s->shedding = false;
      });
    }
  };
  for (size_t i = 0; i < acceptors.size(); ++i) {
    asio::co_spawn(ioc, serving::AcceptLoop(*acceptors[i], threads, shared, shared->listeners[i]),
                   [&ending](std::exception_ptr thrown, err::Result<void> accepting) {
                     if (thrown) ending.Fail(err::Error(err::Code::kInternal, "server stopped"));
                     if (!thrown && !accepting) ending.Fail(accepting.error());
                   });
  }

  // The other threads' contexts have no work until a connection arrives.
  std::vector<asio::executor_work_guard<asio::io_context::executor_type>> keep;
  for (unsigned i = 1; i < io_threads; ++i) keep.push_back(asio::make_work_guard(threads[i]->context));
  std::vector<std::thread> running;
  for (unsigned i = 1; i < io_threads; ++i)
    running.emplace_back([&c = threads[i]->context] { RunBatchingLines(c); });
  RunBatchingLines(ioc);
  for (auto& t : running) t.join();
  if (ending.cut()) {
    // Handlers may still wait on work running elsewhere (a worker pool), inside
    // connections that live on these contexts: nothing they use may be
    // destroyed before the process ends.
    for (auto& t : threads) (void)t.release();
    (void)new std::shared_ptr<serving::Shared>(std::move(shared));
  } else {
    shared->on_last_close = nullptr;  // the contexts end with this call; the ending does too
    shared->shed_heads = nullptr;
  }
  return ending.result();
}

}  // namespace http
