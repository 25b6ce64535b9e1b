/*
 * Runs zelkshot's command-line entry in this process on an argument vector headed by the program
 * name, and returns the exit status with what it printed on std::cout and std::cerr, each
 * redirected only during the call.
 */
#include "tests/tools/cli_runner.h"

#include <iostream>
#include <sstream>

#include "tools/zelkshot/cli/commands.h"

namespace zelk::test {

namespace {

// Sends a standard stream to a string for the life of the object.
class Capture {
public:
    explicit Capture(std::ostream& stream) : stream_(stream), saved_(stream.rdbuf(text_.rdbuf())) {}
    ~Capture() { stream_.rdbuf(saved_); }
    Capture(const Capture&) = delete;
    Capture& operator=(const Capture&) = delete;
    std::string text() const { return text_.str(); }

private:
    std::ostream& stream_;
    std::ostringstream text_;
    std::streambuf* saved_;
};

}  // namespace

CliResult run_zelkshot(const std::vector<std::string>& args) {
    std::vector<std::string> words{"zelkshot"};
    words.insert(words.end(), args.begin(), args.end());
    std::vector<char*> argv;
    for (auto& word : words) {
        // The pointers aim into words, which must outlive the call.
        argv.push_back(word.data());
    }

    // Texts are read before these restore the streams at return.
    const Capture out(std::cout);
    const Capture err(std::cerr);
    CliResult result;
    result.status = zelkshot::run_command_line(static_cast<int>(argv.size()), argv.data());
    result.out = out.text();
    result.err = err.text();
    return result;
}

}  // namespace zelk::test
