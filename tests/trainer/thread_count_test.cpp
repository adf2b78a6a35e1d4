// The trainers' thread-count rule: which values ask for more threads than a
// run takes, and the variables it cuts.
#include "common/thread_count.h"
#include "trainer/cpu_training.h"
#include "trainer/kernel_threads.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <optional>
#include <string>
#include <thread>

TEST(ThreadCount, MostIsFourPerHardwareThread)
{
    EXPECT_EQ(halvex::mostThreads(8), 32);
    EXPECT_EQ(halvex::mostThreads(0), 4); // a machine that does not say
    EXPECT_GT(halvex::mostThreads(~0u), 0);
}

TEST(ThreadCount, ValuesAreReadAsOpenMpReadsThem)
{
    const struct
    {
        const char* value;
        bool more;
    } rows[] = {
        {"32", false},
        {"33", true},
        {"0033", true},
        {" +100000", true},
        {"100000,2", true},  // nested counts: the first is the run's
        {"8,100000", false}, // only the first is looked at
        {"-100000", false},
        {"many", false},
        {"", false},
        // Only a whole count is one: digits with anything else are no count.
        {"100000x", false},
        {"1e5", false},
        {"100000.5", false},
        {"100000,x", false},
        // Far beyond any integer type: still more, not wrapped to a small count.
        {"99999999999999999999999999", true},
    };
    for (const auto& row : rows)
    {
        EXPECT_EQ(halvex::asksForMoreThreads(row.value, 32), row.more) << '"' << row.value << '"';
    }
}

TEST(ThreadCount, ThreadsForAValue)
{
    const struct
    {
        const char* value; // nullptr: the variable is not set
        int threads;
    } rows[] = {
        {nullptr, 8},
        {"3", 3},
        {" +3", 3},
        {"3,2", 3},
        {"32", 32},
        {"33", 32},
        {"0", 8},
        {"-1", 8},
        {"00", 8},
        {"many", 8},
        {"", 8},
        {"-100000", 8},
        // libtorch reads the digits in front ("1e3" as one thread) and OpenMP
        // refuses the value: not a whole number, so one per hardware thread.
        {"1e3", 8},
        {"2.5", 8},
        {"4x", 8},
        {" ", 8},
        {"+", 8},
        {"3,", 8},
        {"3,0", 8},
        {"3,x", 8},
        {"3 ", 3},
        {" 3 , 2 ", 3},
    };
    for (const auto& row : rows)
    {
        EXPECT_EQ(halvex::threadsForValue(row.value, 8), row.threads)
            << (row.value == nullptr ? "not set" : row.value);
    }
    EXPECT_EQ(halvex::threadsForValue("0", 0), 1); // a machine that does not say
}

TEST(ThreadCount, VariablesBeyondTheMachineAreCutWithAWarningEach)
{
    const auto saved = [](const char* name) -> std::optional<std::string>
    {
        const char* value = std::getenv(name);
        return value == nullptr ? std::nullopt : std::optional<std::string>(value);
    };
    const std::optional<std::string> omp = saved("OMP_NUM_THREADS");
    const std::optional<std::string> mkl = saved("MKL_NUM_THREADS");
    const std::string most =
        std::to_string(halvex::mostThreads(std::thread::hardware_concurrency()));

    setenv("OMP_NUM_THREADS", "100000", 1);
    setenv("MKL_NUM_THREADS", "2", 1);
    const std::vector<std::string> warnings = halvex::limitThreadVariables();
    ASSERT_EQ(warnings.size(), 1u);
    EXPECT_EQ(warnings[0], "warning: OMP_NUM_THREADS=100000 is more threads than this machine "
                           "can use; the run takes " +
                               most + ".");
    EXPECT_EQ(std::string(std::getenv("OMP_NUM_THREADS")), most);
    EXPECT_EQ(std::string(std::getenv("MKL_NUM_THREADS")), "2");
    // Once cut, nothing more to say.
    EXPECT_TRUE(halvex::limitThreadVariables().empty());

    // No count above 0: libtorch would print its own warning and take one
    // thread per core; the run says so in its own words and takes as many.
    const std::string perCore = std::to_string(std::max(1u, std::thread::hardware_concurrency()));
    for (const auto& [omp, mkl] : {std::pair{"0", "-1"}, {"1e3", "1e3"}})
    {
        SCOPED_TRACE(std::string(omp) + " " + mkl);
        setenv("OMP_NUM_THREADS", omp, 1);
        setenv("MKL_NUM_THREADS", mkl, 1);
        EXPECT_EQ(halvex::limitThreadVariables(),
                  (std::vector<std::string>{
                      "warning: OMP_NUM_THREADS=" + std::string(omp) +
                          " is not a thread count above 0; the run takes " + perCore + ".",
                      "warning: MKL_NUM_THREADS=" + std::string(mkl) +
                          " is not a thread count above 0; the run takes " + perCore + "."}));
        EXPECT_EQ(std::string(std::getenv("OMP_NUM_THREADS")), perCore);
        EXPECT_EQ(std::string(std::getenv("MKL_NUM_THREADS")), perCore);
    }

    for (const auto& [name, value] : {std::pair{"OMP_NUM_THREADS", omp}, {"MKL_NUM_THREADS", mkl}})
    {
        if (value)
            setenv(name, value->c_str(), 1);
        else
            unsetenv(name);
    }
}

// Benchmarks and tests train without main, so OMP_NUM_THREADS reaches the
// training set-up uncut: it cuts a count beyond the machine itself.
TEST(ThreadCount, TrainingWithoutMainCutsTheCountToo)
{
    const char* saved = std::getenv("OMP_NUM_THREADS");
    const std::optional<std::string> omp =
        saved == nullptr ? std::nullopt : std::optional<std::string>(saved);
    const int most = halvex::mostThreads(std::thread::hardware_concurrency());
    for (const char* asked : {"100000", "99999999999999999999999999"})
    {
        SCOPED_TRACE(asked);
        setenv("OMP_NUM_THREADS", asked, 1);
        EXPECT_EQ(drux::trainingThreads(), most);
        drux::prepareCpuTraining();
        EXPECT_EQ(drux::kernelThreads(), most);
    }
    if (omp)
        setenv("OMP_NUM_THREADS", omp->c_str(), 1);
    else
        unsetenv("OMP_NUM_THREADS");
}
