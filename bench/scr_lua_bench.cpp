// The script virtual machine against Lua 5.4: five programs compiled from
// bench/scripts/ and the same five algorithms in embedded Lua, run side by
// side. Each benchmark reports script_ns and lua_ns per run and ratio =
// lua_ns / script_ns (1.0 or more: the script machine is at least as fast).
#include "script/scr_builtins.h"
#include "script/scr_compiler.h"
#include "script/scr_vm.h"
#include "tests/support/scr_harness.h"

#include <benchmark/benchmark.h>

extern "C" {
#include <lauxlib.h>
#include <lua.h>
#include <lualib.h>
}

#include <chrono>
#include <cstdio>
#include <cstdlib>

namespace
{
// RunLua finds these functions by their global names. In pingpong, pong is resumed first so that
// it is already waiting when ping sends its first notify; a notify with no waiter is lost. The
// scheduler swaps in an empty ready list before it resumes anything, so threads woken during a
// pass run in the next one. With n = 1, pong counts round 1 and wakes ping, ping sets finished and
// notifies again, and pong returns, leaving rounds at 1.
const char *const s_lua = R"(
function loop(n)
  local sum = 0
  for i = 0, n - 1 do sum = sum + i * 3 end
  return sum
end

function fib(n)
  if n < 2 then return n end
  return fib(n - 1) + fib(n - 2)
end

function concat(n)
  local s = ""
  for i = 0, n - 1 do s = "item" .. i end
  return s
end

function arrays(n)
  local a = {}
  for i = 0, n - 1 do a[i] = i end
  local sum = 0
  for i = 0, n - 1 do sum = sum + a[i] end
  return sum
end

-- Threads wait for named events; a notify makes the waiters runnable and the
-- scheduler runs them in turn, as the script machine does.
local waiting, ready = {}, {}
local function waittill(ev)
  local list = waiting[ev]
  if not list then list = {}; waiting[ev] = list end
  list[#list + 1] = coroutine.running()
  coroutine.yield()
end
local function notify(ev)
  local list = waiting[ev]
  if list then
    waiting[ev] = nil
    for i = 1, #list do ready[#ready + 1] = list[i] end
  end
end
rounds = 0
function pingpong(n)
  rounds = 0
  waiting, ready = {}, {}
  local finished = false
  local pong = coroutine.create(function()
    while not finished do
      waittill("ping")
      if finished then return end
      rounds = rounds + 1
      notify("pong")
    end
  end)
  local ping = coroutine.create(function()
    for i = 1, n do
      notify("ping")
      waittill("pong")
    end
    finished = true
    notify("ping")
  end)
  coroutine.resume(pong)
  coroutine.resume(ping)
  while #ready > 0 do
    local now = ready
    ready = {}
    for i = #now, 1, -1 do coroutine.resume(now[i]) end
  end
  return rounds
end
)";

// Owns both machines for one benchmark run: the script harness and a Lua state with the functions
// of s_lua defined. A setup failure prints its cause and aborts, so no ratio comes from half a
// setup.
struct Side
{
    lua_State *L = nullptr;

    Side()
    {
        ScrHarness_Start();
        for (const char *name : {"loop", "fib", "concat", "arrays", "pingpong"})
            if (!ScrHarness_CopyScript("bench/scripts", name))
            {
                fprintf(stderr, "missing bench/scripts/%s.gsc\n", name);
                abort();
            }
        L = luaL_newstate();
        luaL_openlibs(L);
        // Running the chunk defines the global functions; nothing is measured here.
        if (luaL_dostring(L, s_lua) != LUA_OK)
        {
            fprintf(stderr, "%s\n", lua_tostring(L, -1));
            abort();
        }
    }
    ~Side()
    {
        lua_close(L);
        ScrHarness_Stop();
    }
    // A copy would close the same Lua state and stop the harness a second time.
    Side(const Side &) = delete;
    Side &operator=(const Side &) = delete;

    // Loads one of the copied scripts and returns the handle of its function "run". The handle is
    // fetched here, so the timed loop has no lookup by name.
    ScrFunctionHandle Load(const char *name)
    {
        std::string error;
        if (!ScrHarness_Load(name, &error))
        {
            fprintf(stderr, "%s\n", error.c_str());
            abort();
        }
        const ScrFunctionHandle run = ScrHarness_Function(name, "run");
        ScrHarness_FinishPass();
        return run;
    }

    // The argument is pushed before the call, and the final 1 is the number of arguments. The
    // returned thread object carries a reference that is released at once, or the references would
    // pile up over the iterations. Scripts that wait go on in Scr_RunCurrentTime, so that work
    // falls inside the measured time.
    void RunScript(ScrFunctionHandle run, int n, bool threads)
    {
        Scr_PushResultInt(n);
        Scr_ReleaseObjectRef(Scr_RunObjectThread(run, Scr_LevelObject(), 1));
        if (threads)
            Scr_RunCurrentTime();
    }

    double RunLua(const char *function, int n)
    {
        lua_getglobal(L, function);
        lua_pushinteger(L, n);
        // The call consumes the function and its argument and leaves one result, which the pop
        // removes, so the Lua stack is level again for the next iteration.
        lua_call(L, 1, 1);
        const double v = lua_tonumber(L, -1);
        lua_pop(L, 1);
        return v;
    }
};

double NowNs()
{
    return static_cast<double>(
        std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch()).count());
}

// Times the two machines back to back in each iteration, so a slow spell of the host tends to
// touch both. The benchmark's own time covers the sum of the two; the separate figures are in the
// counters. The setup of Side and the loading lie outside the timed loop.
void Compare(benchmark::State &state, const char *script, const char *lua, int n, bool threads)
{
    Side side;
    const ScrFunctionHandle run = side.Load(script);
    double scriptNs = 0, luaNs = 0;
    for (auto _ : state)
    {
        const double t0 = NowNs();
        side.RunScript(run, n, threads);
        const double t1 = NowNs();
        benchmark::DoNotOptimize(side.RunLua(lua, n));
        const double t2 = NowNs();
        scriptNs += t1 - t0;
        luaNs += t2 - t1;
    }
    const double runs = static_cast<double>(state.iterations());
    state.counters["script_ns"] = scriptNs / runs;
    state.counters["lua_ns"] = luaNs / runs;
    state.counters["ratio"] = scriptNs > 0 ? luaNs / scriptNs : 0;
}

void BM_LoopArithmetic(benchmark::State &state)
{
    Compare(state, "loop", "loop", 100000, false);
}
BENCHMARK(BM_LoopArithmetic);

void BM_RecursiveFib(benchmark::State &state)
{
    Compare(state, "fib", "fib", 20, false);
}
BENCHMARK(BM_RecursiveFib);

void BM_StringConcatenation(benchmark::State &state)
{
    Compare(state, "concat", "concat", 10000, false);
}
BENCHMARK(BM_StringConcatenation);

void BM_ArrayFillRead(benchmark::State &state)
{
    Compare(state, "arrays", "arrays", 10000, false);
}
BENCHMARK(BM_ArrayFillRead);

void BM_WaitNotifyPingPong(benchmark::State &state)
{
    // The threads flag is set because the rounds go through the scheduler; without it the waiting
    // script threads would not be resumed within the timed call.
    Compare(state, "pingpong", "pingpong", 1000, true);
}
BENCHMARK(BM_WaitNotifyPingPong);
} // namespace
