// What libpq and others send while a capture is under way waits in the
// batch, and leaves with its flush, whole and in order.
#include "pg/send_batch.hpp"

#include <gtest/gtest.h>
#include <libpq-fe.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "support/testdb.hpp"

namespace {

testdb::TestDatabase& Db() {
  static testdb::TestDatabase db("send_batch");
  return db;
}

bool Readable(int fd, int wait_ms) {
  pollfd p{fd, POLLIN, 0};
  return ::poll(&p, 1, wait_ms) == 1;
}

// libpq, a shared library, sends through the send() this library defines.
TEST(SendBatch, StatementsLibpqSendsWaitInTheBatchAndLeaveTogether) {
  TESTDB_REQUIRE(Db());
  PGconn* conn = PQconnectdb(Db().Dsn().c_str());
  ASSERT_EQ(PQstatus(conn), CONNECTION_OK) << PQerrorMessage(conn);
  ASSERT_EQ(PQsetnonblocking(conn, 1), 0);
  ASSERT_EQ(PQenterPipelineMode(conn), 1);
  const int fd = PQsocket(conn);
  pg::SendBatch batch;
  const std::vector<std::string> values = {"7", "8", "9"};
  {
    const pg::SendBatch::Capture capture = batch.Capturing(fd);
    for (const std::string& v : values) {
      const char* param = v.c_str();
      ASSERT_EQ(PQsendQueryParams(conn, "SELECT $1::int4 * 2", 1, nullptr, &param, nullptr, nullptr, 0), 1);
      ASSERT_EQ(PQpipelineSync(conn), 1);
    }
    EXPECT_EQ(capture.from(), 0u);
  }
  EXPECT_GT(batch.Taken(), 0u);
  EXPECT_EQ(batch.Written(), 0u);
  EXPECT_FALSE(Readable(fd, 200)) << "the server answered statements that were not sent";

  auto flushed = batch.Flush(fd);
  ASSERT_TRUE(flushed) << flushed.error().text();
  EXPECT_TRUE(*flushed);
  EXPECT_TRUE(batch.Empty());
  EXPECT_EQ(batch.Written(), batch.Taken());

  std::vector<std::string> answers;
  int syncs = 0;
  while (syncs < 3) {
    if (PQisBusy(conn)) {
      ASSERT_TRUE(Readable(fd, 10000)) << "no answer";
      ASSERT_EQ(PQconsumeInput(conn), 1) << PQerrorMessage(conn);
      continue;
    }
    PGresult* res = PQgetResult(conn);
    if (res == nullptr) continue;  // the end of one statement's results
    if (PQresultStatus(res) == PGRES_PIPELINE_SYNC) {
      ++syncs;
    } else {
      EXPECT_EQ(PQresultStatus(res), PGRES_TUPLES_OK) << PQresultErrorMessage(res);
      if (PQntuples(res) == 1) answers.emplace_back(PQgetvalue(res, 0, 0));
    }
    PQclear(res);
  }
  EXPECT_EQ(answers, (std::vector<std::string>{"14", "16", "18"}));
  PQfinish(conn);
}

class SendBatchSocketTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, ends), 0);
    const int small = 4096;  // the kernel doubles it; still far below what is sent
    ASSERT_EQ(::setsockopt(ends[0], SOL_SOCKET, SO_SNDBUF, &small, sizeof small), 0);
  }
  void TearDown() override {
    for (int fd : ends)
      if (fd >= 0) ::close(fd);
  }
  // Reads what is there now from the far end.
  std::string Drain() {
    std::string got;
    char buf[65536];
    while (Readable(ends[1], 0)) {
      const ssize_t n = ::recv(ends[1], buf, sizeof buf, 0);
      if (n <= 0) break;
      got.append(buf, static_cast<size_t>(n));
    }
    return got;
  }

  int ends[2] = {-1, -1};
  pg::SendBatch batch;
};

// More than the socket takes at once goes on each flush where the last one
// stopped; sends on other descriptors pass meanwhile.
TEST_F(SendBatchSocketTest, WhatTheSocketCannotTakeYetGoesLaterInOrder) {
  std::string sent;
  {
    const pg::SendBatch::Capture capture = batch.Capturing(ends[0]);
    for (char c = 'a'; c < 'e'; ++c) {
      const std::string part(300000, c);
      EXPECT_EQ(::send(ends[0], part.data(), part.size(), MSG_NOSIGNAL), static_cast<ssize_t>(part.size()));
      sent += part;
    }
    EXPECT_EQ(::send(ends[1], "back", 4, MSG_NOSIGNAL), 4) << "another descriptor's send was held";
  }
  EXPECT_EQ(batch.Taken(), sent.size());
  EXPECT_FALSE(Readable(ends[1], 0)) << "captured bytes went out before the flush";

  std::string got;
  int partial = 0;
  for (int i = 0; i < 10000; ++i) {
    auto all = batch.Flush(ends[0]);
    ASSERT_TRUE(all) << all.error().text();
    got += Drain();
    if (*all) break;
    ++partial;
  }
  got += Drain();
  EXPECT_GT(partial, 0) << "the socket took everything at once: the test shows nothing";
  EXPECT_TRUE(batch.Empty());
  EXPECT_EQ(batch.Written(), sent.size());
  EXPECT_TRUE(got == sent) << "bytes lost or out of order: " << got.size() << " of " << sent.size();
  char back[4];
  EXPECT_EQ(::recv(ends[0], back, sizeof back, 0), 4);
}

// A socket that cannot be written fails the flush; what was held is dropped,
// and the bytes never written stay counted as such.
TEST_F(SendBatchSocketTest, ASocketThatCannotBeWrittenFailsTheFlush) {
  {
    const pg::SendBatch::Capture capture = batch.Capturing(ends[0]);
    EXPECT_EQ(::send(ends[0], "statement", 9, MSG_NOSIGNAL), 9);
  }
  ::close(ends[1]);
  ends[1] = -1;
  auto all = batch.Flush(ends[0]);
  ASSERT_FALSE(all);
  EXPECT_EQ(all.error().code(), err::Code::kUnavailable);
  EXPECT_EQ(all.error().text(), "pg: could not send statement: Broken pipe");
  EXPECT_TRUE(batch.Empty());
  EXPECT_EQ(batch.Written(), 0u);
}

}  // namespace
