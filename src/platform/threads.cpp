// Platform threads: created suspended (held at a start gate until resumed), with priority,
// processor choice and a debugger-visible name.
#include <pthread.h>
#include <sched.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cstring>
#include <new>

#include "platform/platform.h"

namespace vexo::platform {

namespace {

// What a thread handle points to.
struct ThreadControl {
  pthread_t Thread;
  ThreadStart Start;
  void* Argument;
  pthread_mutex_t Gate;
  pthread_cond_t GateChanged;
  bool IdKnown;
  bool Resumed;
  uint32_t OsId;
  uint32_t IdealProcessor;
};

ThreadControl* Control(ThreadHandle thread) { return reinterpret_cast<ThreadControl*>(thread); }

uint32_t OsThreadId() { return static_cast<uint32_t>(::syscall(SYS_gettid)); }

void* StartRoutine(void* argument) {
  ThreadControl* c = static_cast<ThreadControl*>(argument);
  pthread_mutex_lock(&c->Gate);
  c->OsId = OsThreadId();
  c->IdKnown = true;
  pthread_cond_broadcast(&c->GateChanged);
  while (!c->Resumed) pthread_cond_wait(&c->GateChanged, &c->Gate);
  pthread_mutex_unlock(&c->Gate);
  c->Start(c->Argument);
  return nullptr;
}

// Priorities -2..+2 are nice steps of 5 around the nice value of the process's main thread.
int BaseNice() {
  static const int base = getpriority(PRIO_PROCESS, static_cast<id_t>(getpid()));
  return base;
}

}  // namespace

ThreadHandle ThreadCreateSuspended(ThreadStart start, void* argument, uint32_t stack_size,
                                   uint32_t* os_id) {
  ThreadControl* c = new (std::nothrow) ThreadControl{};
  if (c == nullptr) return 0;
  c->Start = start;
  c->Argument = argument;
  pthread_mutex_init(&c->Gate, nullptr);
  pthread_cond_init(&c->GateChanged, nullptr);

  // The console commits `stack_size` and reserves at least 1 MiB; give the same room here.
  const uint64_t page = static_cast<uint64_t>(sysconf(_SC_PAGESIZE));
  uint64_t stack = stack_size < (1u << 20) ? (1u << 20) : stack_size;
  stack = (stack + page - 1) / page * page;
  pthread_attr_t attr;
  pthread_attr_init(&attr);
  pthread_attr_setstacksize(&attr, static_cast<size_t>(stack));
  const int err = pthread_create(&c->Thread, &attr, StartRoutine, c);
  pthread_attr_destroy(&attr);
  if (err != 0) {
    pthread_cond_destroy(&c->GateChanged);
    pthread_mutex_destroy(&c->Gate);
    delete c;
    return 0;
  }
  pthread_mutex_lock(&c->Gate);
  while (!c->IdKnown) pthread_cond_wait(&c->GateChanged, &c->Gate);
  pthread_mutex_unlock(&c->Gate);
  if (os_id) *os_id = c->OsId;
  return reinterpret_cast<ThreadHandle>(c);
}

void ThreadResume(ThreadHandle thread) {
  ThreadControl* c = Control(thread);
  pthread_mutex_lock(&c->Gate);
  c->Resumed = true;
  pthread_cond_broadcast(&c->GateChanged);
  pthread_mutex_unlock(&c->Gate);
}

bool ThreadSetPriority(ThreadHandle thread, int32_t priority) {
  if (priority < -2 || priority > 2) return false;
  int nice = BaseNice() - 5 * priority;
  nice = nice < -20 ? -20 : (nice > 19 ? 19 : nice);
  // Raising a priority needs a privilege most processes lack; then the thread keeps its own.
  return setpriority(PRIO_PROCESS, static_cast<id_t>(Control(thread)->OsId), nice) == 0;
}

int32_t ThreadCurrentPriority() {
  const int nice = getpriority(PRIO_PROCESS, static_cast<id_t>(OsThreadId()));
  const int diff = BaseNice() - nice;
  int32_t priority = (diff >= 0 ? diff + 2 : diff - 2) / 5;
  return priority < -2 ? -2 : (priority > 2 ? 2 : priority);
}

bool ThreadSetIdealProcessor(ThreadHandle thread, uint32_t processor) {
  Control(thread)->IdealProcessor = processor;
  return true;
}

bool ThreadSetAffinityMask(ThreadHandle thread, uint64_t mask) {
  cpu_set_t set;
  CPU_ZERO(&set);
  for (int i = 0; i < 64; ++i) {
    if (mask & (1ull << i)) CPU_SET(i, &set);
  }
  return pthread_setaffinity_np(Control(thread)->Thread, sizeof(set), &set) == 0;
}

bool ThreadJoin(ThreadHandle thread) {
  if (thread == 0 || thread == ~0ull) return false;
  return pthread_join(Control(thread)->Thread, nullptr) == 0;
}

void ThreadClose(ThreadHandle thread) {
  if (thread == 0 || thread == ~0ull) return;
  ThreadControl* c = Control(thread);
  pthread_cond_destroy(&c->GateChanged);
  pthread_mutex_destroy(&c->Gate);
  delete c;
}

void ThreadSetCurrentName(const char* name) {
  char shortened[16];
  std::strncpy(shortened, name, sizeof(shortened) - 1);
  shortened[sizeof(shortened) - 1] = 0;
  pthread_setname_np(pthread_self(), shortened);
}

uint32_t CurrentThreadId() {
  // Asked on every lock, so the ID is kept per thread (constant-initialised, no guard).
  static thread_local uint32_t id = 0;
  if (id == 0) id = OsThreadId();
  return id;
}

}  // namespace vexo::platform
