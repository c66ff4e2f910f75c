/*
 * Test databases are made and dropped over short admin connections, one per ExecOn call, while
 * Query keeps a single session open for its statements. TestDatabase builds a unique name, creates
 * the database, derives its connection string with WithDatabase and loads the schema; the first
 * step that fails leaves its text in error_. PrivateServer instead runs the start and stop scripts
 * against a temporary directory, and takes its connection string from what the start script
 * prints.
 */
#include "support/testdb.hpp"

#include <libpq-fe.h>
#include <unistd.h>

#include <atomic>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <vector>

#include "pg/libpq_errors.hpp"

namespace testdb {
namespace {

// A session on the database; check PQstatus. Notices are not printed.
PGconn* Connect(const std::string& dsn) {
  // libpq hands back a connection object even when connecting failed, and it carries the error
  // text, so the caller must pass it to PQfinish in either case.
  PGconn* conn = PQconnectdb(dsn.c_str());
  if (PQstatus(conn) == CONNECTION_OK)
    PQsetNoticeProcessor(
        conn, [](void*, const char*) {}, nullptr);
  return conn;
}

// Runs SQL through the simple query protocol (several statements allowed).
std::string ExecOn(const std::string& dsn, std::string_view sql) {
  std::unique_ptr<PGconn, void (*)(PGconn*)> guard(Connect(dsn), PQfinish);
  PGconn* conn = guard.get();
  if (PQstatus(conn) != CONNECTION_OK) return PQerrorMessage(conn);
  std::string text(sql);
  // PQexec stops at the first statement that fails and returns the last result it got, so checking
  // this one result covers the whole text.
  PGresult* res = PQexec(conn, text.c_str());
  std::string error;
  ExecStatusType s = PQresultStatus(res);
  if (s != PGRES_COMMAND_OK && s != PGRES_TUPLES_OK && s != PGRES_EMPTY_QUERY)
    error = PQresultErrorMessage(res);
  PQclear(res);
  return error;
}

std::string ReadFile(const std::string& path) {
  std::ifstream in(path);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// Quotes a value for a key=value connection string, where a backslash escapes quotes and
// backslashes: it's becomes 'it\'s'.
std::string Quote(std::string_view v) {
  std::string out = "'";
  for (char c : v) {
    if (c == '\'' || c == '\\') out += '\\';
    out += c;
  }
  return out + "'";
}

}  // namespace

// libpq does the parsing, so a URI works as input too. For example, "host=h dbname=a" with dbname
// b gives "host='h' dbname='b'". A string that does not parse gives an empty result.
std::string WithDatabase(std::string_view dsn, std::string_view dbname) {
  std::string text(dsn);
  PQconninfoOption* opts = PQconninfoParse(text.c_str(), nullptr);
  if (opts == nullptr) return "";
  std::string out;
  for (PQconninfoOption* o = opts; o->keyword; ++o) {
    std::string_view key = o->keyword;
    if (key == "dbname" || o->val == nullptr) continue;
    out += std::string(key) + "=" + Quote(o->val) + " ";
  }
  PQconninfoFree(opts);
  return out + "dbname=" + Quote(dbname);
}

TestDatabase::TestDatabase(std::string_view label) {
  const char* admin = std::getenv("TEST_PG_ADMIN_DSN");
  if (admin == nullptr || *admin == '\0') {
    if (testsupport::InCi())
      error_ = "TEST_PG_ADMIN_DSN is not set (scripts/test sets it); CI runs every suite";
    else
      skipped_ = true;
    return;
  }
  admin_dsn_ = admin;
  static std::atomic<int> counter{0};
  std::string name = "t_";
  // The name goes into SQL unquoted, so other characters become underscores and letters are
  // lowered: "Pg-Pool" gives t_pg_pool. Stopping at 40 characters leaves room for the suffix
  // within PostgreSQL's 63-byte limit on names.
  for (char c : label) {
    if (name.size() >= 40) break;
    name += std::isalnum(static_cast<unsigned char>(c)) ? static_cast<char>(std::tolower(c)) : '_';
  }
  // The process id separates test programs running at once, and the counter separates objects
  // within one program.
  name += "_" + std::to_string(::getpid()) + "_" + std::to_string(counter++);
  name_ = name;

  // A process id can come round again, so a database left by an earlier run may hold this name.
  // DROP and CREATE are sent separately because neither may run inside a transaction block, which
  // several statements in one PQexec would form.
  if (std::string e = ExecOn(admin_dsn_, "DROP DATABASE IF EXISTS " + name_ + " WITH (FORCE)"); !e.empty()) {
    error_ = e;
    return;
  }
  if (std::string e = ExecOn(admin_dsn_, "CREATE DATABASE " + name_); !e.empty()) {
    error_ = e;
    return;
  }
  dsn_ = WithDatabase(admin_dsn_, name_);
  std::string schema = ReadFile(SITE_SOURCE_DIR "/db/schema.sql");
  if (schema.empty()) {
    error_ = "cannot read db/schema.sql";
    return;
  }
  error_ = ExecOn(dsn_, schema);
}

TestDatabase::~TestDatabase() {
  // PQfinish accepts null, so this also works when Query was never called. FORCE ends sessions
  // that others still have open, which would otherwise block the drop.
  PQfinish(session_);
  if (!name_.empty()) ExecOn(admin_dsn_, "DROP DATABASE IF EXISTS " + name_ + " WITH (FORCE)");
}

std::string TestDatabase::Exec(std::string_view sql) const { return ExecOn(dsn_, sql); }

err::Result<pg::Result> TestDatabase::Query(std::string_view sql,
                                            std::initializer_list<pg::Param> params) const {
  if (dsn_.empty()) return err::Fail(err::Code::kUnavailable, "testdb: no database: " + error_);
  std::lock_guard lock(session_mu_);
  // A lost connection shows in the status only after a statement has failed on it. That call
  // returns the error, and the next one connects again here.
  if (session_ == nullptr || PQstatus(session_) != CONNECTION_OK) {
    PQfinish(session_);
    session_ = Connect(dsn_);
    if (PQstatus(session_) != CONNECTION_OK) return err::Fail(pg::ConnError(session_, "connection failed"));
    // Timestamps are read in ISO form, as the pool's sessions ask for.
    PGresult* set = PQexec(session_, "SET DateStyle TO ISO");
    const bool set_ok = PQresultStatus(set) == PGRES_COMMAND_OK;
    PQclear(set);
    if (!set_ok) return err::Fail(pg::ConnError(session_, "could not set DateStyle"));
  }
  std::vector<const char*> values;
  // A null pointer in the array is how libpq is told of an SQL NULL; an empty string would be a
  // value.
  for (const pg::Param& p : params) values.push_back(p.IsNull() ? nullptr : p.Text().c_str());
  const std::string text(sql);
  pg::ResultPtr res(PQexecParams(session_, text.c_str(), static_cast<int>(values.size()), nullptr,
                                 values.data(), nullptr, nullptr, 0));
  if (!pg::Succeeded(res.get())) return err::Fail(pg::ResultError(res.get(), session_));
  return pg::Result(res.release());
}

// Standard output goes to the caller and standard error is appended to a log under root_, so root_
// must be set first. A failure returns the whole log, including what earlier runs wrote.
std::string PrivateServer::RunScript(const std::string& command_line, std::string* out) {
  std::string cmd = command_line + " 2>>" + root_ + "/scripts.log";
  FILE* p = ::popen(cmd.c_str(), "r");
  if (p == nullptr) return "cannot run " + command_line;
  char buf[512];
  std::string text;
  while (size_t n = std::fread(buf, 1, sizeof buf, p)) text.append(buf, n);
  int status = ::pclose(p);
  if (out) *out = text;
  if (status != 0) return command_line + " failed:\n" + ReadFile(root_ + "/scripts.log");
  return "";
}

PrivateServer::PrivateServer() {
  // The same server binaries scripts/pg-start will use.
  const char* bin = std::getenv("PG_BIN");
  const std::string initdb = std::string(bin && *bin ? bin : "/usr/lib/postgresql/15/bin") + "/initdb";
  if (::access(initdb.c_str(), X_OK) != 0) {
    if (testsupport::InCi())
      error_ = "no PostgreSQL server binaries: " + initdb + " (set PG_BIN); CI runs every suite";
    else
      skipped_ = true;
    return;
  }
  char tmpl[] = "/tmp/site-pg-XXXXXX";
  if (::mkdtemp(tmpl) == nullptr) {
    error_ = "cannot make a temporary directory";
    return;
  }
  root_ = tmpl;
  port_ = std::to_string(testsupport::FreePort());
  error_ = Start();
  while (!dsn_.empty() && (dsn_.back() == '\n' || dsn_.back() == ' ')) dsn_.pop_back();
}

std::string PrivateServer::Start() {
  std::string out;
  std::string e = RunScript(SITE_SOURCE_DIR "/scripts/pg-start " + root_ + "/pg " + port_, &out);
  // Only the first successful start sets dsn_. Later starts reuse the same directory and port, so
  // the string, trimmed by the constructor, still holds.
  if (e.empty() && dsn_.empty()) dsn_ = out;
  return e;
}

std::string PrivateServer::Stop() {
  return RunScript(SITE_SOURCE_DIR "/scripts/pg-stop " + root_ + "/pg", nullptr);
}

// An empty root_ means no directory was made, so there is nothing to stop. The server is stopped
// before its files go, and the error_code overload keeps a failed removal from throwing out of the
// destructor.
PrivateServer::~PrivateServer() {
  if (root_.empty()) return;
  Stop();
  std::error_code ec;
  std::filesystem::remove_all(root_, ec);
}

}  // namespace testdb
