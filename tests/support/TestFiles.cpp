/*
 * Gives the tests whole-file reads and writes that throw on failure, repeatable sample data and
 * runs of outside programs. A program that fails does not throw: its result tells, and extraction
 * goes by the file it leaves.
 */
#include "TestFiles.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <optional>
#include <stdexcept>

namespace testsupport {

std::string readBytes(const QString& path)
{
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly))
        throw std::runtime_error("cannot read " + path.toStdString());
    QByteArray b = f.readAll();
    return std::string(b.constData(), static_cast<std::size_t>(b.size()));
}

void writeBytes(const QString& path, const std::string& bytes)
{
    QFile f(path);
    if (!f.open(QIODevice::WriteOnly | QIODevice::Truncate)
        || f.write(bytes.data(), static_cast<qint64>(bytes.size())) != static_cast<qint64>(bytes.size()))
        throw std::runtime_error("cannot write " + path.toStdString());
}

bool fileExists(const QString& path)
{
    return QFileInfo(path).isFile();
}

std::string sampleData(std::size_t size, unsigned seed)
{
    std::string out;
    out.reserve(size);
    unsigned x = seed * 2654435761u + 1;
    while (out.size() < size) {
        // Unsigned arithmetic wraps, so the sequence is the same everywhere. Letters come from the
        // upper bits, as the low bits of such a generator repeat quickly: seed 0 starts with 'd'.
        x = x * 1103515245u + 12345u;
        // Words from a small alphabet: compresses well, never repeats exactly.
        out += static_cast<char>('a' + (x >> 16) % 7);
        if ((x >> 8) % 9 == 0)
            out += ' ';
    }
    // A letter and its space can overshoot the size by one.
    out.resize(size);
    return out;
}

ProcessResult run(const QString& program, const QStringList& args, const QString& dir)
{
    QProcess p;
    if (!dir.isEmpty())
        p.setWorkingDirectory(dir);
    p.start(program, args);
    ProcessResult r;
    // After two minutes, or if the program never started, the result keeps exit code -1 and no
    // output.
    if (!p.waitForFinished(120000)) {
        p.kill();
        p.waitForFinished();
        return r;
    }
    r.exitCode = p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1;
    r.out = p.readAllStandardOutput();
    r.err = p.readAllStandardError();
    return r;
}

std::optional<std::string> smpqExtract(const QString& archive, const std::string& entry, const QString& scratchDir)
{
    // Clears out earlier extractions, which would pass for this one's; scratchDir must hold
    // nothing worth keeping.
    QDir(scratchDir).removeRecursively();
    QDir().mkpath(scratchDir);
    // The path is made absolute because smpq runs inside scratchDir.
    run("smpq", {"-x", "-f", QFileInfo(archive).absoluteFilePath(), QString::fromStdString(entry)}, scratchDir);
    QString out = scratchDir + "/" + QString::fromStdString(entry).replace('\\', '/');
    if (!fileExists(out))
        return std::nullopt;
    return readBytes(out);
}

} // namespace testsupport
