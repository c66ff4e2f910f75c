/*
 * Tests password hashing with Argon2id, from the encoded text to the memory behind it. Hashes made
 * by HashPassword, by a local helper and by the reference tool go through VerifyPassword, which
 * has three outcomes: a match, no match (also for malformed text), and an error for parameters
 * outside the policy. A running count of derivations shows whether the costly work took place. The
 * last tests look at the memory blocks kept between derivations: how many there are under
 * concurrent calls, and whether idle ones give their pages back.
 */
#include "crypto/password_hash.hpp"

#include <gtest/gtest.h>

#include <unistd.h>

#include <chrono>
#include <fstream>
#include <regex>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "crypto/argon2_memory.hpp"
#include "crypto/argon2id.hpp"
#include "crypto/base64.hpp"
#include "host/processors.hpp"

namespace {

// The verdict of a verification; a verification that could not run fails the test.
bool Verifies(std::string_view password, std::string_view encoded) {
  auto verified = crypto::VerifyPassword(password, encoded);
  // GoogleTest evaluates the streamed text only when the check fails, so error() is not asked of a
  // result that holds a verdict.
  EXPECT_TRUE(verified) << verified.error().text();
  // After an error the test is already marked as failed, so this false cannot let an EXPECT_FALSE
  // around the call hide it.
  return verified.value_or(false);
}

// An encoded hash of password made here with the given parameters.
std::string Made(std::string_view password, const crypto::Argon2Params& params) {
  // Sixteen bytes, the same salt that is encoded in kSmall.
  const std::string salt = "somesalt16bytes!";
  auto key = crypto::DeriveArgon2idKey(password, salt, params, 32);
  EXPECT_TRUE(key) << key.error().text();
  // The order m, t, p is part of the format: VerifyPassword turns down a text with the same
  // parameters in another order.
  return "$argon2id$v=19$m=" + std::to_string(params.memory_kib) + ",t=" + std::to_string(params.iterations) +
         ",p=" + std::to_string(params.parallelism) + "$" + crypto::EncodeBase64StdNoPad(salt) + "$" +
         crypto::EncodeBase64StdNoPad(key.value_or(""));
}

// Made with the reference argon2 command-line tool:
//   echo -n pw | argon2 saltsaltsalt -id -m 15 -t 3 -p 2 -l 24 -e
const std::string kForeign =
    "$argon2id$v=19$m=32768,t=3,p=2$c2FsdHNhbHRzYWx0$O6IloDxRPYuHQ1WCz7wug3waT99KyUlZ";
//   echo -n 'correct horse' | argon2 somesalt16bytes! -id -m 12 -t 2 -p 1 -l 16 -e
const std::string kSmall = "$argon2id$v=19$m=4096,t=2,p=1$c29tZXNhbHQxNmJ5dGVzIQ$awYxP2EYj3OWG4ciiMgkmA";

TEST(HashPassword, WritesTheEncodedFormWithTheCreationParameters) {
  auto hash = crypto::HashPassword("s3cret pass");
  ASSERT_TRUE(hash) << hash.error().text();
  const unsigned p = crypto::HashParallelism();
  // The lengths are those of unpadded base64: 22 characters for a 16-byte salt and 43 for a
  // 32-byte key. The parallelism depends on the machine, so it is put in at run time.
  const std::regex form("\\$argon2id\\$v=19\\$m=65536,t=1,p=" + std::to_string(p) +
                        "\\$[A-Za-z0-9+/]{22}\\$[A-Za-z0-9+/]{43}");
  EXPECT_TRUE(std::regex_match(*hash, form)) << *hash;
  // The fixed part is 29 characters up to "p=", 23 for '$' and the salt, and 44 for '$' and the
  // key: 96 in all. Only the digits of the parallelism vary, one to three of them, hence 97 to 99.
  // A change to the memory or iteration figures can shift these numbers.
  EXPECT_EQ(hash->size(), 96 + std::to_string(p).size());
  EXPECT_GE(hash->size(), 97u);
  EXPECT_LE(hash->size(), 99u);

  EXPECT_TRUE(Verifies("s3cret pass", *hash));
  // Near misses: a changed case in the last letter, a trailing blank and an empty password must
  // all fail, so nothing is trimmed or folded.
  EXPECT_FALSE(Verifies("s3cret pasS", *hash));
  EXPECT_FALSE(Verifies("s3cret pass ", *hash));
  EXPECT_FALSE(Verifies("", *hash));

  // A fresh salt each time.
  auto again = crypto::HashPassword("s3cret pass");
  ASSERT_TRUE(again);
  EXPECT_NE(*again, *hash);
}

TEST(HashPassword, HandlesEmptyAndBinaryPasswords) {
  // The explicit length of 10 keeps the NUL and the six letters after it; built from the bare
  // literal the string would end at "nul". The third password starts with bytes that are not valid
  // UTF-8.
  const std::string passwords[] = {"", std::string("nul\0inside", 10), "\xff\xfe unicode \xc3\xa9"};
  for (const auto& password : passwords) {
    auto hash = crypto::HashPassword(password);
    ASSERT_TRUE(hash);
    EXPECT_TRUE(Verifies(password, *hash));
  }
  auto hash = crypto::HashPassword(std::string("nul\0inside", 10));
  // If hashing stopped at the NUL, "nul" alone would match this hash.
  EXPECT_FALSE(Verifies("nul", *hash));
}

// Neither text has the creation parameters. kForeign uses 32768 KiB, three passes, two lanes, a
// 12-byte salt and a 24-byte key, and kSmall has a 16-byte key, so even the key length has to come
// from the text.
TEST(VerifyPassword, TakesEveryParameterFromTheStoredText) {
  EXPECT_TRUE(Verifies("pw", kForeign));
  EXPECT_FALSE(Verifies("pW", kForeign));
  EXPECT_TRUE(Verifies("correct horse", kSmall));
  EXPECT_FALSE(Verifies("correct horsf", kSmall));
}

TEST(VerifyPassword, ReadsTheNumbersAsScanfDoes) {
  // Text after the last number is not examined, blanks before a number are
  // skipped, and the first field is not examined.
  const std::string accepted[] = {
      "$argon2id$v=19trailing$m=4096,t=2,p=1$c29tZXNhbHQxNmJ5dGVzIQ$awYxP2EYj3OWG4ciiMgkmA",
      "$argon2id$v=19$m=4096,t=2,p=1,x=9$c29tZXNhbHQxNmJ5dGVzIQ$awYxP2EYj3OWG4ciiMgkmA",
      "$argon2id$v=+19$m= 4096,t=02,p=1$c29tZXNhbHQxNmJ5dGVzIQ$awYxP2EYj3OWG4ciiMgkmA",
      "anything$argon2id$v=19$m=4096,t=2,p=1$c29tZXNhbHQxNmJ5dGVzIQ$awYxP2EYj3OWG4ciiMgkmA",
  };
  // Every row has the salt and key of kSmall, so a match proves that the odd spelling was still
  // read as m=4096, t=2, p=1.
  for (const auto& encoded : accepted) EXPECT_TRUE(Verifies("correct horse", encoded)) << encoded;
}

// A malformed text is a plain "no match": Verifies would fail the test on an error. Some rows
// guard against numbers being cut short: 257 reduced to 8 bits is 1, the true parallelism of
// kSmall, so that row would match. In the lanes row, Argon2 needs 8 KiB for each lane, so two
// lanes need 16 and m=8 is too little.
TEST(VerifyPassword, RejectsEveryMalformedOrUnsupportedHash) {
  // Each would verify "correct horse" (or "pw") were it not for the defect.
  const std::pair<std::string, std::string> rejected[] = {
      {"five fields", "argon2id$v=19$m=4096,t=2,p=1$c29tZXNhbHQxNmJ5dGVzIQ$awYxP2EYj3OWG4ciiMgkmA"},
      {"seven fields", kSmall + "$"},
      {"argon2i variant", "$argon2i$v=19$m=32768,t=3,p=2$c2FsdHNhbHRzYWx0$bPs1ku+kdT70HxVvh1AeEcLNc9sMNTEO"},
      {"variant case", "$Argon2id$v=19$m=4096,t=2,p=1$c29tZXNhbHQxNmJ5dGVzIQ$awYxP2EYj3OWG4ciiMgkmA"},
      {"version 16", "$argon2id$v=16$m=4096,t=3,p=2$c2FsdHNhbHRzYWx0$J7gp92aaZQrmucqx2RyjL9IzjClG39bd"},
      {"version missing", "$argon2id$19$m=4096,t=2,p=1$c29tZXNhbHQxNmJ5dGVzIQ$awYxP2EYj3OWG4ciiMgkmA"},
      {"version not a number", "$argon2id$v=x$m=4096,t=2,p=1$c29tZXNhbHQxNmJ5dGVzIQ$awYxP2EYj3OWG4ciiMgkmA"},
      {"parameters reordered", "$argon2id$v=19$t=2,m=4096,p=1$c29tZXNhbHQxNmJ5dGVzIQ$awYxP2EYj3OWG4ciiMgkmA"},
      {"parallelism missing", "$argon2id$v=19$m=4096,t=2$c29tZXNhbHQxNmJ5dGVzIQ$awYxP2EYj3OWG4ciiMgkmA"},
      {"negative memory", "$argon2id$v=19$m=-4096,t=2,p=1$c29tZXNhbHQxNmJ5dGVzIQ$awYxP2EYj3OWG4ciiMgkmA"},
      {"salt not base64", "$argon2id$v=19$m=4096,t=2,p=1$c29tZXNhbHQxNmJ5dGVzI-$awYxP2EYj3OWG4ciiMgkmA"},
      {"salt padded", "$argon2id$v=19$m=4096,t=2,p=1$c29tZXNhbHQxNmJ5dGVzIQ==$awYxP2EYj3OWG4ciiMgkmA"},
      {"salt stray bits", "$argon2id$v=19$m=4096,t=2,p=1$c29tZXNhbHQxNmJ5dGVzIR$awYxP2EYj3OWG4ciiMgkmA"},
      {"key stray bits", "$argon2id$v=19$m=4096,t=2,p=1$c29tZXNhbHQxNmJ5dGVzIQ$awYxP2EYj3OWG4ciiMgkmB"},
      {"key truncated", "$argon2id$v=19$m=4096,t=2,p=1$c29tZXNhbHQxNmJ5dGVzIQ$awYxP2EYj3OWG4ciiMgk"},
      {"key empty", "$argon2id$v=19$m=4096,t=2,p=1$c29tZXNhbHQxNmJ5dGVzIQ$"},
      {"zero iterations", "$argon2id$v=19$m=4096,t=0,p=1$c29tZXNhbHQxNmJ5dGVzIQ$awYxP2EYj3OWG4ciiMgkmA"},
      {"zero parallelism", "$argon2id$v=19$m=4096,t=2,p=0$c29tZXNhbHQxNmJ5dGVzIQ$awYxP2EYj3OWG4ciiMgkmA"},
      {"parallelism over 8 bits",
       "$argon2id$v=19$m=4096,t=2,p=257$c29tZXNhbHQxNmJ5dGVzIQ$awYxP2EYj3OWG4ciiMgkmA"},
      {"memory over 32 bits",
       "$argon2id$v=19$m=4294967296,t=2,p=1$c29tZXNhbHQxNmJ5dGVzIQ$awYxP2EYj3OWG4ciiMgkmA"},
      {"memory too small for lanes",
       "$argon2id$v=19$m=8,t=2,p=2$c29tZXNhbHQxNmJ5dGVzIQ$awYxP2EYj3OWG4ciiMgkmA"},
      {"salt under 8 bytes", "$argon2id$v=19$m=4096,t=2,p=1$c2FsdA$awYxP2EYj3OWG4ciiMgkmA"},
      {"empty text", ""},
      {"too long", kSmall + std::string(5000, 'A')},
  };
  // Both passwords are tried on each row because some rows were made from "pw" and the others from
  // "correct horse".
  for (const auto& [what, encoded] : rejected) {
    EXPECT_FALSE(Verifies("correct horse", encoded)) << what;
    EXPECT_FALSE(Verifies("pw", encoded)) << what;
  }
}

// These texts are well formed, so the outcome is an error and not "no match". The limits show in
// the figures: memory times passes may reach 65536 * 4 = 262144. The fifth row asks for 65536 * 5
// = 327680, and the last for 8 * 32769 = 262152, just one pass too many.
TEST(VerifyPassword, RefusesParametersOutsideTheBoundsWithoutDeriving) {
  const char* outside[] = {
      "m=1048576,t=1,p=1",        // 1 GiB
      "m=4294967295,t=2,p=1",     // the most the format holds
      "m=65537,t=1,p=1",          // a KiB over a slot's block
      "m=4096,t=4294967295,p=1",  // a slot busy for ever
      "m=65536,t=5,p=2",          // five passes over a slot's block
      "m=8,t=32769,p=1",          // little memory, one pass too many
  };
  for (const char* params : outside) {
    SCOPED_TRACE(params);
    // The salt and key are valid ones, which leaves the parameters as the only ground for refusal.
    const std::string encoded =
        std::string("$argon2id$v=19$") + params + "$c29tZXNhbHQxNmJ5dGVzIQ$awYxP2EYj3OWG4ciiMgkmA";
    const uint64_t before = crypto::DerivationsRun();
    auto verified = crypto::VerifyPassword("correct horse", encoded);
    ASSERT_FALSE(verified);
    EXPECT_EQ(verified.error().code(), err::Code::kInvalidArgument);
    // The message repeats the parameter field just as it stands in the text.
    EXPECT_EQ(verified.error().text(), std::string("password hash outside policy: ") + params);
    // An unchanged count shows that the refusal came before any derivation, so a stored text
    // cannot make the server do the work it asks for.
    EXPECT_EQ(crypto::DerivationsRun(), before);
  }
}

// The counterpart of the refused rows: 65536 * 4 and 2048 * 128 both come to exactly 262144, and
// 2040 KiB over 255 lanes is exactly 8 KiB each. Tightening a limit breaks this test, loosening it
// breaks the one above.
TEST(VerifyPassword, AcceptsParametersAtTheBounds) {
  const crypto::Argon2Params at_bounds[] = {
      {65536, 4, 1},   // four passes over a slot's block
      {2048, 128, 2},  // the same work over less memory
      {2040, 1, 255},  // the most lanes
  };
  for (const auto& params : at_bounds) {
    const std::string encoded = Made("correct horse", params);
    SCOPED_TRACE(encoded);
    EXPECT_TRUE(Verifies("correct horse", encoded));
    EXPECT_FALSE(Verifies("correct horsf", encoded));
  }
}

// Compares work, not time: a check with no stored hash must cost the same single derivation as a
// wrong password, so that the cost does not tell the two apart.
TEST(VerifyWithoutHash, RunsOneDerivationLikeAVerification) {
  auto hash = crypto::HashPassword("s3cret pass");
  ASSERT_TRUE(hash);
  // Read after HashPassword, whose own derivation would otherwise be counted in the difference.
  // Only differences are compared, since other tests in the process move the count too.
  uint64_t before = crypto::DerivationsRun();
  EXPECT_FALSE(Verifies("wrong", *hash));
  EXPECT_EQ(crypto::DerivationsRun() - before, 1u);
  before = crypto::DerivationsRun();
  // No hash is given, so a true result here cannot mean that the password was right.
  EXPECT_TRUE(crypto::VerifyWithoutHash("wrong"));
  EXPECT_EQ(crypto::DerivationsRun() - before, 1u);
}

TEST(HashPassword, ConcurrentCallsReuseAtMostOneBufferPerSlot) {
  std::vector<std::thread> threads;
  // Three times the processors plus one makes more calls than there are slots. The elements are
  // ints because each thread writes its own; vector<bool> packs several flags into one word, and
  // neighbouring writes would race.
  std::vector<int> ok(3 * host::LogicalProcessors() + 1, 0);
  for (size_t i = 0; i < ok.size(); ++i) {
    // The index is captured by value since the loop goes on changing it. The vector can be
    // captured by reference because every thread is joined before it goes away.
    threads.emplace_back([&ok, i] {
      auto hash = crypto::HashPassword("pw" + std::to_string(i));
      // The && stops at a failed hash, so *hash is read only when there is one.
      ok[i] = hash && Verifies("pw" + std::to_string(i), *hash);
    });
  }
  for (auto& t : threads) t.join();
  for (size_t i = 0; i < ok.size(); ++i) EXPECT_TRUE(ok[i]) << i;
  // The blocks stay pooled after the threads have ended: at least one remains, and however many
  // calls ran, no more than one for each logical processor.
  EXPECT_GE(crypto::PooledBlocks(), 1u);
  EXPECT_LE(crypto::PooledBlocks(), host::LogicalProcessors());
}

// The process's resident memory, in bytes.
std::size_t ResidentBytes() {
  std::ifstream statm("/proc/self/statm");
  std::size_t pages = 0, resident = 0;
  // On Linux the first two numbers in statm are the total and the resident size, both in pages, so
  // the first is read only to get past it. If the read fails, resident stays 0.
  statm >> pages >> resident;
  return resident * static_cast<std::size_t>(sysconf(_SC_PAGESIZE));
}

TEST(HashPassword, IdleBlocksGiveTheirMemoryBackAndStillServe) {
  auto hash = crypto::HashPassword("kept for a while");
  ASSERT_TRUE(hash);
  // With a limit of an hour, the block used a moment ago is not idle long enough and keeps its
  // pages. This gives the level to compare with.
  crypto::ReleaseIdleArgon2Memory(std::chrono::hours(1));
  const std::size_t held = ResidentBytes();
  // A limit of zero makes any block not in use old enough to be released.
  crypto::ReleaseIdleArgon2Memory(std::chrono::seconds(0));
  const std::size_t released = ResidentBytes();
  // Only half of kPooledBytes has to come back, which leaves room for other changes in the
  // process's memory. Adding to the smaller side avoids an unsigned subtraction that would wrap if
  // memory had grown.
  EXPECT_GE(held, released + crypto::kPooledBytes / 2)
      << "a recently used block keeps its pages until idle long enough";
  EXPECT_TRUE(Verifies("kept for a while", *hash)) << "a released block serves the next derivation";
  EXPECT_FALSE(Verifies("another", *hash));
}

}  // namespace
