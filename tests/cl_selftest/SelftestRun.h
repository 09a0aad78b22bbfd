// Runs the cl_selftest program in a fresh directory and collects what it left.
#pragma once

#include <algorithm>
#include <dirent.h>
#include <sstream>
#include <string>
#include <sys/stat.h>
#include <vector>

#include "ScratchDir.h"
#include "cl_selftest.h"
#include "run_program.h"

namespace cl_selftest_test {

struct SelftestRun {
    int status = -1;
    std::string out, err, log, metric;
    std::vector<std::string> files; // what the run left in its directory
};

inline std::vector<std::string> ListDir(const std::string &path)
{
    std::vector<std::string> names;
    if (DIR *dir = opendir(path.c_str())) {
        while (dirent *item = readdir(dir))
            if (std::string(item->d_name) != "." && std::string(item->d_name) != "..")
                names.push_back(item->d_name);
        closedir(dir);
    }
    std::sort(names.begin(), names.end());
    return names;
}

// The words of args, split at spaces: no caller quotes an argument.
inline std::vector<std::string> SplitWords(const std::string &args)
{
    std::vector<std::string> words;
    std::stringstream stream(args);
    for (std::string word; stream >> word;)
        words.push_back(word);
    return words;
}

// Runs cl_selftest with args in a new directory; env holds NAME=VALUE entries split at spaces;
// prepare may put files there first. The status is the exit code, or -1 when the
// program did not exit (killed, or stopped at the time-out).
inline SelftestRun RunSelftest(const std::string &args, const std::string &env = "",
                void (*prepare)(const std::string &) = nullptr)
{
    ScratchDir scratch;
    const std::string work = scratch.path() + "/run";
    mkdir(work.c_str(), 0700);
    if (prepare)
        prepare(work);
    ksxtest::RunOptions options;
    options.workingDirectory = work;
    for (const std::string &entry : SplitWords(env))
        options.env.push_back(entry);
    // A run of many rows takes minutes; the limit only stops a program that hangs.
    options.timeoutSeconds = 1500;
    const ksxtest::RunResult result =
        ksxtest::RunProgram(CL_SELFTEST_PROGRAM, SplitWords(args), options);
    SelftestRun run;
    run.status = result.status;
    run.out = result.out;
    run.err = result.err;
    run.log = ReadFile(work + "/" + CL_SELFTEST_LOG_FILE);
    run.metric = ReadFile(work + "/" + CL_SELFTEST_METRIC_FILE);
    run.files = ListDir(work);
    return run;
}

} // namespace cl_selftest_test
