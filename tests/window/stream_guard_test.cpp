/*
 * Starts the probe as a child process with chosen standard streams closed, then judges it by its
 * exit code and by what reached a file. Streams 1 and 2 are sent to that one file unless the case
 * closes them. The probe writes two lines to each, one directly and one through stdio, so the
 * newline count shows whether the kept streams still lead there.
 */
#include <gtest/gtest.h>

#include <QFile>
#include <QTemporaryDir>

#include <algorithm>

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace {

struct ClosedStreams {
    const char* name;
    std::vector<int> closed;  // the rest of 1 and 2 go to a file, as from a console with redirection

    friend void PrintTo(const ClosedStreams& c, std::ostream* os) { *os << c.name; }
};

class StreamGuard : public testing::TestWithParam<ClosedStreams> {};

TEST_P(StreamGuard, AProgramStartedWithoutItsStreamsRunsAndKeepsThoseItHas) {
    const ClosedStreams& c = GetParam();
    QTemporaryDir dir;
    const QByteArray captured = dir.filePath("captured").toLocal8Bit();

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    int kept = 0;
    for (int fd : {0, 1, 2}) {
        if (std::ranges::find(c.closed, fd) != c.closed.end()) {
            posix_spawn_file_actions_addclose(&actions, fd);
        } else if (fd != STDIN_FILENO) {
            // Each stream opens the file by itself and has its own offset; O_APPEND keeps one from
            // writing over the other's lines.
            posix_spawn_file_actions_addopen(&actions, fd, captured.constData(), O_WRONLY | O_CREAT | O_APPEND, 0600);
            ++kept;
        }
    }
    char program[] = STREAM_GUARD_PROBE;
    char* argv[] = {program, nullptr};
    pid_t child = 0;
    ASSERT_EQ(posix_spawn(&child, program, &actions, nullptr, argv, environ), 0);
    posix_spawn_file_actions_destroy(&actions);

    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    // A failing code tells where the probe stopped: 11 or 12 for a direct write to stream 1 or 2,
    // 20 for stdio, 30 for a new file that landed on 1 or 2.
    EXPECT_EQ(WEXITSTATUS(status), 0);

    QFile file(QString::fromLocal8Bit(captured));
    // With no stream kept the file is not created, and the empty array gives the 0 lines expected.
    const QByteArray written = file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
    EXPECT_EQ(written.count('\n'), 2 * kept) << "a stream that was there still reaches its file";
}

INSTANTIATE_TEST_SUITE_P(Cases, StreamGuard,
                         testing::Values(ClosedStreams{"OutputAndError", {1, 2}}, ClosedStreams{"OutputOnly", {1}},
                                         ClosedStreams{"ErrorOnly", {2}},
                                         ClosedStreams{"AllThreeStandardStreams", {0, 1, 2}},
                                         ClosedStreams{"NoneClosed", {}}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
