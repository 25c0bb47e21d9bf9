#include "Licences.h"

#include "Paths.h"
#include "Subprocess.h"

#include <filesystem>
#include <map>
#include <set>
#include <sstream>

using tovrane::platform::ErrorOutput;
using tovrane::platform::ProgramRun;
using tovrane::platform::runProgram;

namespace fs = std::filesystem;

namespace {

// dpkg records a file under the path its package installed it at, which on
// a system with a merged /usr may be the /lib one or the /usr/lib one.
std::vector<std::string> recordedNames(const std::string& file)
{
    std::error_code error;
    const std::string real = fs::canonical(file, error).string();
    std::vector<std::string> names = {file};
    if (!error && real != file)
        names.push_back(real);
    for (std::size_t i = 0, n = names.size(); i < n; ++i) {
        if (names[i].rfind("/usr/", 0) == 0)
            names.push_back(names[i].substr(4));
        else
            names.push_back("/usr" + names[i]);
    }
    return names;
}

} // namespace

Licences licencesOf(const std::vector<std::string>& files)
{
    std::vector<std::string> words = {"dpkg-query", "--search", "--"};
    std::vector<std::vector<std::string>> namesOf;
    for (const std::string& file : files) {
        namesOf.push_back(recordedNames(file));
        words.insert(words.end(), namesOf.back().begin(), namesOf.back().end());
    }
    // Exit code 1, and a complaint for each, only say that some of the names
    // are not recorded: each file is asked for under every name it may have.
    const ProgramRun query = files.empty() ? ProgramRun{} : runProgram(words, ErrorOutput::Discarded);

    // "libqt6core6:amd64: /usr/lib/x86_64-linux-gnu/libQt6Core.so.6.4.2";
    // a file that several packages share names them all, comma-separated.
    std::map<std::string, std::string> packageOf;
    std::istringstream lines(query.output);
    std::string line;
    while (std::getline(lines, line)) {
        const auto split = line.find(": /");
        if (split == std::string::npos || line.rfind("diversion by", 0) == 0)
            continue;
        std::string package = line.substr(0, line.find_first_of(",:"));
        packageOf.emplace(line.substr(split + 2), package);
    }

    Licences licences;
    std::set<std::string> seen;
    for (std::size_t i = 0; i < files.size(); ++i) {
        std::string package;
        for (const std::string& name : namesOf[i])
            if (auto found = packageOf.find(name); found != packageOf.end() && package.empty())
                package = found->second;
        const std::string copyright = "/usr/share/doc/" + package + "/copyright";
        if (package.empty() || !tovrane::regularFileExists(copyright)) {
            licences.unknown.push_back(files[i]);
            continue;
        }
        if (seen.insert(package).second)
            licences.files.push_back({package, copyright});
    }
    return licences;
}
