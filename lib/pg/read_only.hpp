#pragma once
// Whether a statement only reads, told from its text: one lost with its
// connection may then be sent again without doing anything twice.
#include <string_view>

namespace pg {

// A SELECT (or WITH ... SELECT) naming no word that writes, locks or moves a
// sequence (INSERT, UPDATE, DELETE, MERGE, INTO, FOR, LOCK, CALL, COPY,
// nextval, setval, set_config, pg_notify, the advisory locks), wherever the
// word stands: a word in a literal or a comment only makes the answer
// "no", which is always safe. A function of the database's own that writes
// is not seen: statements that call one are not for this test.
bool OnlyReads(std::string_view sql);

}  // namespace pg
