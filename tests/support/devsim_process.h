#pragma once

#include <QDeadlineTimer>
#include <QFile>
#include <QProcess>
#include <QString>
#include <QStringList>

#include <cstdint>
#include <vector>

// The devsim program serving the simulated chip on a pseudo-terminal, its flash kept in a file
// between runs, as a device that can be unplugged (stopped) and plugged in again (started).
class DevsimProcess {
public:
    DevsimProcess(QString program, QString link, QString flash_file)
        : program_(std::move(program)), link_(std::move(link)), flash_file_(std::move(flash_file)) {}
    ~DevsimProcess() { stop(); }
    DevsimProcess(const DevsimProcess&) = delete;
    DevsimProcess& operator=(const DevsimProcess&) = delete;

    const QString& link() const { return link_; }

    // True once the program says it serves on the link.
    bool start(const QStringList& extra = {}) {
        process_.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        process_.start(program_, QStringList{"--link", link_, "--flash", flash_file_} + extra);
        const QDeadlineTimer deadline(10'000);
        while (!process_.canReadLine() && process_.state() != QProcess::NotRunning && !deadline.hasExpired())
            process_.waitForReadyRead(int(deadline.remainingTime()));
        return process_.readLine().trimmed() == "devsim: serving on " + link_.toUtf8();
    }

    // As a user would stop it: the flash is written back to its file and the link removed.
    void stop() {
        if (process_.state() == QProcess::NotRunning)
            return;
        process_.terminate();
        if (!process_.waitForFinished(10'000)) {
            process_.kill();
            process_.waitForFinished(5'000);
        }
    }

    // As a cable pulled out: the link goes at once and nothing is written back.
    void kill() {
        process_.kill();
        process_.waitForFinished(5'000);
    }

    bool put_flash(const std::vector<std::uint8_t>& bytes) const {
        QFile file(flash_file_);
        return file.open(QIODevice::WriteOnly | QIODevice::Truncate) &&
               file.write(reinterpret_cast<const char*>(bytes.data()), qint64(bytes.size())) == qint64(bytes.size());
    }

    std::vector<std::uint8_t> flash() const {
        QFile file(flash_file_);
        if (!file.open(QIODevice::ReadOnly))
            return {};
        const QByteArray bytes = file.readAll();
        return {bytes.begin(), bytes.end()};
    }

private:
    QString program_;
    QString link_;
    QString flash_file_;
    QProcess process_;
};
