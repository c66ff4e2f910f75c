#pragma once
// The first of several asynchronous waits to finish gives its outcome; the
// others are then cancelled, and the awaiting coroutine resumes only once
// every wait has finished, so that no handler outlives its frame.
//
//   Wake wake = co_await FirstOf<Wake>(context, {read_wait, deadline_wait}, cancel_all);
//
// Each start begins one wait and calls its completion exactly once with its
// outcome (a cancelled wait's outcome is ignored), at once or later. cancel
// ends the waits still under way; it may be called more than once.
#include <utility>  // before Asio (Boost 1.74)

#include <boost/asio/async_result.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <cassert>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

namespace pg {

template <class T>
using WaitStart = std::function<void(std::function<void(T)> done)>;

template <class T>
boost::asio::awaitable<T> FirstOf(std::vector<WaitStart<T>> starts, std::function<void()> cancel) {
  assert(!starts.empty());
  auto initiate = [&starts, &cancel](auto handler) {
    using Handler = decltype(handler);
    struct State {
      explicit State(Handler h) : handler(std::move(h)) {}
      Handler handler;
      size_t pending = 0;
      std::optional<T> first;
      std::function<void()> cancel;
    };
    auto state = std::make_shared<State>(std::move(handler));
    state->pending = starts.size();
    state->cancel = std::move(cancel);
    for (WaitStart<T>& start : starts) {
      start([state](T outcome) {
        if (!state->first) {
          state->first = std::move(outcome);
          state->cancel();
        }
        if (--state->pending == 0) {
          Handler h = std::move(state->handler);
          std::move(h)(std::move(*state->first));
        }
      });
    }
    // One finished while the later ones were being started: they are under
    // way only now.
    if (state->first && state->pending > 0) state->cancel();
  };
  co_return co_await boost::asio::async_initiate<decltype(boost::asio::use_awaitable), void(T)>(
      std::move(initiate), boost::asio::use_awaitable);
}

}  // namespace pg
