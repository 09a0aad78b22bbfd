// Runs the cl_selftest program in a fresh directory and collects what it left.
#pragma once

#include <algorithm>
#include <dirent.h>
#include <string>
#include <sys/stat.h>
#include <sys/wait.h>
#include <vector>

#include "ScratchDir.h"
#include "cl_selftest.h"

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

// Runs cl_selftest with args in a new directory; prepare may put files there first.
inline SelftestRun RunSelftest(const std::string &args, const std::string &env = "",
                void (*prepare)(const std::string &) = nullptr)
{
    ScratchDir scratch;
    const std::string work = scratch.path() + "/run";
    mkdir(work.c_str(), 0700);
    if (prepare)
        prepare(work);
    std::string command = "cd '" + work + "' && env " + env + " '" CL_SELFTEST_PROGRAM "' " +
                          args + " >'" + scratch.path() + "/out' 2>'" + scratch.path() + "/err'";
    int status = std::system(command.c_str());
    SelftestRun run;
    run.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    run.out = ReadFile(scratch.path() + "/out");
    run.err = ReadFile(scratch.path() + "/err");
    run.log = ReadFile(work + "/" + CL_SELFTEST_LOG_FILE);
    run.metric = ReadFile(work + "/" + CL_SELFTEST_METRIC_FILE);
    run.files = ListDir(work);
    return run;
}

} // namespace cl_selftest_test
