// One run of Client or Server on the demo: its own HOME and data folder,
// standard output and error merged and read line by line, a bounded wait for
// its end. The child is killed and reaped when the object goes.
#pragma once

#include <chrono>
#include <functional>
#include <string>
#include <vector>

namespace DemoTest {

class DemoRun {
public:
    DemoRun(const std::string& program, const std::vector<std::string>& arguments,
            const std::vector<std::string>& environment, const std::string& working_directory);
    ~DemoRun();
    DemoRun(const DemoRun&) = delete;
    DemoRun& operator=(const DemoRun&) = delete;

    bool started() const { return pid_ > 0; }
    int pid() const { return pid_; }
    // Reads lines until stop(line) is true (true), or the output ends or the
    // time is up (false). Every line read is kept in lines.
    bool read_until(const std::function<bool(const std::string&)>& stop, std::chrono::milliseconds timeout);
    void signal(int number);
    // The exit code, or -1 when the child did not exit normally in time.
    int wait(std::chrono::milliseconds timeout);
    std::string transcript() const;

    std::vector<std::string> lines;

private:
    int pid_ = -1;
    int output_ = -1;
    std::string pending_;
    bool ended_ = false;
    bool reaped_ = false;
    int status_ = 0;
};

}  // namespace DemoTest
