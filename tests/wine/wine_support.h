#pragma once

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>

#include <algorithm>
#include <filesystem>
#include <ostream>
#include <string>
#include <vector>

#include "engine/image_set.h"
#include "tests/support/devsim_process.h"
#include "tests/support/report_text.h"
#include "tools/sample_firmware.h"

// Running the Windows build's programs under Wine against the devsim program, which serves the
// simulated chip on a pseudo-terminal that Wine's dosdevices link makes COM12. Needs
// TORVANEX_WINDOWS_BUILD (the Windows build folder) and a prepared WINEPREFIX, as
// scripts/test-windows.sh sets them; the fixture skips without.

// Paths in failure messages as text rather than as UTF-16 code units.
inline void PrintTo(const QString& text, std::ostream* out) { *out << '"' << text.toStdString() << '"'; }

inline constexpr char kComPort[] = "COM12";

inline QString windows_build() { return qEnvironmentVariable("TORVANEX_WINDOWS_BUILD"); }
inline QString wine_prefix() { return qEnvironmentVariable("WINEPREFIX"); }

// A Linux path as a Windows program under Wine names it.
inline QString as_windows_path(const QString& path) { return "Z:" + QDir::toNativeSeparators(path).replace('/', '\\'); }

struct WineRun {
    int status = -1;
    std::string out;

    std::size_t count(const std::string& phrase) const { return occurrences(out, phrase); }
};

struct WineEnvironment {
    QStringList set;     // NAME=value
    QStringList remove;  // NAME
};

inline WineRun run_under_wine(const QString& program, const QStringList& words, const WineEnvironment& environment = {}) {
    QProcess wine;
    wine.setProcessChannelMode(QProcess::MergedChannels);
    QProcessEnvironment variables = QProcessEnvironment::systemEnvironment();
    for (const QString& name : environment.remove)
        variables.remove(name);
    for (const QString& entry : environment.set)
        variables.insert(entry.section('=', 0, 0), entry.section('=', 1));
    wine.setProcessEnvironment(variables);
    wine.start(QStringLiteral("wine"), QStringList{program} + words);
    WineRun run;
    if (!wine.waitForStarted(30'000) || !wine.waitForFinished(600'000)) {
        wine.kill();
        wine.waitForFinished(5'000);
        run.out = wine.readAll().toStdString();
        return run;
    }
    run.status = wine.exitStatus() == QProcess::NormalExit ? wine.exitCode() : -1;
    run.out = wine.readAll().toStdString();
    return run;
}

inline QStringList words_for_windows(const std::vector<std::string>& words) {
    QStringList converted;
    for (const std::string& word : words) {
        const QString text = QString::fromStdString(word);
        converted << (text.startsWith('/') ? as_windows_path(text) : text);
    }
    return converted;
}

// The simulated chip on COM12, its flash filled with a pattern so that a stray write shows.
class UnderWine : public testing::Test {
protected:
    void SetUp() override {
        if (windows_build().isEmpty() || wine_prefix().isEmpty())
            GTEST_SKIP() << "no Windows build and Wine prefix given (scripts/test-windows.sh gives them)";
        // Wine opens COM12 through its dosdevices link, and lists it from the prefix's port table;
        // both name the same path, where devsim puts its link.
        const QString com = QDir(wine_prefix()).filePath("dosdevices/com12");
        QFile::remove(com);
        ASSERT_TRUE(QFile::link(devsim_.link(), com));
        ASSERT_TRUE(devsim_.put_flash(before_));
        ASSERT_TRUE(devsim_.start()) << "devsim does not serve on its link";
    }

    static void put_sample_images(const QString& app_dir) {
        sample_firmware::write_set(std::filesystem::path(QDir(app_dir).filePath(QString::fromUtf16(FIRMWARE_FOLDER)).toStdString()));
    }

    // The flash before, with each image's sectors erased and the image written in.
    std::vector<std::uint8_t> expected_flash() const {
        std::vector<std::uint8_t> flash = before_;
        for (const sample_firmware::Image& image : sample_firmware::make_set()) {
            const std::size_t end = (image.offset + image.bytes.size() + 0xFFF) / 0x1000 * 0x1000;
            std::fill(flash.begin() + image.offset, flash.begin() + std::ptrdiff_t(end), 0xFF);
            std::copy(image.bytes.begin(), image.bytes.end(), flash.begin() + image.offset);
        }
        return flash;
    }

    void expect_images_written_and_nothing_else() {
        devsim_.stop();
        const std::vector<std::uint8_t> flash = devsim_.flash();
        ASSERT_EQ(flash.size(), before_.size());
        const std::vector<std::uint8_t> expected = expected_flash();
        const auto differs = std::mismatch(flash.begin(), flash.end(), expected.begin());
        EXPECT_TRUE(differs.first == flash.end())
            << "the flash differs from the expected first at 0x" << std::hex << (differs.first - flash.begin());
    }

    QTemporaryDir dir_;
    std::vector<std::uint8_t> before_ = [] {
        std::vector<std::uint8_t> flash(8 * 1024 * 1024);
        for (std::size_t i = 0; i < flash.size(); ++i)
            flash[i] = std::uint8_t((i * 7) ^ (i >> 12) ^ 0x5A);
        return flash;
    }();
    DevsimProcess devsim_{QStringLiteral(DEVSIM_PROGRAM), QDir(wine_prefix()).filePath("com12-devsim"), dir_.filePath("flash.bin")};
};
