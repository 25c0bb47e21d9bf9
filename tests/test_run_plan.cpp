// The dry run is a promise: for every package and target, its counts are
// the run's counts, and what the run refuses, it refuses in the same words.
// Both come from one plan; these cases are the ones where they once
// disagreed, and every kind of target that games ship.

#include "GameArchives.h"
#include "RunPlan.h"
#include "Runs.h"
#include "TableEdits.h"
#include "TestArchives.h"
#include "TestFiles.h"

#include <QTemporaryDir>
#include <QTest>

#include <functional>

using namespace testsupport;

namespace {

// Checks that planning a patch and running it come to the same result. Each row builds a package
// and a target in its own temporary directory, has planPatch work on them first and runPatch
// second, and compares the two outcomes as Result values. The plan has to come first, because the
// run changes the target that both read. A tovrane::Exception from either side becomes text in the
// Result, so refusals are compared just as counts are.
enum class Case { ListedTwice, UnopenablePackageEntry, FullTableUnknownName, OtherLocalesReplaced };

// What a plan or a run came to: its counts, or the words it refused in.
struct Result {
    std::size_t added = 0, replaced = 0;
    std::uint64_t bytes = 0;
    std::string refused;
    // A refusal leaves the counts at zero, so two refusals are equal exactly when their words are.
    bool operator==(const Result&) const = default;
};

char* describe(const Result& r)
{
    // QTest frees the returned text with delete[], so it has to come from QTest::toString and not
    // point into a temporary string.
    return QTest::toString(QString("%1 added, %2 replaced, %3 bytes%4")
                               .arg(r.added)
                               .arg(r.replaced)
                               .arg(r.bytes)
                               .arg(r.refused.empty() ? QString() : QString(", refused: ") + r.refused.c_str()));
}

} // namespace

namespace QTest {
// QCOMPARE uses this to print both sides when they differ. It has to stand before the first
// QCOMPARE of two Results, which would otherwise instantiate the general template.
template <> char* toString(const Result& r)
{
    return describe(r);
}
} // namespace QTest

Q_DECLARE_METATYPE(Case)

class RunPlanTest : public QObject {
    Q_OBJECT

    std::unique_ptr<QTemporaryDir> tmp;
    std::string path(const QString& name) const { return tmp->filePath(name).toStdString(); }
    std::string package() const { return path("setup.mpq"); }
    std::string target() const { return path("target.mpq"); }

    tovrane::PatchJob job(bool allLocales = false) const
    {
        tovrane::PatchJob j{package(), target(), "", package() + ".exetemp"};
        // The highest threshold there is, so the change goes through a copy of the target and not
        // in place.
        j.inPlaceFrom = UINT64_MAX;
        j.allLocales = allLocales;
        return j;
    }

    Result planned(const tovrane::PatchJob& j) const
    {
        Result r;
        try {
            const tovrane::RunPlan plan = tovrane::planPatch(j);
            r.replaced = plan.toReplace();
            // The plan holds one list of copies, and what replaces nothing is added: five copies
            // with two to replace give three added.
            r.added = plan.copies.size() - r.replaced;
            r.bytes = plan.bytes;
        } catch (const tovrane::Exception& e) {
            r.refused = e.what();
        }
        return r;
    }

    Result ran(const tovrane::PatchJob& j) const
    {
        Result r;
        try {
            std::vector<std::string> names;
            tovrane::NoProgress progress;
            const tovrane::PatchOutcome outcome = tovrane::runPatch(j, names, progress);
            r.added = outcome.added;
            r.replaced = outcome.replaced;
            r.bytes = outcome.bytes;
        } catch (const tovrane::Exception& e) {
            r.refused = e.what();
        }
        return r;
    }

    // The ini goes in ahead of the mod's entries, so the first of them has block row 1. The list
    // is passed separately so that a case can make it differ from the entries.
    void writePackage(const std::vector<MpqEntry>& mod, const std::string& list)
    {
        std::vector<MpqEntry> all = {{"mpqtovrane.ini", "[Tovrane]\r\nTitle=Test\r\n"}};
        all.insert(all.end(), mod.begin(), mod.end());
        writeMpq(package(), {all, list, 0});
    }

private slots:
    // Runs before each data row. Replacing the pointer deletes the previous directory, so no row
    // sees another's archives.
    void init() { tmp = std::make_unique<QTemporaryDir>(); }

    void dryRunPromisesTheRun_data()
    {
        QTest::addColumn<Case>("kind");
        QTest::addColumn<bool>("refuses");
        QTest::newRow("a name listed twice, in another letter case too") << Case::ListedTwice << false;
        QTest::newRow("a package entry that is there but does not open") << Case::UnopenablePackageEntry << true;
        QTest::newRow("a full table while a name is unknown") << Case::FullTableUnknownName << true;
        QTest::newRow("a name's copies in other languages replaced too") << Case::OtherLocalesReplaced << false;
    }

    void dryRunPromisesTheRun()
    {
        QFETCH(Case, kind);
        QFETCH(bool, refuses);
        const std::vector<MpqEntry> own = {{"x.txt", sampleData(3000, 1)}, {"b.txt", sampleData(2000, 2)}};
        bool allLocales = false;
        switch (kind) {
        case Case::ListedTwice:
            writeMpq(target(), {own, listOf(own), 16});
            // Four lines but only two names, since MPQ lookup ignores letter case.
            writePackage({{"x.txt", "new x"}, {"n.txt", "new n"}}, "x.txt\r\nn.txt\r\nX.TXT\r\nx.txt\r\n");
            break;
        case Case::UnopenablePackageEntry:
            writeMpq(target(), {own, listOf(own), 16});
            // "big" lands in block row 2, after the ini and x.txt. With four words to a row, index
            // 2 * 4 + 2 is its unpacked size.
            writePackage({{"x.txt", "new x"}, {"big", "small really"}}, "x.txt\r\nbig\r\n");
            // The block table says "big" holds 2.5 GB: the library leaves it out.
            editBlockTable(package(), [](BlockRows& rows) { rows[2 * 4 + 2] = 0xA0000000; });
            break;
        case Case::FullTableUnknownName:
            // Two slots, both used: an entry the list does not name, and the list.
            writeMpq(target(), {{own[0]}, std::string("gone.txt\r\n"), 2});
            // n.txt is new to the target and would need a third slot.
            writePackage({{"n.txt", "new n"}}, "n.txt\r\n");
            break;
        case Case::OtherLocalesReplaced:
            writeMpq(target(), {own, listOf(own), 16});
            // The fourth word of a hash slot is the block row. The added slot reuses the row of
            // x.txt, so one name has two language entries over the same data.
            editHashTable(target(), [](HashSlots& table) {
                const std::uint32_t row = table[std::size_t(slotOf(table, "x.txt")) * 4 + 3];
                putSlot(table, slotOf(table, "x.txt", 0x407), "x.txt", 0x407, row);
            });
            writePackage({{"x.txt", "new x"}, {"n.txt", "new n"}}, "x.txt\r\nn.txt\r\n");
            allLocales = true;
            break;
        }
        const std::string before = readBytes(QString::fromStdString(target()));
        const Result promised = planned(job(allLocales));
        // Planning must not have written to the target.
        QCOMPARE(readBytes(QString::fromStdString(target())), before);
        const Result done = ran(job(allLocales));
        // Equality alone would also pass if both sides refused a case meant to succeed.
        QCOMPARE(!promised.refused.empty(), refuses);
        QCOMPARE(promised, done);
        if (refuses)
            QCOMPARE(readBytes(QString::fromStdString(target())), before);
    }

    // Every kind of target games ship, patched with the corpus's mod.
    void dryRunPromisesTheRunOnEveryShippedKind_data()
    {
        QTest::addColumn<int>("kind");
        for (std::size_t i = 0; i < shippedKinds().size(); ++i)
            QTest::addRow("%s", shippedKinds()[i].label) << int(i);
    }

    void dryRunPromisesTheRunOnEveryShippedKind()
    {
        QFETCH(int, kind);
        const std::vector<GameEntry> entries = writeGameArchive(target(), shippedKinds()[std::size_t(kind)]);
        const std::vector<MpqEntry> mod = modFor(entries);
        writePackage(mod, listOf(mod));
        const bool allLocales = shippedKinds()[std::size_t(kind)].locales;
        const Result promised = planned(job(allLocales));
        // Checked before the comparison, since two equal refusals would match without a single
        // entry being patched.
        QVERIFY2(promised.refused.empty(), promised.refused.c_str());
        QCOMPARE(promised, ran(job(allLocales)));
    }
};

QTEST_GUILESS_MAIN(RunPlanTest)
#include "test_run_plan.moc"
