/*
 * Exercises the replaceable hooks through which the library reaches its host, such as allocators,
 * ticks, task ids, timers and loggers. They are process-wide globals, so the fixture copies the
 * ones the tests change, writes them back afterwards and zeroes the task counters. Allocator tests
 * install counting tables, run a sample work unit against them and check that every buffer
 * returned to the table that made it. The remaining tests install small functions or rely on the
 * defaults, and observe the effect through getters, front-door calls or captured output.
 */
#include "base/platform/platform.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <set>
#include <string>
#include <tuple>

namespace {

// Every process-wide table, flag and hook that the tests touch, as one tuple of references.
auto platform_state() {
  // Reading this tuple yields the current values and assigning to it writes through to the
  // globals. A hook that a new test replaces has to be added both here and to the type of saved_,
  // at the same position.
  return std::tie(nvxlib__allocator, nvxlib__allocator_fast, nvxlib__allocator_ins, nvxlib__allocator_fast_replaced,
                  nvxlib__allocator_ins_replaced, m_nvxlib_tickget_func, m_nvxlib_taskget_func,
                  nvxlib__system_threadpool, nvxlib__system_timer, m_nvxlib_logger);
}

// Saves that state before each test and puts it back after it; task counters start at 0.
class PlatformState : public ::testing::Test {
 protected:
  void SetUp() override {
    // saved_ holds values, not references, so this copies the tables and later replacements do not
    // alter the copy.
    saved_ = platform_state();
    for (int64_t &c : nvxlib__task_state) c = 0;
  }
  void TearDown() override {
    // The left side is a temporary, but it is made of references, so the assignment lands in the
    // globals themselves.
    platform_state() = saved_;
    for (int64_t &c : nvxlib__task_state) c = 0;
  }

 private:
  std::tuple<nvxlib_allocator, nvxlib_allocator, nvxlib_allocator, uint8_t, uint8_t, nvxlib_tickget_func,
             nvxlib_taskget_func, nvxlib_threadpool_ops, nvxlib_timer_ops, nvxlib_logger>
      saved_;
};

// Three counting tables. Each remembers the buffers it handed out, so a buffer released through
// another table than the one that made it shows up as a foreign free.
struct Counter {
  // Buffers handed out and not yet released. An empty set at the end of a test means that nothing
  // leaked.
  std::set<void *> live;
  int made = 0, freed = 0, foreign = 0;
  void *add(void *p) {
    // A failed allocation is not counted, since the caller has no buffer to give back.
    if (p) {
      live.insert(p);
      ++made;
    }
    return p;
  }
  void release(void *p) {
    // Releasing null is allowed, as with the standard free, and must not count as foreign.
    if (!p) return;
    if (live.erase(p))
      ++freed;
    else
      ++foreign;
    // A foreign buffer is still freed, because all three tables draw on the same C heap; the
    // mistake shows only in the count.
    free(p);
  }
  void *resize(void *p, uint64_t n) {
    if (p && !live.count(p)) ++foreign;
    void *q = realloc(p, n);
    // When realloc fails, the old block remains valid and still belongs to the caller, so it stays
    // in the live set.
    if (q) {
      // Erase has to come before insert: realloc may return the same address, and the opposite
      // order would then drop a live buffer from the set.
      live.erase(p);
      live.insert(q);
      // Only a resize from null creates a new buffer. Growing an existing one leaves the count
      // alone, so made can be compared with freed.
      if (!p) ++made;
    }
    return q;
  }
};
Counter g_counter[3];

// The slots are plain function pointers, so the lambdas cannot capture anything. The template
// argument fixes the counter at compile time and gives every table its own set of functions.
template <int K>
nvxlib_allocator counting_table() {
  // The initialisers are positional and must follow the field order malloc, realloc, calloc, free.
  return nvxlib_allocator{
      [](uint64_t n) { return g_counter[K].add(malloc(n)); },
      [](void *p, uint64_t n) { return g_counter[K].resize(p, n); },
      [](uint64_t n, uint64_t s) { return g_counter[K].add(calloc(n, s)); },
      [](void *p) { g_counter[K].release(p); },
  };
}

// A small work unit written the way engine code must be: the table is fetched afresh for every
// call, and every buffer goes back to the table that served it, early exits included.
int engine_like_work(nvxlib_allocator *(*table)(void), int steps, bool fail_midway) {
  double *v = static_cast<double *>(table()->calloc(4, sizeof(double)));
  if (!v) return -1;
  for (int i = 1; i <= steps; ++i) {
    void *grown = table()->realloc(v, sizeof(double) * 4 * (i + 1));
    if (!grown) {
      // A failed realloc has not released v, so it must be freed here; the result goes into a
      // separate pointer so that v is not lost.
      table()->free(v);
      return -1;
    }
    v = static_cast<double *>(grown);
    char *scratch = static_cast<char *>(table()->malloc(64));
    if (!scratch) {
      table()->free(v);
      return -1;
    }
    // With steps = 6 this stops at i = 3, after one calloc and three scratch buffers. With fewer
    // than two steps the half is 0 and the exit is never taken.
    if (fail_midway && i == steps / 2) {
      table()->free(scratch);
      table()->free(v);
      return -1;
    }
    table()->free(scratch);
  }
  table()->free(v);
  return 0;
}

// The ellipsis accepts whatever arguments a slot is called with, and 7 is easy to recognise in the
// result.
int returns_seven(...) { return 7; }

using PlatformTest = PlatformState;

TEST_F(PlatformTest, CountingTablesSeeBalancedAllocationsOnEveryTable) {
  // The counters are not part of the state the fixture restores, so each test that reads them
  // resets them itself.
  for (Counter &c : g_counter) c = Counter{};
  nvxlib_allocator general = counting_table<0>(), fast = counting_table<1>(), ins = counting_table<2>();
  ASSERT_EQ(nvxlib_replace_allocator_fast(&fast), 0);
  ASSERT_EQ(nvxlib_replace_allocator_ins(&ins), 0);
  ASSERT_EQ(nvxlib_replace_allocator(&general), 0);  // shielded: fast and INS keep their tables

  EXPECT_EQ(engine_like_work(nvxlib_get_allocator, 5, false), 0);
  EXPECT_EQ(engine_like_work(nvxlib_get_allocator, 6, true), -1);
  EXPECT_EQ(engine_like_work(nvxlib_get_allocator_fast, 3, false), 0);
  EXPECT_EQ(engine_like_work(nvxlib_get_allocator_fast, 4, true), -1);
  EXPECT_EQ(engine_like_work(nvxlib_get_allocator_ins, 2, false), 0);

  // Every table served only its own work and got every buffer back.
  EXPECT_EQ(g_counter[0].made, 2 + 5 + 3);  // calloc + one scratch per step (steps 1..5, 1..3)
  // Two callocs, three scratch buffers from the full run, and two from the run that stops at step
  // 4 / 2 = 2. The growth by realloc adds nothing.
  EXPECT_EQ(g_counter[1].made, 2 + 3 + 2);
  EXPECT_EQ(g_counter[2].made, 1 + 2);
  for (const Counter &c : g_counter) {
    EXPECT_TRUE(c.live.empty());
    EXPECT_EQ(c.made, c.freed);
    EXPECT_EQ(c.foreign, 0);
  }
}

TEST_F(PlatformTest, ReplacementFetchedAfreshTakesEffectAtTheNextCall) {
  for (Counter &c : g_counter) c = Counter{};
  void *before = nvxlib_get_allocator()->malloc(16);  // standard library
  nvxlib_allocator general = counting_table<0>();
  ASSERT_EQ(nvxlib_replace_allocator(&general), 0);
  void *after = nvxlib_get_allocator()->malloc(16);
  EXPECT_EQ(g_counter[0].made, 1);
  nvxlib_get_allocator()->free(after);
  EXPECT_EQ(g_counter[0].freed, 1);
  // Released with the plain free on purpose: a table fetched now is the counting one, which never
  // handed out this buffer and would record it as foreign.
  free(before);
}

TEST_F(PlatformTest, NullSlotsKeepTheStandardFunctionsInAllThreeTables) {
  // Copied before the replacement, since the global is about to be overwritten.
  const nvxlib_allocator standard = nvxlib__allocator;
  nvxlib_allocator partial = counting_table<0>();
  partial.realloc = nullptr;
  partial.calloc = nullptr;
  ASSERT_EQ(nvxlib_replace_allocator(&partial), 0);
  // Neither the fast nor the INS table was set through its own setter, so both follow the general
  // one, including the slots that kept their standard functions.
  for (nvxlib_allocator *t : {nvxlib_get_allocator(), nvxlib_get_allocator_fast(), nvxlib_get_allocator_ins()}) {
    EXPECT_EQ(t->malloc, partial.malloc);
    EXPECT_EQ(t->free, partial.free);
    EXPECT_EQ(t->realloc, standard.realloc);
    EXPECT_EQ(t->calloc, standard.calloc);
  }
}

TEST_F(PlatformTest, OwnSetterShieldsFastAndInsTablesInEitherOrder) {
  nvxlib_allocator general = counting_table<0>(), fast = counting_table<1>();
  ASSERT_EQ(nvxlib_replace_allocator_fast(&fast), 0);
  EXPECT_EQ(nvxlib__allocator_fast_replaced, 1);
  ASSERT_EQ(nvxlib_replace_allocator(&general), 0);
  EXPECT_EQ(nvxlib_get_allocator_fast()->malloc, fast.malloc);
  EXPECT_EQ(nvxlib_get_allocator()->malloc, general.malloc);
  EXPECT_EQ(nvxlib_get_allocator_ins()->malloc, general.malloc);
  const nvxlib_allocator first_order_fast = nvxlib__allocator_fast;

  // Puts the globals back by hand so that the second order starts with the shield flags as they
  // were at first. The framework calls TearDown once more at the end, which restores that same
  // state.
  TearDown();
  SetUp();
  ASSERT_EQ(nvxlib_replace_allocator(&general), 0);
  ASSERT_EQ(nvxlib_replace_allocator_fast(&fast), 0);
  EXPECT_EQ(nvxlib_get_allocator_fast()->malloc, first_order_fast.malloc);
  EXPECT_EQ(nvxlib_get_allocator_fast()->free, first_order_fast.free);
  EXPECT_EQ(nvxlib_get_allocator_ins()->malloc, general.malloc);
}

TEST_F(PlatformTest, EverySetterRefusesNullAndChangesNothing) {
  const nvxlib_allocator general = nvxlib__allocator;
  EXPECT_EQ(nvxlib_replace_allocator(nullptr), -1);
  EXPECT_EQ(nvxlib_replace_allocator_fast(nullptr), -1);
  EXPECT_EQ(nvxlib_replace_allocator_ins(nullptr), -1);
  // If a refused call still set this flag, later general replacements would wrongly pass over the
  // fast table.
  EXPECT_EQ(nvxlib__allocator_fast_replaced, 0);
  EXPECT_EQ(nvxlib__allocator_ins_replaced, 0);
  EXPECT_EQ(nvxlib__allocator.malloc, general.malloc);
  const int results[] = {
      nvxlib_replace_getmemused_func(nullptr),   nvxlib_replace_getmemfree_func(nullptr),
      nvxlib_replace_sendbyport_func(nullptr),   nvxlib_replace_tickget_func(nullptr),
      nvxlib_replace_system_mutex_get_func(nullptr), nvxlib_replace_cpucycle_func(nullptr),
      nvxlib_replace_tickgetus_func(nullptr),    nvxlib_replace_taskget_func(nullptr),
      nvxlib_replace_logger(nullptr),            nvxlib_replace_handle_req(nullptr),
      nvxlib_replace_async(nullptr),             nvxlib_replace_timer(nullptr),
      nvxlib_replace_system_threadpool(nullptr),
  };
  for (int r : results) EXPECT_EQ(r, -1);
  EXPECT_EQ(nvxlib_get_tickgetfunc(), &nvxlib_tickget_donothing_func);
  EXPECT_EQ(nvxlib_get_taskgetfunc(), &nvxlib_taskget_donothing_func);
}

TEST_F(PlatformTest, TablesOfSeveralSlotsMergeButThreadPoolCopiesItsNullSlot) {
  nvxlib_timer_ops timer{};
  timer.slot[2] = returns_seven;
  ASSERT_EQ(nvxlib_replace_timer(&timer), 0);
  EXPECT_EQ(nvxlib__system_timer.slot[0], &nvxlib__common_donothing_ifunc);
  EXPECT_EQ(nvxlib__system_timer.slot[2](), 7);

  nvxlib_threadpool_ops pool{};
  ASSERT_EQ(nvxlib_replace_system_threadpool(&pool), 0);
  // The null slot replaced the default here, so whoever installs a thread pool must fill in each
  // slot that is going to be called.
  EXPECT_EQ(nvxlib__system_threadpool.slot[0], nullptr);
}

TEST_F(PlatformTest, DefaultsDoNothingAndFrontDoorsForwardToTheHooks) {
  EXPECT_EQ(tickget(), 0u);
  EXPECT_EQ(tickget(), 0u);
  EXPECT_EQ(tickget_adv(), 0u);
  EXPECT_EQ(nvxlib_get_task_state(), 0);
  EXPECT_EQ(nvxlib_get_memusedfunc()(), 0u);
  EXPECT_EQ(nvxlib_get_sendbyportfunc()(0, 0, "x", 1, 0), 0);
  // The getter returns the hook, and calling the hook returns the table, hence the two pairs of
  // parentheses.
  const nvxlib_mutex_ops *ops = nvxlib_get_system_mutex_getfunc()();
  ASSERT_EQ(ops, &nvxlib__mutex_donothing_ops);
  EXPECT_EQ(ops->op0(), nullptr);
  EXPECT_EQ(ops->op1(1, 2), 0);

  // Static, so that the lambda can use it without a capture and still convert to a plain function
  // pointer.
  static uint32_t ticks = 1000;
  ASSERT_EQ(nvxlib_replace_tickget_func([] { return ticks += 250; }), 0);
  uint32_t t0 = tickget();
  EXPECT_EQ(static_cast<int32_t>(tickget() - t0), 250);
  // The first call gives 0xFFFFFFFA and the second wraps to 0x000000F4; unsigned subtraction
  // modulo 2^32 still yields 250.
  ticks = 0xFFFFFF00u;  // wrap-around: the signed difference still gives the elapsed time
  t0 = tickget();
  EXPECT_EQ(static_cast<int32_t>(tickget() - t0), 250);
}

TEST_F(PlatformTest, TaskCountersAddResetAndFollowTheTaskId) {
  EXPECT_EQ(addtaskstate(1, 5), 1);
  EXPECT_EQ(addtaskstate(1, 5), 1);
  EXPECT_EQ(nvxlib__task_state[1], 10);
  // Adding 0 does not leave the counter as it is but resets it. The return value tells only
  // whether the index was valid, here 0 to 2.
  EXPECT_EQ(addtaskstate(1, 0), 1);
  EXPECT_EQ(nvxlib__task_state[1], 0);
  EXPECT_EQ(addtaskstate(3, 5), 0);
  EXPECT_EQ(addtaskstate(0xFFFFFFFFu, 5), 0);

  // Distinct values make a mix-up between counters visible in the cases below.
  addtaskstate(0, 11);
  addtaskstate(1, 22);
  addtaskstate(2, 44);
  static int task = 0;
  ASSERT_EQ(nvxlib_replace_taskget_func([] { return task; }), 0);
  const struct {
    int id;
    int64_t counter;
  } cases[] = {{1, 11}, {2, 22}, {4, 44}, {0, 0}, {3, 0}, {5, 0}};
  // Task ids 1, 2 and 4 select counters 0, 1 and 2. The other ids tried, among them 3 and 5, read
  // as 0.
  for (const auto &c : cases) {
    task = c.id;
    EXPECT_EQ(taskget(), c.id);
    EXPECT_EQ(nvxlib_get_task_state(), c.counter) << "task " << c.id;
  }
}

TEST_F(PlatformTest, DefaultLoggerPairCutsAt255AndEndsLocationLinesInCrLfLf) {
  testing::internal::CaptureStdout();
  // The returned value is the second argument, the code shown after the level name, so a caller
  // can log and return it in one step.
  EXPECT_EQ(nvxlib_logger_printf_loc_func(1, 42, "a.c", "f", 7), 42);
  nvxlib_logger_printf_loc_func(9, 1, "b.c", "g", 8);
  std::string long_text(400, 'x');
  // The 400 characters are cut to 255, and the function then adds its own line feed, so 256
  // characters come out.
  nvxlib_logger_printf_func(0, "%s", long_text.c_str());
  std::string out = testing::internal::GetCapturedStdout();
  EXPECT_EQ(out, "[ERROR 42][file:a.c][function:f][line:7]\r\n\n"
                 "[DEBUG 1][file:b.c][function:g][line:8]\r\n\n" +
                     std::string(255, 'x') + "\n");
}

}  // namespace
