// Starting and stopping the numbered decode threads: the results and pending error texts of
// every call in every thread state, the threads' names and IDs, and reuse of a number.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <fstream>
#include <functional>
#include <string>
#include <thread>

#include "async/async_threads.h"
#include "vexo.h"

namespace vexo {
namespace {

// Drives the public start, stop and platform-info calls against real threads and compares return
// values with the error text they leave pending. Pending() turns a null text into an empty string,
// so "no error" can be compared like any other text. The thread numbers are process-wide state
// shared by the tests, so each test has to request a stop and then wait for it before it ends;
// otherwise a later start of the same number would be refused as already loaded.
std::string Pending() {
  const char* text = AsyncPendingError();
  return text ? text : "";
}

// A new thread names itself once it runs, so the name is looked for until it shows (or a few
// seconds have passed).
std::string ThreadName(uint32_t os_id, const std::string& want) {
  // The last name read is returned even if it never matched, so a failed comparison shows what the
  // thread was really called. The file is reopened on each try because the name may change between
  // reads.
  std::string name;
  for (int tries = 0; tries < 2000 && name != want; ++tries) {
    if (tries) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    std::ifstream comm("/proc/self/task/" + std::to_string(os_id) + "/comm");
    std::getline(comm, name);
  }
  return name;
}

// One row of the call table. The call is stored and run later by the loop, so building the table
// starts nothing.
struct Step {
  const char* what;
  std::function<uint32_t()> call;
  uint32_t result;
  const char* pending;  // "" = none
};

TEST(AsyncThreads, StartAndStopFollowTheirResultTables) {
  // Thread 3 is started by the rows below and 5 never is, so the multi calls meet one success and
  // one failure: 1 | 0 gives 1, while the error from 5 still stays pending.
  const int32_t pair[2] = {3, 5};
  // The order of the rows matters, as each relies on the thread state left by those before it.
  const Step steps[] = {
      {"start 7", [] { return VexoStartAsyncThread(7); }, 0, kAsyncErrOutOfRange},
      {"start -1", [] { return VexoStartAsyncThread(-1); }, 0, kAsyncErrOutOfRange},
      {"start 3", [] { return VexoStartAsyncThread(3); }, 1, ""},
      {"start 3 again", [] { return VexoStartAsyncThread(3); }, 0, kAsyncErrAlreadyLoaded},
      {"wait-stop 3 without a request", [] { return VexoWaitStopAsyncThread(3); }, 0, kAsyncErrWaitNotQueued},
      {"request-stop 5 (not started)", [] { return VexoRequestStopAsyncThread(5); }, 0, kAsyncErrNotStarted},
      {"request-stop 7", [] { return VexoRequestStopAsyncThread(7); }, 0, kAsyncErrOutOfRange},
      {"wait-stop -2", [] { return VexoWaitStopAsyncThread(-2); }, 0, kAsyncErrOutOfRange},
      {"wait-stop 5 (not started)", [] { return VexoWaitStopAsyncThread(5); }, 0, kAsyncErrWaitNotQueued},
      {"request-stop 3", [] { return VexoRequestStopAsyncThread(3); }, 1, ""},
      {"start 3 while stopping", [] { return VexoStartAsyncThread(3); }, 0, kAsyncErrAlreadyLoaded},
      {"request-stop 3 again (still counts as started)", [] { return VexoRequestStopAsyncThread(3); }, 1, ""},
      {"wait-stop 3", [] { return VexoWaitStopAsyncThread(3); }, 1, ""},
      {"wait-stop 3 again", [] { return VexoWaitStopAsyncThread(3); }, 0, kAsyncErrWaitNotQueued},
      {"request-stop 3 after the wait", [] { return VexoRequestStopAsyncThread(3); }, 0, kAsyncErrNotStarted},
      {"start 3 after the wait", [] { return VexoStartAsyncThread(3); }, 1, ""},
      {"multi request-stop {3, 5}: OR of 1 and 0", [&] { return VexoRequestStopAsyncThreadsMulti(pair, 2); }, 1,
       kAsyncErrNotStarted},
      {"multi wait-stop {3, 5}", [&] { return VexoWaitStopAsyncThreadsMulti(pair, 2); }, 1, kAsyncErrWaitNotQueued},
      {"multi request-stop {3, 5}, both stopped", [&] { return VexoRequestStopAsyncThreadsMulti(pair, 2); }, 0,
       kAsyncErrNotStarted},
      {"multi request-stop, null list", [] { return VexoRequestStopAsyncThreadsMulti(nullptr, 2); }, 0, ""},
      {"multi wait-stop, null list", [] { return VexoWaitStopAsyncThreadsMulti(nullptr, 1); }, 0, ""},
  };
  for (const Step& s : steps) {
    // Without this, an error left by an earlier row could satisfy or spoil the check of this one.
    AsyncClearPendingError();
    EXPECT_EQ(s.call(), s.result) << s.what;
    EXPECT_EQ(Pending(), s.pending) << s.what;
  }
  for (int32_t n = 0; n < kAsyncThreadCount; ++n) EXPECT_EQ(AsyncThreadState(n), kAsyncNotStarted) << n;
}

TEST(AsyncThreads, AllSevenRunUnderTheirNamesAndReportTheirIds) {
  // All seven are started before any is queried, so they exist side by side.
  for (int32_t n = 0; n < kAsyncThreadCount; ++n) ASSERT_EQ(VexoStartAsyncThread(n), 1u) << n;
  for (int32_t n = 0; n < kAsyncThreadCount; ++n) {
    uint32_t id = 0;
    ASSERT_EQ(VexoGetPlatformInfo(1024 + n, &id), 1u) << n;
    EXPECT_NE(id, 0u);
    const std::string want = "VexoAsy" + std::to_string(n);
    EXPECT_EQ(ThreadName(id, want), want);
  }
  // Kind 1031 would be thread 7, which cannot exist.
  uint32_t id = 12345;
  EXPECT_EQ(VexoGetPlatformInfo(1031, &id), 0u);
  EXPECT_EQ(Pending(), kAsyncErrOutOfRange);
  // A failed query must leave the caller's variable as it was.
  EXPECT_EQ(id, 12345u);

  const int32_t all[7] = {0, 1, 2, 3, 4, 5, 6};
  EXPECT_EQ(VexoRequestStopAsyncThreadsMulti(all, 7), 1u);
  EXPECT_EQ(VexoWaitStopAsyncThreadsMulti(all, 7), 1u);
  // The same query succeeded while thread 2 ran; after the wait its ID is no longer available.
  EXPECT_EQ(VexoGetPlatformInfo(1024 + 2, &id), 0u);
  EXPECT_EQ(Pending(), kAsyncErrNotStarted);
}

TEST(AsyncThreads, AStopRequestedThreadTakesNoMoreRequests) {
  ASSERT_EQ(VexoStartAsyncThread(1), 1u);
  // The 256-byte alignment keeps the low eight bits of the address zero, and the range 0x10 (one
  // slice, from slice 0) fits in those bits.
  alignas(256) static uint8_t movie[256];
  ASSERT_EQ(VexoRequestStopAsyncThread(1), 1u);
  // The request would sit behind the stop message and never be answered.
  EXPECT_EQ(AsyncPostRequest(1, movie, 0x10), AsyncPosted::kRefused);
  EXPECT_EQ(Pending(), kAsyncErrNotStarted);
  EXPECT_EQ(AsyncRequestSpace(1), 0u);
  // Its reply queue can still be drained until the wait.
  AsyncReply reply{};
  EXPECT_EQ(AsyncTakeReply(1, 0, &reply), AsyncTake::kNothing);
  // Finding nothing on a stopping thread is not an error, unlike the same result after the wait
  // below, so only the pending text tells the two apart.
  EXPECT_EQ(Pending(), "");
  EXPECT_EQ(VexoWaitStopAsyncThread(1), 1u);
  EXPECT_EQ(AsyncTakeReply(1, 0, &reply), AsyncTake::kNothing);
  EXPECT_EQ(Pending(), kAsyncErrNotStarted);
  EXPECT_EQ(AsyncTakeReply(9, 0, &reply), AsyncTake::kNothing);
  EXPECT_EQ(Pending(), kAsyncErrOutOfRange);
}

}  // namespace
}  // namespace vexo
