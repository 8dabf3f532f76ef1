// Every sequence of answers to the write loop, up to four steps long, in every
// SIGPIPE state a caller can leave: the built program under the answerer must
// do exactly what the model says, byte for byte and call for call.
#include "fixture.hpp"
#include "script.hpp"

#include <errno.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <mutex>
#include <thread>

using namespace script;
using harness::Sig;

namespace {

constexpr int guard_seconds = 2;
constexpr auto& states = fixture::sigpipe_states;

// Answers after which the program carries on, given `left` bytes untaken.
std::vector<Step> carrying_on(long left)
{
    std::vector<Step> steps;
    for (long k : {1L, 5L, 11L}) {
        long count = std::min(k, left - 1); // a short write takes less than what is left
        bool seen = std::any_of(
            steps.begin(), steps.end(), [&](const Step& s) { return s.count == count; });
        if (count >= 1 && !seen)
            steps.push_back({Write::short_write, count});
    }
    steps.push_back({Write::eintr});
    steps.push_back({Write::eagain, 0, Wait::ready});
    steps.push_back({Write::eagain, 0, Wait::eintr});
    return steps;
}

// Answers that end the program.
const Step ending[] = {{Write::ok}, {Write::eagain, 0, Wait::fail}, {Write::epipe},
    {Write::error, EIO}, {Write::zero}};

void extend(Script& s, long left, size_t length, std::vector<Script>& out)
{
    if (s.size() == length) {
        out.push_back(s);
        return;
    }
    for (const Step& step : carrying_on(left)) {
        s.push_back(step);
        extend(s, step.write == Write::short_write ? left - step.count : left, length, out);
        s.pop_back();
    }
    if (s.size() + 1 == length)
        for (const Step& step : ending) {
            s.push_back(step);
            out.push_back(s);
            s.pop_back();
        }
}

std::vector<Script> scripts_of_length(size_t length)
{
    std::vector<Script> out;
    Script s;
    extend(s, static_cast<long>(sizeof harness::line - 1), length, out);
    return out;
}

// One script's failures: the states it failed in, and what the first showed.
struct Failure {
    size_t script;
    std::vector<size_t> states;
    std::string text;
};

// The runs to make, as (script, state). Natively every script runs in every
// state. Under emulation, where each run starts an emulator, a script runs in
// every state only where the state can tell in its outcome, one that ends by a
// broken pipe; any other runs once, the states taken in turn, for its outcome
// is the same in all four and the native run proves that it is.
std::vector<std::pair<size_t, size_t>> runs_of(const std::vector<Script>& scripts)
{
    std::vector<std::pair<size_t, size_t>> runs;
    bool every = harness::platform().emulator.empty();
    for (size_t i = 0; i < scripts.size(); ++i) {
        if (every || (!scripts[i].empty() && scripts[i].back().write == Write::epipe))
            for (size_t state = 0; state < std::size(states); ++state)
                runs.emplace_back(i, state);
        else
            runs.emplace_back(i, i % std::size(states));
    }
    return runs;
}

// Makes those runs, spread over the machine's cores, and gives the failing
// scripts in their order. Past a dozen failed runs it starts no more: a
// program that hangs would otherwise cost a guard's time in nearly every run.
// Runs are taken in order, so the first failure is still the first.
std::vector<Failure> check_all(const std::vector<Script>& scripts, int guard)
{
    const std::vector<std::pair<size_t, size_t>> runs = runs_of(scripts);
    std::atomic<size_t> next {0}, failed_runs {0};
    std::mutex lock;
    std::vector<std::pair<size_t, std::string>> failed; // run, what it showed
    auto work = [&] {
        for (size_t run; failed_runs < 12 && (run = next++) < runs.size();) {
            const auto [script, state] = runs[run];
            const Script& s = scripts[script];
            std::string problem;
            Observed seen = answer(s, states[state].sig, guard, problem);
            Observed expected = model(s);
            if (seen == expected && problem.empty())
                continue;
            std::string text;
            if (!problem.empty())
                text += "\n  problem:  " + problem;
            text += "\n  expected: " + describe(expected) + "\n  seen:     " + describe(seen);
            std::lock_guard<std::mutex> hold(lock);
            failed.emplace_back(run, text);
            ++failed_runs;
        }
    };
    unsigned cores = std::max(2u, std::thread::hardware_concurrency());
    std::vector<std::thread> threads;
    for (unsigned i = 0; i < cores; ++i)
        threads.emplace_back(work);
    for (auto& t : threads)
        t.join();

    std::sort(failed.begin(), failed.end());
    std::vector<Failure> failures;
    for (const auto& [run, text] : failed) {
        const auto [script, state] = runs[run];
        if (failures.empty() || failures.back().script != script)
            failures.push_back({script, {}, text});
        failures.back().states.push_back(state);
    }
    return failures;
}

void expect_all_pass(const std::vector<Script>& scripts, int guard = guard_seconds)
{
    if (std::string why = unavailable(); !why.empty())
        GTEST_SKIP() << why;
    std::vector<Failure> failures = check_all(scripts, guard);
    testing::Test::RecordProperty("scripts", static_cast<int>(scripts.size()));
    for (size_t i = 0; i < failures.size() && i < 3; ++i) {
        std::string where;
        for (size_t state : failures[i].states)
            where += std::string(where.empty() ? "" : ", ") + states[state].words;
        ADD_FAILURE() << "script " << describe(scripts[failures[i].script])
                      << " fails with SIGPIPE " << where << "; with "
                      << states[failures[i].states.front()].words << ":" << failures[i].text;
    }
    EXPECT_TRUE(failures.empty()) << failures.size() << " scripts or more failed, of "
                                  << scripts.size();
}

class Sequences : public testing::TestWithParam<size_t> { };

TEST_P(Sequences, EveryScriptMatchesTheModel)
{
    expect_all_pass(scripts_of_length(GetParam()));
}

INSTANTIATE_TEST_SUITE_P(Answered, Sequences, testing::Values(1, 2, 3, 4),
    [](const testing::TestParamInfo<size_t>& info) {
        return "Length" + std::to_string(info.param);
    });

// Any error other than those the loop knows ends it quietly, first or late.
TEST(Sequences, OtherErrorNumbersEndQuietly)
{
    std::vector<Script> scripts;
    for (long error : {ENOSPC, EFAULT, EDQUOT, EINVAL, EBADF, EFBIG}) {
        scripts.push_back({{Write::error, error}});
        scripts.push_back({{Write::short_write, 5}, {Write::eintr}, {Write::error, error}});
    }
    expect_all_pass(scripts);
}

// The rule sets no limit on how often the loop carries on: long runs of one
// answer, and of two in turn, end like a single one. Each call is two stops
// under the answerer, so these get a longer guard.
TEST(Sequences, LongRunsCarryOnToTheLine)
{
    auto repeated = [](Step step, size_t times) { return Script(times, step); };
    Script shorts;
    for (int i = 0; i < 11; ++i) {
        if (i > 0)
            shorts.push_back({Write::eintr});
        shorts.push_back({Write::short_write, 1});
    }
    std::vector<Script> scripts
        = {repeated({Write::eintr}, 1000), repeated({Write::eagain, 0, Wait::ready}, 1000),
            repeated({Write::eagain, 0, Wait::eintr}, 1000), shorts};
    for (const Script& s : scripts) {
        ASSERT_EQ(model(s).out, harness::line) << describe(s);
        ASSERT_EQ(model(s).ending, harness::exited(0)) << describe(s);
    }
    expect_all_pass(scripts, 10);
}

} // namespace
