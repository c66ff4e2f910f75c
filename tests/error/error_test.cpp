// The error type: identity, codes and results.
#include <gtest/gtest.h>

#include <set>
#include <string>

#include "error/error.hpp"

namespace {

// File-scope constant, so Find and the test compare against the same object's identity.
const err::Error ErrFixed{err::Code::kNotFound, "fixed"};

err::Result<int> Find(bool found) {
  if (found) return 7;
  return err::Fail(ErrFixed);
}

TEST(Error, FixedErrorsAreRecognisedByIdentityNotText) {
  const auto missing = Find(false);
  // The ASSERT ends the test here if a value came back, so error() is read only from a failed
  // result.
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error(), ErrFixed);  // a copy travels with its identity
  const err::Error lookalike{err::Code::kNotFound, "fixed"};
  EXPECT_NE(lookalike, ErrFixed);  // same code and text, made separately
  EXPECT_EQ(Find(true).value(), 7);
}

TEST(Error, EveryCodeHasItsOwnName) {
  std::set<std::string> names;
  // The codes are listed by hand, so a new code needs a new entry here and a higher count below.
  // The set drops duplicates: two codes sharing a name would leave eight entries.
  for (err::Code code :
       {err::Code::kInvalidArgument, err::Code::kNotFound, err::Code::kAlreadyExists,
        err::Code::kPermissionDenied, err::Code::kResourceExhausted, err::Code::kDeadlineExceeded,
        err::Code::kUnavailable, err::Code::kInternal, err::Code::kCancelled})
    names.insert(std::string(err::CodeName(code)));
  EXPECT_EQ(names.size(), 9u);
  EXPECT_EQ(err::CodeName(err::Code::kUnavailable), "unavailable");
}

}  // namespace
