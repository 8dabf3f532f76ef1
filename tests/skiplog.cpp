// Each skipped case goes, with GoogleTest's message as the reason, to the file
// that HELLO_SKIP_LOG names, so that a whole test run can end by saying what
// it could not check here.
#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <string>

namespace {

class SkipLog : public testing::EmptyTestEventListener {
    // Noted here: asking GoogleTest for the current test while it reports a
    // result would wait on its own lock.
    void OnTestStart(const testing::TestInfo& test) override
    {
        name_ = std::string(test.test_suite_name()) + "." + test.name();
    }

    void OnTestPartResult(const testing::TestPartResult& result) override
    {
        const char* path = getenv("HELLO_SKIP_LOG");
        if (!result.skipped() || !path || !*path)
            return;
        std::string why = result.message();
        why = why.substr(0, why.find('\n'));
        std::string entry = name_ + ": " + (why.empty() ? "no reason given" : why) + "\n";
        // One short append is one write: cases running side by side cannot mix their lines.
        int fd = open(path, O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644);
        if (fd < 0)
            return;
        ssize_t written = write(fd, entry.data(), entry.size());
        (void)written;
        close(fd);
    }

    std::string name_;
};

const bool registered = [] {
    testing::UnitTest::GetInstance()->listeners().Append(new SkipLog);
    return true;
}();

} // namespace
