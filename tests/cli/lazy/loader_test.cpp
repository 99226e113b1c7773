// The stubs that tools/make-lazy-stubs.py generates, and the loader behind
// them, on a library made for the purpose (probe.c): the first call of a
// function must reach it with every argument as the caller passed it, in
// registers or on the stack, from any number of threads at once, and a
// library or function that is missing must end the program with a text that
// names it.
//
// A first call happens once per process, so every case runs in a child
// process of its own (a death test's fork), from a parent that never calls
// the probe. The child exits 0 when each check held and otherwise writes the
// first one that did not.
#include <gtest/gtest.h>

#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <latch>
#include <string>
#include <thread>
#include <vector>

#include "cli/lazy/loader.h"

extern "C" {
long probe_integers(long a, long b, long c, long d, long e, long f, long g, long h);
double probe_doubles(double a, double b, double c, double d, double e, double f, double g, double h, double i);
double probe_variadic(int count, ...);
unsigned probe_stack_misalignment(void);
int probe_unversioned(int value);
}

namespace vantilo::cli {
namespace {

// What a check that failed says; empty when it held.
using Check = std::function<std::string()>;

[[noreturn]] void exit_with(const std::string& failure) {
    if (!failure.empty())
        std::fputs((failure + "\n").c_str(), stderr);
    std::fflush(stderr);
    std::_Exit(failure.empty() ? 0 : 1);
}

void expect_in_fresh_process(const Check& check) { EXPECT_EXIT(exit_with(check()), testing::ExitedWithCode(0), ""); }

template <class T>
std::string compare(const char* call, T got, T expected) {
    if (got == expected)
        return {};
    return std::string(call) + " gave " + std::to_string(got) + ", not " + std::to_string(expected);
}

// Each first call, with arguments that depend on `seed` so that threads
// calling at once pass different ones.
struct FirstCall {
    const char* name;
    std::string (*call)(long seed);
};

const FirstCall kFirstCalls[] = {
    {"six integer registers and two stacked",
     [](long s) {
         return compare("probe_integers", probe_integers(s + 1, s + 2, s + 3, s + 4, s + 5, s + 6, s + 7, s + 8),
                        36 * s + 204);
     }},
    {"eight vector registers and one stacked",
     [](long s) {
         double d = double(s);
         return compare("probe_doubles", probe_doubles(d + 1, d + 2, d + 3, d + 4, d + 5, d + 6, d + 7, d + 8, d + 9),
                        45 * d + 285);
     }},
    {"variadic, %al counting the vector registers",
     [](long s) {
         double d = double(s);
         // 1·s + 2·(s+1) + … + 12·(s+11): six longs, six doubles.
         double got =
             probe_variadic(12, s, d + 1, s + 2, d + 3, s + 4, d + 5, s + 6, d + 7, s + 8, d + 9, s + 10, d + 11);
         return compare("probe_variadic", got, 78 * d + 572);
     }},
    {"stack aligned for the callee",
     [](long) { return compare("probe_stack_misalignment", probe_stack_misalignment(), 0u); }},
    {"unversioned function",
     [](long s) { return compare("probe_unversioned", probe_unversioned(int(s)), 3 * int(s)); }},
};

class LazyFirstCall : public testing::TestWithParam<FirstCall> {};

TEST_P(LazyFirstCall, ReachesTheFunctionWithEveryArgument) {
    const FirstCall& first = GetParam();
    expect_in_fresh_process([&] {
        if (std::string failure = first.call(7); !failure.empty())
            return "first call: " + failure;
        // The slot holds the function now; the second call goes straight there.
        if (std::string failure = first.call(-3); !failure.empty())
            return "second call: " + failure;
        return std::string();
    });
}

INSTANTIATE_TEST_SUITE_P(Calls, LazyFirstCall, testing::ValuesIn(kFirstCalls), [](const auto& info) {
    std::string name;
    for (const char* c = info.param.name; *c; ++c)
        name += std::isalnum(static_cast<unsigned char>(*c)) ? *c : '_';
    return name;
});

// Several threads make the library's first calls at the same moment: one
// loads it, the others wait or find the slots filled, and every call gets
// its own arguments through. Each round is a new process, so each is a race
// for the first call.
TEST(LazyLoad, ThreadsThatCallFirstAtOnceAllReachTheirFunctions) {
    constexpr int kRounds = 16;
    constexpr int kThreadsPerCall = 3;
    for (int round = 0; round < kRounds; ++round) {
        expect_in_fresh_process([] {
            const int count = int(std::size(kFirstCalls)) * kThreadsPerCall;
            std::vector<std::string> failures(count);
            std::latch start(count);
            std::vector<std::thread> threads;
            for (int t = 0; t < count; ++t) {
                threads.emplace_back([&, t] {
                    start.arrive_and_wait();
                    failures[t] = kFirstCalls[t % std::size(kFirstCalls)].call(t);
                });
            }
            for (auto& thread : threads)
                thread.join();
            for (const std::string& failure : failures)
                if (!failure.empty())
                    return failure;
            return std::string();
        });
    }
}

// Tables made by hand, for what the generator never writes: a library that
// is not there, a function or a version that the library lacks.
struct BrokenLibrary {
    const char* name;
    const char* soname;
    const char* function;
    const char* version;
    const char* expected_text;  // a regular expression for standard error
};

const BrokenLibrary kBrokenLibraries[] = {
    {"missing_library", "libvantilo-absent.so.0", "probe_integers", "PROBE_1",
     "^vantilo-cli: cannot load libvantilo-absent\\.so\\.0: libvantilo-absent\\.so\\.0: cannot open shared object "
     "file"},
    {"missing_function", "libvantilo_lazy_probe.so", "probe_absent", nullptr,
     "^vantilo-cli: libvantilo_lazy_probe\\.so has no function probe_absent: .*undefined symbol: probe_absent"},
    {"missing_version", "libvantilo_lazy_probe.so", "probe_integers", "PROBE_2",
     "^vantilo-cli: libvantilo_lazy_probe\\.so has no function probe_integers \\(version PROBE_2\\): "
     ".*undefined symbol: probe_integers, version PROBE_2"},
};

void load(const BrokenLibrary& broken) {
    void* slot = nullptr;
    LazyLibrary library{broken.soname, &broken.function, &broken.version, &slot, 1, {}};
    vantilo_lazy_load(&library);
}

class LazyBrokenLibrary : public testing::TestWithParam<BrokenLibrary> {};

TEST_P(LazyBrokenLibrary, EndsTheProgramNamingWhatIsMissing) {
    EXPECT_DEATH(load(GetParam()), GetParam().expected_text);
}

INSTANTIATE_TEST_SUITE_P(Libraries, LazyBrokenLibrary, testing::ValuesIn(kBrokenLibraries),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace vantilo::cli
