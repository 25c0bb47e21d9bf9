#pragma once

// Small file and process helpers shared by the test programs.

#include <QByteArray>
#include <QProcess>
#include <QString>
#include <QStringList>

#include <optional>
#include <string>

namespace testsupport {

std::string readBytes(const QString& path);
void writeBytes(const QString& path, const std::string& bytes);
bool fileExists(const QString& path);

// Compressible but varied content, the same for the same seed.
std::string sampleData(std::size_t size, unsigned seed);

struct ProcessResult {
    int exitCode = -1;
    QByteArray out;
    QByteArray err;
};

// Runs a program to its end in dir (the current folder when empty).
ProcessResult run(const QString& program, const QStringList& args, const QString& dir = {});

// Extracts one entry with smpq, the independent reader; empty optional when
// smpq produced no file.
std::optional<std::string> smpqExtract(const QString& archive, const std::string& entry, const QString& scratchDir);

} // namespace testsupport
