// The codes of the server's errors, from their SQLSTATE (pg/errors.hpp).
#include <gtest/gtest.h>

#include <ostream>
#include <string>

#include "error/error.hpp"
#include "pg/errors.hpp"

namespace {

struct SqlStateCase {
  const char* sqlstate;
  err::Code want;
};

void PrintTo(const SqlStateCase& c, std::ostream* os) {
  *os << "\"" << c.sqlstate << "\" -> " << err::CodeName(c.want);
}

class SqlStateTest : public ::testing::TestWithParam<SqlStateCase> {};

TEST_P(SqlStateTest, MapsToCode) {
  EXPECT_EQ(err::CodeName(pg::CodeForSqlState(GetParam().sqlstate)), err::CodeName(GetParam().want));
}

using C = err::Code;
INSTANTIATE_TEST_SUITE_P(
    Table, SqlStateTest,
    ::testing::Values(SqlStateCase{"23505", C::kAlreadyExists},     // unique_violation
                      SqlStateCase{"08000", C::kUnavailable},       // connection_exception
                      SqlStateCase{"08003", C::kUnavailable},       // connection_does_not_exist
                      SqlStateCase{"08006", C::kUnavailable},       // connection_failure
                      SqlStateCase{"08P01", C::kUnavailable},       // protocol_violation
                      SqlStateCase{"57P01", C::kUnavailable},       // admin_shutdown
                      SqlStateCase{"57P02", C::kUnavailable},       // crash_shutdown
                      SqlStateCase{"57P03", C::kUnavailable},       // cannot_connect_now
                      SqlStateCase{"53300", C::kUnavailable},       // too_many_connections
                      SqlStateCase{"40001", C::kUnavailable},       // serialization_failure
                      SqlStateCase{"40P01", C::kUnavailable},       // deadlock_detected
                      SqlStateCase{"57014", C::kDeadlineExceeded},  // query_canceled
                      SqlStateCase{"23502", C::kInvalidArgument},   // not_null_violation
                      SqlStateCase{"23503", C::kInvalidArgument},   // foreign_key_violation
                      SqlStateCase{"23514", C::kInvalidArgument},   // check_violation
                      SqlStateCase{"23000", C::kInvalidArgument},   // integrity_constraint_violation
                      SqlStateCase{"22001", C::kInvalidArgument},   // string_data_right_truncation
                      SqlStateCase{"22021", C::kInvalidArgument},   // character_not_in_repertoire
                      SqlStateCase{"22P02", C::kInvalidArgument},   // invalid_text_representation
                      SqlStateCase{"22003", C::kInvalidArgument},   // numeric_value_out_of_range
                      SqlStateCase{"42P01", C::kInternal},          // undefined_table
                      SqlStateCase{"42601", C::kInternal},          // syntax_error
                      SqlStateCase{"40000", C::kInternal},          // transaction_rollback, not retried
                      SqlStateCase{"53100", C::kInternal},          // disk_full
                      SqlStateCase{"57000", C::kInternal},          // operator_intervention
                      SqlStateCase{"57P04", C::kInternal},          // database_dropped
                      SqlStateCase{"XX000", C::kInternal},          // internal_error
                      SqlStateCase{"", C::kInternal}, SqlStateCase{"235", C::kInternal},
                      SqlStateCase{"235050", C::kInternal}),
    [](const ::testing::TestParamInfo<SqlStateCase>& info) {
      std::string name = info.param.sqlstate;
      return name.empty() ? std::string("empty") : "sqlstate_" + name;
    });

TEST(NoRows, IsAFixedNotFound) {
  EXPECT_EQ(pg::ErrNoRows.code(), err::Code::kNotFound);
  EXPECT_EQ(pg::ErrNoRows, pg::ErrNoRows);
  EXPECT_NE(err::Error(err::Code::kNotFound, pg::ErrNoRows.text()), pg::ErrNoRows);
}

}  // namespace
