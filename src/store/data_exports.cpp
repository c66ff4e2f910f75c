/*
 * Keeps the download stamps of the last hour in one row per account. Take tries to add a stamp,
 * and only when that is refused does a second statement read how long to wait.
 */
#include "store/data_exports.hpp"

#include <algorithm>
#include <boost/asio/this_coro.hpp>

#include "store/errors.hpp"

namespace store {
namespace {

namespace asio = boost::asio;

// The row's conflict settles two downloads at once: the second sees the first's stamp.
constexpr std::string_view kTake =
    "INSERT INTO data_exports AS d (account_id, taken) VALUES ($1, ARRAY[now()])"
    " ON CONFLICT (account_id) DO UPDATE SET taken ="
    "  array(SELECT t FROM unnest(d.taken) t WHERE t > now() - interval '1 hour') || now()"
    " WHERE (SELECT count(*) FROM unnest(d.taken) t WHERE t > now() - interval '1 hour') < $2"
    " RETURNING account_id";
// With the oldest counted stamp 50 minutes old, this gives 600. With none left, min is NULL and
// coalesce makes it 0.
constexpr std::string_view kWait =
    "SELECT coalesce(ceil(extract(epoch FROM min(t) + interval '1 hour' - now())), 0)::int8"
    " FROM data_exports d, unnest(d.taken) t WHERE d.account_id = $1 AND t > now() - interval '1 hour'";

}  // namespace

Awaitable<err::Result<std::optional<std::chrono::seconds>>> DataExports::Take(std::int32_t account) const {
  pg::AsyncPool& db = pools->For(co_await asio::this_coro::executor);
  std::int32_t taken = 0;
  auto counted = co_await db.QueryRow(kTake, pg::Params(account, kPerHour), taken);
  if (counted) co_return std::optional<std::chrono::seconds>();
  // No row returned means the upsert's WHERE refused at the limit and left the stamps unchanged.
  if (counted.error() != pg::ErrNoRows) co_return Logged(counted.error());
  std::int64_t wait = 0;
  if (auto read = co_await db.QueryRow(kWait, pg::Params(account), wait); !read)
    co_return Logged(read.error());
  // Stamps can leave the hour between the two statements, so a 0 is raised to 1.
  co_return std::optional(std::chrono::seconds(std::max<std::int64_t>(1, wait)));
}

}  // namespace store
