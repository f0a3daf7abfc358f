#pragma once

// What only a build with the test seams has.
namespace norv::audit {

// Start-up's part: NORV_AUDIT_TEST_WAIT_LIMIT_MS=N in the server's environment makes every
// wait on shared state last at most N ms in every server process, which inherits it by fork.
// Nothing in a build without the seams.
void apply_test_settings();

}  // namespace norv::audit
