// Statement round trips against a real PostgreSQL server, one thread each way:
//  1. one libpq connection, blocking: the statement prepared once, then run
//     one after another, the thread waiting in libpq for each answer;
//  2. the asynchronous pool, one coroutine, one statement after another;
//  3. the asynchronous pool, 64 coroutines sharing 8 connections;
// with statements per second and processor time per statement (user and
// system), so the cost of waiting without a thread shows beside the rate.
// Run 1 measured the blocking pool until the system kept one pool, the
// asynchronous one; it is now the bare round trip that pool did little more
// than wrap (the same settings, the same prepared statement and the same
// typed read of the answer), the baseline the pool's rows are read against.
// Usage: bench_pg DSN [seconds per run, default 3] [run: 1, 2 or 3, default all]
#include <utility>  // before Asio (Boost 1.74)

#include <libpq-fe.h>
#include <sys/resource.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "pg/async_pool.hpp"
#include "pg/conninfo.hpp"
#include "pg/result.hpp"

namespace {

namespace asio = boost::asio;
using Clock = std::chrono::steady_clock;

Clock::time_point After(double seconds) {
  return Clock::now() + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(seconds));
}

constexpr const char* kStatement = "SELECT $1::int4 + 1";

double CpuSeconds() {
  rusage u{};
  getrusage(RUSAGE_SELF, &u);
  auto s = [](const timeval& t) {
    return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_usec) / 1e6;
  };
  return s(u.ru_utime) + s(u.ru_stime);
}

struct Figures {
  long statements = 0;
  long failures = 0;
  double seconds = 0;
  double cpu = 0;
};

void Print(const char* name, const Figures& f) {
  std::printf("%-34s %9.0f statements/s  %6.1f us cpu/statement  %ld failed\n", name,
              static_cast<double>(f.statements) / f.seconds, f.cpu / static_cast<double>(f.statements) * 1e6,
              f.failures);
}

[[noreturn]] void Fail(const std::string& why) {
  std::fprintf(stderr, "%s\n", why.c_str());
  std::exit(1);
}

// One statement run on the blocking connection, its answer read as the pool reads it.
bool RunBlocking(PGconn* conn, int i, std::int32_t& v) {
  const std::string param = std::to_string(i);
  const char* values[] = {param.c_str()};
  PGresult* res = PQexecPrepared(conn, "s1", 1, values, nullptr, nullptr, 0);
  if (PQresultStatus(res) != PGRES_TUPLES_OK) {
    PQclear(res);
    return false;
  }
  return pg::Result(res).Scan(0, v).has_value();
}

Figures Blocking(const std::string& dsn, double seconds) {
  // Connected with the settings the pool would use (TLS, time limits).
  auto settings = pg::ParseConnString(dsn);
  if (!settings) Fail(settings.error().text());
  std::vector<const char*> keys, values;
  for (size_t i = 0; i < settings->keys.size(); ++i) {
    keys.push_back(settings->keys[i].c_str());
    values.push_back(settings->values[i].c_str());
  }
  keys.push_back(nullptr);
  values.push_back(nullptr);
  std::unique_ptr<PGconn, void (*)(PGconn*)> conn(PQconnectdbParams(keys.data(), values.data(), 0), PQfinish);
  if (PQstatus(conn.get()) != CONNECTION_OK) Fail(PQerrorMessage(conn.get()));
  PGresult* prepared = PQprepare(conn.get(), "s1", kStatement, 1, nullptr);
  const bool ok = PQresultStatus(prepared) == PGRES_COMMAND_OK;
  PQclear(prepared);
  if (!ok) Fail(PQerrorMessage(conn.get()));
  std::int32_t v = 0;
  (void)RunBlocking(conn.get(), 0, v);  // warm
  Figures f;
  const double cpu0 = CpuSeconds();
  const auto start = Clock::now(), end = After(seconds);
  for (int i = 0; Clock::now() < end; ++i) {
    ++f.statements;
    f.failures += !RunBlocking(conn.get(), i, v);
  }
  f.seconds = std::chrono::duration<double>(Clock::now() - start).count();
  f.cpu = CpuSeconds() - cpu0;
  return f;
}

Figures Async(const std::string& dsn, double seconds, int coroutines, int connections) {
  asio::io_context context;
  auto pool = pg::AsyncPool::Open(context, dsn, {.max_connections = connections});
  if (!pool) Fail(pool.error().text());
  Figures f;
  const auto end = After(seconds);
  double cpu0 = 0;
  auto start = Clock::now();
  // The first round warms every connection; counting starts after it.
  int warming = coroutines;
  for (int c = 0; c < coroutines; ++c) {
    asio::co_spawn(
        context,
        [&]() -> asio::awaitable<void> {
          std::int32_t v = 0;
          (void)co_await (*pool)->QueryRow(kStatement, pg::Params(0), v);
          if (--warming == 0) {
            cpu0 = CpuSeconds();
            start = Clock::now();
          }
          for (int i = 0; Clock::now() < end; ++i) {
            auto e = co_await (*pool)->QueryRow(kStatement, pg::Params(i), v);
            ++f.statements;
            f.failures += !e;
          }
        },
        asio::detached);
  }
  context.run();
  f.seconds = std::chrono::duration<double>(Clock::now() - start).count();
  f.cpu = CpuSeconds() - cpu0;
  return f;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: bench_pg DSN [seconds per run] [1|2|3]\n");
    return 2;
  }
  const std::string dsn = argv[1];
  const double seconds = argc > 2 ? std::atof(argv[2]) : 3.0;
  const int only = argc > 3 ? std::atoi(argv[3]) : 0;
  if (only == 0 || only == 1) Print("libpq, blocking, 1 thread", Blocking(dsn, seconds));
  if (only == 0 || only == 2) Print("async pool, 1 coroutine", Async(dsn, seconds, 1, 1));
  if (only == 0 || only == 3) Print("async pool, 64 coroutines, 8 conns", Async(dsn, seconds, 64, 8));
}
