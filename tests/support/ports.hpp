#pragma once
// Loopback ports and the rule for prerequisites, shared by every suite that
// starts servers of its own.
namespace testsupport {

// A loopback TCP port that nothing listens on right now (the kernel's choice
// for an ephemeral bind). Another process may take it before the caller
// binds it, so starts that bind it should be retried on failure.
int FreePort();

// True when running in CI (CI set to anything but "", "0" or "false"): a
// missing prerequisite (database, PostgreSQL binaries, node) fails there
// instead of skipping, so a suite never passes by not running.
bool InCi();

}  // namespace testsupport
