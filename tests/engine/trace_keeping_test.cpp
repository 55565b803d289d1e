/*
 * Checks the bounded in-memory trace and the step that saves it to disk. The first tests write
 * lines up to and past the bounds of a MemoryTrace and compare its whole text, with the note that
 * counts the dropped lines. The later ones hand filled traces to keep_trace, which gives back the
 * path of a new file, or an empty optional with the reason in why. They work in real temporary
 * folders, so a folder listing shows whether anything else was made.
 */
#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QRegularExpression>
#include <QTemporaryDir>

#include "engine/memory_trace.h"
#include "engine/trace_keeping.h"

// The updater's own copy of a run's trace: bounded in memory, and written only ever to a new file.
namespace {

std::string numbered(int from, int to) {
    std::string text;
    for (int i = from; i < to; ++i)
        text += "line " + std::to_string(i) + "\n";
    return text;
}

TEST(MemoryTrace, KeepsTheNewestLinesWithinItsBoundsAndSaysHowManyWentBefore) {
    struct Case {
        const char* name;
        std::size_t most_lines;
        std::size_t most_bytes;
        int written;
        std::string text;
    };
    const Case cases[] = {
        {"within both bounds", 20, 1000, 5, numbered(0, 5)},
        {"more lines than kept", 20, 1000, 25, "# 5 earlier lines were dropped; the newest 20 follow\n" + numbered(5, 25)},
        {"more bytes than kept", 100, 28, 10, "# 6 earlier lines were dropped; the newest 4 follow\n" + numbered(6, 10)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        MemoryTrace trace(c.most_lines, c.most_bytes);
        for (int i = 0; i < c.written; ++i)
            trace.line("line " + std::to_string(i));
        EXPECT_EQ(trace.text(), c.text);
    }
}

TEST(MemoryTrace, OneLineLongerThanTheByteBoundIsStillKept) {
    MemoryTrace trace(10, 8);
    trace.line("first");
    trace.line("a line longer than the bound");
    EXPECT_EQ(trace.text(), "# 1 earlier lines were dropped; the newest 1 follow\na line longer than the bound\n");
}

TEST(TraceKeeping, EachTraceGoesToANewFileOfItsOwnAndNothingThereIsTouched) {
    QTemporaryDir folder;
    // Shares the prefix and extension of a kept trace but not its date and time, so it stands for
    // a user's file that a careless name match would catch.
    QFile other(folder.filePath("torvanex-trace-mine.txt"));
    ASSERT_TRUE(other.open(QIODevice::WriteOnly));
    other.write("the user's own");
    other.close();

    MemoryTrace first;
    first.line("-> SYNC size=36");
    MemoryTrace second;
    second.line("<- SYNC value=0x20120707 status=0 error=0x00");
    std::string why;
    const std::optional<QString> one = keep_trace(first, folder.path(), why);
    const std::optional<QString> two = keep_trace(second, folder.path(), why);
    ASSERT_TRUE(one && two) << why;
    EXPECT_NE(*one, *two) << "kept in the same second, each in a file of its own";

    // Date, time to the second, then four hex digits: only those digits can tell apart two traces
    // kept within one second.
    const QRegularExpression name(QStringLiteral("^torvanex-trace-\\d{8}-\\d{6}-[0-9a-f]{4}\\.txt$"));
    for (const auto& [path, text] : {std::pair{*one, first.text()}, std::pair{*two, second.text()}}) {
        EXPECT_TRUE(name.match(QFileInfo(path).fileName()).hasMatch()) << path.toStdString();
        EXPECT_EQ(path, QDir::toNativeSeparators(path)) << "as the system writes paths, for the user to find";
        QFile file(QDir::fromNativeSeparators(path));
        ASSERT_TRUE(file.open(QIODevice::ReadOnly));
        EXPECT_EQ(file.readAll().toStdString(), text);
    }
    QFile again(other.fileName());
    ASSERT_TRUE(again.open(QIODevice::ReadOnly));
    EXPECT_EQ(again.readAll(), "the user's own");
    // The user's file and the two traces; a leftover temporary file would make it four.
    EXPECT_EQ(QDir(folder.path()).entryList(QDir::Files).size(), 3);
}

TEST(TraceKeeping, AFolderThatIsNotThereIsSaidAndNothingIsMade) {
    QTemporaryDir folder;
    MemoryTrace trace;
    trace.line("-> SYNC size=36");
    std::string why;
    EXPECT_EQ(keep_trace(trace, folder.filePath("gone"), why), std::nullopt);
    EXPECT_FALSE(why.empty());
    EXPECT_FALSE(QDir(folder.filePath("gone")).exists());
    EXPECT_TRUE(QDir(folder.path()).entryList(QDir::Files | QDir::Dirs | QDir::NoDotAndDotDot).isEmpty());
}

}  // namespace
