/*
 * Runs a program with a library preloaded that fails a chosen file call, and looks at what the run
 * left on disk. The environment carries the fault to the library and a small text report carries
 * its counts back, so the program itself needs no change. Snapshots and the list of leftovers let
 * a caller compare the folder before and after. Sparse copying and hole punching keep large
 * targets cheap enough to set up afresh for each run.
 */
#include "FaultRuns.h"

#include "GameArchives.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QRegularExpression>

#include <fcntl.h>
#include <linux/falloc.h>
#include <unistd.h>

#include <stdexcept>

namespace faults {

FaultedRun runFaulted(const QString& library, const QString& folder, const QString& program, const QStringList& args,
                      const Fault& fault)
{
    // The report lies beside the folder, out of the library's reach.
    const QString report = QFileInfo(folder).absolutePath() + "/fault-report.txt";
    // An older report goes first, so that one found after the run can only be its own.
    QFile::remove(report);
    QProcess process;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("LD_PRELOAD", library);
    env.insert("TOVRANE_FAULT_FOLDER", folder);
    env.insert("TOVRANE_FAULT_KIND", QString::fromStdString(fault.kind));
    env.insert("TOVRANE_FAULT_AT", QString::number(fault.at));
    env.insert("TOVRANE_FAULT_ERRNO", QString::fromStdString(fault.error));
    env.insert("TOVRANE_FAULT_PERSIST", fault.persists() ? "1" : "0");
    env.insert("TOVRANE_FAULT_REPORT", report);
    process.setProcessEnvironment(env);
    process.start(program, args);
    // A run gets 60 seconds. One killed after that ends as a crash and so has exit code -1 below,
    // apart from the 0 and 1 a caller looks for.
    if (!process.waitForFinished(60000)) {
        process.kill();
        process.waitForFinished();
    }
    FaultedRun run;
    run.result.exitCode = process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
    run.result.out = process.readAllStandardOutput();
    run.result.err = process.readAllStandardError();
    QFile file(report);
    if (!file.open(QIODevice::ReadOnly))
        throw std::runtime_error("the injection library wrote no report: is it preloaded?");
    // Lines hold two words: "write 12" sets calls["write"] to 12, "failed 1" sets failed to 1. The
    // empty piece after a last newline counts as one word and is skipped.
    for (const QByteArray& line : file.readAll().split('\n')) {
        const QList<QByteArray> words = line.split(' ');
        if (words.size() != 2)
            continue;
        if (words[0] == "failed")
            run.failed = words[1].toLong();
        else
            run.calls[words[0].toStdString()] = words[1].toLong();
    }
    return run;
}

Snapshot snapshot(const std::string& archive, const std::vector<std::string>& names)
{
    Snapshot s;
    for (const std::string& name : names)
        s[name] = testsupport::stormRead(archive, name);
    return s;
}

QStringList leftovers(const QString& folder, const QStringList& keep)
{
    QStringList left;
    const QDir base(folder);
    QDirIterator it(folder, QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot,
                    QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString name = base.relativeFilePath(it.next());
        bool kept = false;
        // The pattern may match inside the name, so the match must cover all of it: "t.mpq"
        // captures 5 of the 10 characters of "t.mpq.undo" and does not keep it.
        for (const QString& pattern : keep)
            kept = kept
                || QRegularExpression::fromWildcard(pattern, Qt::CaseSensitive,
                                                    QRegularExpression::UnanchoredWildcardConversion)
                        .match(name)
                        .capturedLength()
                    == name.size();
        if (!kept)
            left << name;
    }
    left.sort();
    return left;
}

void copySparse(const QString& from, const QString& to)
{
    const int in = ::open(QFile::encodeName(from).constData(), O_RDONLY | O_CLOEXEC);
    const int out = ::open(QFile::encodeName(to).constData(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (in < 0 || out < 0)
        throw std::runtime_error("cannot copy " + from.toStdString());
    const off_t size = ::lseek(in, 0, SEEK_END);
    std::string buffer(1 << 20, '\0');
    // With no data left SEEK_DATA gives -1, which ends the loop, at once for a file that is one
    // hole.
    for (off_t data = ::lseek(in, 0, SEEK_DATA); data >= 0 && data < size;) {
        const off_t hole = ::lseek(in, data, SEEK_HOLE);
        for (off_t at = data; at < hole;) {
            const ssize_t n = ::pread(in, buffer.data(), std::min<off_t>(hole - at, off_t(buffer.size())), at);
            if (n <= 0 || ::pwrite(out, buffer.data(), std::size_t(n), at) != n)
                throw std::runtime_error("cannot copy " + from.toStdString());
            at += n;
        }
        data = ::lseek(in, hole, SEEK_DATA);
    }
    // A hole at the end was not written, so the length has to be set here.
    if (::ftruncate(out, size) != 0)
        throw std::runtime_error("cannot copy " + from.toStdString());
    ::close(in);
    ::close(out);
}

void punchZeros(const QString& path)
{
    const int fd = ::open(QFile::encodeName(path).constData(), O_RDWR | O_CLOEXEC);
    if (fd < 0)
        throw std::runtime_error("cannot open " + path.toStdString());
    constexpr std::size_t Block = 1 << 16;
    std::string buffer(Block, '\0');
    const std::string zeros(Block, '\0');
    for (off_t at = 0;; at += off_t(Block)) {
        const ssize_t n = ::pread(fd, buffer.data(), Block, at);
        if (n < off_t(Block))
            break;
        // The block reads as zeros either way, so the content stays the same even where no hole
        // can be made.
        if (buffer == zeros)
            ::fallocate(fd, FALLOC_FL_PUNCH_HOLE | FALLOC_FL_KEEP_SIZE, at, off_t(Block));
    }
    ::close(fd);
}

} // namespace faults
