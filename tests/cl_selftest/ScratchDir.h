// A fresh temporary directory that is the working directory for the life of the object
// (cl_selftest writes its logs and binaries there), and reading files back from it.
#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <unistd.h>
#include <vector>

namespace cl_selftest_test {

// Gives a test its own directory and reads back the files written there. The constructor remembers
// the old working directory and enters a new one; the destructor returns and deletes it. The
// working directory belongs to the whole process, so nested objects must end in reverse order.
class ScratchDir {
public:
    ScratchDir()
    {
        char pattern[] = "/tmp/cl_selftest_test.XXXXXX";
        path_ = mkdtemp(pattern);
        // With a null buffer getcwd allocates the result, which is copied and then freed.
        char *previous = getcwd(nullptr, 0);
        previous_ = previous;
        free(previous);
        if (chdir(path_.c_str()) != 0)
            ADD_FAILURE() << "cannot enter " << path_;
    }
    ~ScratchDir()
    {
        // Leaves first, so the process is not standing in the directory being removed.
        if (chdir(previous_.c_str()) != 0)
            ADD_FAILURE() << "cannot return to " << previous_;
        std::string command = "rm -rf '" + path_ + "'";
        if (std::system(command.c_str()) != 0)
            ADD_FAILURE() << "cannot remove " << path_;
    }
    ScratchDir(const ScratchDir &) = delete;
    ScratchDir &operator=(const ScratchDir &) = delete;

    const std::string &path() const { return path_; }

private:
    std::string path_, previous_;
};

inline std::string ReadFile(const std::string &path)
{
    std::ifstream file(path, std::ios::binary);
    std::stringstream text;
    text << file.rdbuf();
    return text.str();
}

inline std::vector<std::string> Lines(const std::string &text)
{
    std::vector<std::string> lines;
    std::stringstream stream(text);
    for (std::string line; std::getline(stream, line);)
        lines.push_back(line);
    return lines;
}

inline size_t CountOccurrences(const std::string &text, const std::string &what)
{
    size_t count = 0;
    // Moves on by one character, so overlapping matches count: "aa" occurs twice in "aaa".
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1))
        ++count;
    return count;
}

} // namespace cl_selftest_test
