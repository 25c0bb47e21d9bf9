// The toolkit-free core: the settings reader, text decoding, JPEG decoding
// and list-file splitting.

#include "IniFile.h"
#include "Jpeg.h"
#include "ListFile.h"
#include "Process.h"
#include "JpegWriter.h"
#include "TestFiles.h"
#include "Text.h"
#include "TextFit.h"

#include <QDir>
#include <QTemporaryDir>
#include <QTest>

#include <cstdio>
#include <sched.h>
#include <functional>

#include <jpeglib.h>
#include <jerror.h>

using namespace testsupport;
using tovrane::EJpegError;
using tovrane::IniFile;
using tovrane::Picture;

namespace {

// Channels are ints, so a drawing function can give plain int values without narrowing casts, and
// near() can subtract two channels and get a signed result. encodeJpeg() turns them into bytes.
struct Rgb {
    int r, g, b;
};

// Encodes a picture drawn by colour(); components is 3 (RGB) or 1 (grey,
// where only r of the colour is used).
std::vector<std::uint8_t> encodeJpeg(int width, int height, int components, const std::function<Rgb(int x, int y)>& colour)
{
    // Filled row by row from the top, the components of a pixel side by side and no padding after
    // a row: a 16 x 16 RGB picture gives 16 * 16 * 3 = 768 bytes.
    std::vector<std::uint8_t> pixels;
    pixels.reserve(static_cast<std::size_t>(width * height * components));
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) {
            Rgb c = colour(x, y);
            // The cast keeps the low eight bits, so a colour has to stay within 0 to 255; 256
            // would come out as 0.
            pixels.push_back(static_cast<std::uint8_t>(c.r));
            if (components == 3) {
                pixels.push_back(static_cast<std::uint8_t>(c.g));
                pixels.push_back(static_cast<std::uint8_t>(c.b));
            }
        }
    }
    // The qualified name picks the helper that takes finished pixels, not this function, which
    // takes a drawing function. Its result is a string, so the bytes are copied into the vector
    // type that decodeJpeg() is given in these tests.
    std::string data = testsupport::encodeJpeg(width, height, pixels, 95, components);
    return {data.begin(), data.end()};
}

// Top left red, top right blue, bottom left green, bottom right white.
Rgb quadrants(int x, int y, int width, int height)
{
    // The middle column and row belong to the right and bottom halves: at width 300, x = 149 is
    // left and x = 150 is right.
    bool right = x >= width / 2;
    bool bottom = y >= height / 2;
    if (!bottom)
        return right ? Rgb{0, 0, 255} : Rgb{255, 0, 0};
    return right ? Rgb{255, 255, 255} : Rgb{0, 255, 0};
}

// Reads a decoded pixel without a range check, so callers compare the picture's size first and ask
// only for points inside it.
Rgb pixelAt(const Picture& p, int x, int y)
{
    // Rows follow each other without padding, three bytes a pixel: in a picture 300 wide, (40, 20)
    // starts at (20 * 300 + 40) * 3 = 18120. Converting y first makes the whole product a size_t.
    std::size_t at = (std::size_t(y) * p.width + x) * 3;
    return {p.rgb[at], p.rgb[at + 1], p.rgb[at + 2]};
}

// JPEG is lossy, so a decoded colour is compared channel by channel with some slack: 188 passes
// for 200, 187 does not. All three channels must be within the tolerance.
bool near(Rgb a, Rgb b)
{
    constexpr int Tolerance = 12;
    return std::abs(a.r - b.r) <= Tolerance && std::abs(a.g - b.g) <= Tolerance && std::abs(a.b - b.b) <= Tolerance;
}

// A small sound JPEG whose frame header is rewritten to claim another size.
std::vector<std::uint8_t> withClaimedSize(int width, int height)
{
    // The scan holds data for 16 x 16 pixels only, whatever the header says afterwards. A decoder
    // that accepts the claimed size therefore runs out of data.
    std::vector<std::uint8_t> data = encodeJpeg(16, 16, 3, [](int, int) { return Rgb{90, 90, 90}; });
    // The search starts behind the two bytes of FF D8. The bound on i + 8 keeps the last byte
    // written below inside the data.
    for (std::size_t i = 2; i + 8 < data.size(); ++i) {
        if (data[i] == 0xFF && data[i + 1] == 0xC0) {
            // FF C0, length (2), precision (1), height (2), width (2)
            data[i + 5] = static_cast<std::uint8_t>(height >> 8);
            // Both numbers are stored high byte first: 7072 is 0x1BA0 and goes in as 1B A0, 60000
            // is 0xEA60 and goes in as EA 60. Height comes before width.
            data[i + 6] = static_cast<std::uint8_t>(height & 0xFF);
            data[i + 7] = static_cast<std::uint8_t>(width >> 8);
            data[i + 8] = static_cast<std::uint8_t>(width & 0xFF);
            return data;
        }
    }
    // Reached when no FF C0 was found. jpegErrors() checks for empty data, since decodeJpeg()
    // takes that for "no picture" and would raise no error.
    return {};
}

// The data with bytes put in before the first segment of the given marker
// type, found by walking the segments from the start (FF D8).
QByteArray insertedBeforeMarker(const QByteArray& data, unsigned char marker, const QByteArray& bytes)
{
    // From here on, at stands on the FF of a marker. Stepping over whole segments means that a
    // byte pair inside a segment's contents is not mistaken for a marker.
    qsizetype at = 2;
    // Marker and length take four bytes, which must all be there before they are read. The casts
    // matter where char is signed: a plain 0xFF byte would then be -1 and equal no 0xFF.
    while (at + 4 <= data.size() && static_cast<unsigned char>(data[at]) == 0xFF) {
        if (static_cast<unsigned char>(data[at + 1]) == marker)
            return data.left(at) + bytes + data.mid(at);
        // The length counts its own two bytes but not the two of the marker, hence the 2 added
        // below: length bytes 00 10 move the walk 18 bytes on.
        const int length = (static_cast<unsigned char>(data[at + 2]) << 8) | static_cast<unsigned char>(data[at + 3]);
        at += 2 + length;
    }
    // The marker was not met before the walk ended. The caller notices by the size, as it expects
    // the input's size plus the inserted bytes.
    return {};
}

// Test rows carry QByteArray columns while the decoder takes unsigned bytes. The conversion is
// modulo 256, so a char of -1 arrives as 255.
std::vector<std::uint8_t> bytesOf(const QByteArray& b)
{
    return std::vector<std::uint8_t>(b.begin(), b.end());
}

// Given an explicit length, QByteArray copies the bytes, NULs included, so the result may outlive
// a temporary vector such as the one encodeJpeg() returns.
QByteArray asBytes(const std::vector<std::uint8_t>& v)
{
    return QByteArray(reinterpret_cast<const char*>(v.data()), static_cast<qsizetype>(v.size()));
}

std::string str(const QByteArray& b)
{
    return b.toStdString();
}

} // namespace

// Qt Test runs a slot once for each row of the slot named like it with _data added; QFETCH takes
// the row's values by column name. The temporary folder is shared by all tests of the object, so
// file names must not clash: live.ini and the missing.* names have to be absent when their tests
// start.
class CoreTest : public QObject {
    Q_OBJECT

    QTemporaryDir tmp;
    // Only builds the name inside the temporary folder; nothing is created. spath() gives the same
    // path in the string type the tested functions take.
    QString path(const QString& name) const { return tmp.filePath(name); }
    std::string spath(const QString& name) const { return path(name).toStdString(); }

private slots:
    // ---- settings reader ----

    void iniLookup_data()
    {
        // All columns are bytes rather than QString, because some rows hold 8-bit text that is not
        // valid UTF-8 and must reach the reader unchanged.
        QTest::addColumn<QByteArray>("file");
        QTest::addColumn<QByteArray>("section");
        QTest::addColumn<QByteArray>("key");
        QTest::addColumn<QByteArray>("expected");

        // Must be the very text iniLookup() passes as the default. A row expecting it says "not
        // found", which differs from a key found with an empty value.
        const QByteArray d = "<default>";
        QTest::newRow("plain, CR LF") << QByteArray("[Main]\r\nName=Value\r\n") << QByteArray("Main")
                                      << QByteArray("Name") << QByteArray("Value");
        QTest::newRow("names fold ASCII case")
            << QByteArray("[mAiN]\nnAmE=v\n") << QByteArray("MAIN") << QByteArray("name") << QByteArray("v");
        // C9 and E9 are the capital and small e acute of Latin-1, so a fold that follows such a
        // character set would wrongly match them. Only A to Z may fold.
        QTest::newRow("non-ASCII names do not fold")
            << QByteArray("[M\xC9]\nk=v\n") << QByteArray("M\xE9") << QByteArray("k") << d;
        // Blanks go at both ends of the section name, the key and the value, while the one inside
        // "Two words" stays.
        QTest::newRow("blanks around names and values")
            << QByteArray(" \t[ Main ] \n \t Name \t= \t Two words \t\n") << QByteArray("Main") << QByteArray("Name")
            << QByteArray("Two words");
        QTest::newRow("text after ] ignored")
            << QByteArray("[Main] ; note\nk=v\n") << QByteArray("Main") << QByteArray("k") << QByteArray("v");
        QTest::newRow("LF only") << QByteArray("[A]\nx=1\nk=v") << QByteArray("A") << QByteArray("k") << QByteArray("v");
        QTest::newRow("lone CR ends a line")
            << QByteArray("[A]\rx=1\rk=v\r") << QByteArray("A") << QByteArray("k") << QByteArray("v");
        // Without skipping the three bytes, the first line would not begin with [ and section A
        // would not be found.
        QTest::newRow("UTF-8 BOM skipped")
            << QByteArray("\xEF\xBB\xBF[A]\nk=v\n") << QByteArray("A") << QByteArray("k") << QByteArray("v");
        QTest::newRow("missing section") << QByteArray("[A]\nk=v\n") << QByteArray("B") << QByteArray("k") << d;
        QTest::newRow("missing key") << QByteArray("[A]\nk=v\n") << QByteArray("A") << QByteArray("j") << d;
        QTest::newRow("key of the next section")
            << QByteArray("[A]\n[B]\nk=v\n") << QByteArray("A") << QByteArray("k") << d;
        QTest::newRow("empty value is not the default")
            << QByteArray("[A]\nk=\n") << QByteArray("A") << QByteArray("k") << QByteArray("");
        QTest::newRow("blank value is empty")
            << QByteArray("[A]\nk= \t \n") << QByteArray("A") << QByteArray("k") << QByteArray("");
        // The order shows here: blanks outside the quotes are trimmed first, then the pair of
        // quotes comes off, and the blanks inside it are kept.
        QTest::newRow("double quotes") << QByteArray("[A]\nk= \" padded \" \n") << QByteArray("A") << QByteArray("k")
                                       << QByteArray(" padded ");
        QTest::newRow("single quotes") << QByteArray("[A]\nk='x'\n") << QByteArray("A") << QByteArray("k")
                                       << QByteArray("x");
        QTest::newRow("only one pair of quotes")
            << QByteArray("[A]\nk=\"\"x\"\"\n") << QByteArray("A") << QByteArray("k") << QByteArray("\"x\"");
        QTest::newRow("empty quotes") << QByteArray("[A]\nk=\"\"\n") << QByteArray("A") << QByteArray("k")
                                      << QByteArray("");
        // The single character is both first and last of the value, so taking off a pair needs at
        // least two characters.
        QTest::newRow("lone quote kept") << QByteArray("[A]\nk=\"\n") << QByteArray("A") << QByteArray("k")
                                         << QByteArray("\"");
        QTest::newRow("mismatched quotes kept")
            << QByteArray("[A]\nk=\"x'\n") << QByteArray("A") << QByteArray("k") << QByteArray("\"x'");
        QTest::newRow("inner quote only")
            << QByteArray("[A]\nk=a\"b\n") << QByteArray("A") << QByteArray("k") << QByteArray("a\"b");
        QTest::newRow("; comment line") << QByteArray("[A]\n;k=c\nk=v\n") << QByteArray("A") << QByteArray("k")
                                        << QByteArray("v");
        QTest::newRow("# comment after blanks")
            << QByteArray("[A]\n \t#k=c\n") << QByteArray("A") << QByteArray("k") << d;
        QTest::newRow("; inside a value kept")
            << QByteArray("[A]\nk=a ; b\n") << QByteArray("A") << QByteArray("k") << QByteArray("a ; b");
        // The line is split at its first =, so the key is k and the value a=b.
        QTest::newRow("= inside a value kept")
            << QByteArray("[A]\nk=a=b\n") << QByteArray("A") << QByteArray("k") << QByteArray("a=b");
        QTest::newRow("line without = ignored")
            << QByteArray("[A]\nk\nk=v\n") << QByteArray("A") << QByteArray("k") << QByteArray("v");
        // Such a line yields no entry at all; even a lookup of the empty key name gets the
        // default.
        QTest::newRow("empty key name ignored") << QByteArray("[A]\n = v\n") << QByteArray("A") << QByteArray("") << d;
        // Without the closing ] the line is no header, so k still belongs to section A.
        QTest::newRow("unclosed [ ignored")
            << QByteArray("[A]\n[B\nk=v\n") << QByteArray("A") << QByteArray("k") << QByteArray("v");
        QTest::newRow("first of repeated keys")
            << QByteArray("[A]\nk=1\nK=2\n") << QByteArray("A") << QByteArray("k") << QByteArray("1");
        // The first [A] lacks the key, so the search goes on past [B] to [a], which counts as the
        // same section by the case fold.
        QTest::newRow("repeated section searched on")
            << QByteArray("[A]\nx=1\n[B]\nk=b\n[a]\nk=2\n") << QByteArray("A") << QByteArray("k") << QByteArray("2");
        QTest::newRow("earlier section occurrence wins")
            << QByteArray("[A]\nk=1\n[B]\n[A]\nk=2\n") << QByteArray("A") << QByteArray("k") << QByteArray("1");
        // A key above the first header belongs to no section, not even to the one with the empty
        // name that [] opens further down.
        QTest::newRow("keys before any header")
            << QByteArray("k=top\n[]\nj=1\n") << QByteArray("") << QByteArray("k") << d;
        QTest::newRow("raw 8-bit value") << QByteArray("[A]\nk=caf\xE9\n") << QByteArray("A") << QByteArray("k")
                                         << QByteArray("caf\xE9");

        const QByteArray max(2047, 'x');
        // The value is 2047 times x and then a y; the limit drops the y and leaves the rest.
        QTest::newRow("2048 bytes cut to 2047")
            << QByteArray("[A]\nk=" + max + "y\n") << QByteArray("A") << QByteArray("k") << max;
        // The quotes make the raw value 2049 bytes. They have to come off before the limit is
        // applied: cutting first would leave the opening quote and 2046 bytes.
        QTest::newRow("2047 quoted bytes kept whole")
            << QByteArray("[A]\nk=\"" + max + "\"\n") << QByteArray("A") << QByteArray("k") << max;
    }

    void iniLookup()
    {
        QFETCH(QByteArray, file);
        QFETCH(QByteArray, section);
        QFETCH(QByteArray, key);
        QFETCH(QByteArray, expected);
        // Each row overwrites the same file, so no row sees the text of the one before.
        writeBytes(path("lookup.ini"), str(file));
        IniFile ini(spath("lookup.ini"));
        QCOMPARE(QByteArray::fromStdString(ini.readString(str(section), str(key), "<default>")), expected);
    }

    void iniUnreadableFileGivesDefault()
    {
        // Linux lets a folder be opened for reading and refuses only the read itself, so the
        // folder can fail at a later step than the missing file. Both have to end in the default.
        QDir(tmp.path()).mkdir("folder.ini");
        for (const QString& name : {QString("missing.ini"), QString("folder.ini")})
            QCOMPARE(IniFile(spath(name)).readString("A", "k", "fallback"), std::string("fallback"));
    }

    void iniRereadsAtEveryLookup()
    {
        // The object is made before the file exists. That must neither fail nor be remembered,
        // since the later lookups go through this same object.
        IniFile ini(spath("live.ini"));
        QCOMPARE(ini.readString("A", "k", "d"), std::string("d"));
        writeBytes(path("live.ini"), "[A]\nk=1\n");
        QCOMPARE(ini.readString("A", "k", "d"), std::string("1"));
        // The new text is as long as the old one, so a reader that kept its contents and compared
        // only the file's size would still answer 1.
        writeBytes(path("live.ini"), "[A]\nk=2\n");
        QCOMPARE(ini.readString("A", "k", "d"), std::string("2"));
    }

    // ---- text decoding ----

    void displayText_data()
    {
        QTest::addColumn<QByteArray>("bytes");
        QTest::addColumn<QString>("expected");

        QTest::newRow("empty") << QByteArray("") << QString();
        QTest::newRow("ASCII") << QByteArray("Plain text 1.0") << QString("Plain text 1.0");
        QTest::newRow("UTF-8 two bytes") << QByteArray("\xC3\xA9") << QStringLiteral("\u00E9");
        QTest::newRow("UTF-8 four bytes") << QByteArray("\xF0\x9F\x98\x80") << QStringLiteral("\U0001F600");
        QTest::newRow("UTF-8 U+10FFFF") << QByteArray("\xF4\x8F\xBF\xBF") << QStringLiteral("\U0010FFFF");
        QTest::newRow("cp1252 letter") << QByteArray("caf\xE9") << QStringLiteral("caf\u00E9");
        QTest::newRow("cp1252 euro") << QByteArray("\x80") << QStringLiteral("\u20AC");
        QTest::newRow("cp1252 quotes") << QByteArray("\x93quoted\x94") << QStringLiteral("\u201Cquoted\u201D");
        // Windows-1252 gives these five bytes no character; each becomes the code point of the
        // same number, so no byte is lost or replaced.
        QTest::newRow("cp1252 undefined bytes")
            << QByteArray("\x81\x8D\x8F\x90\x9D") << QStringLiteral("\u0081\u008D\u008F\u0090\u009D");
        // The choice is made for the whole text. C3 A9 alone is valid UTF-8, but the E9 behind it
        // is not, so all three bytes are read as Windows-1252 and give three characters.
        QTest::newRow("valid part decoded too") << QByteArray("\xC3\xA9\xE9") << QStringLiteral("\u00C3\u00A9\u00E9");
        QTest::newRow("truncated two bytes") << QByteArray("ab\xC3") << QStringLiteral("ab\u00C3");
        QTest::newRow("truncated three bytes") << QByteArray("\xE2\x82") << QStringLiteral("\u00E2\u201A");
        // C0 AF would be a slash written in two bytes where one suffices. UTF-8 forbids such
        // forms, so the bytes fall back to Windows-1252 like other invalid input.
        QTest::newRow("overlong") << QByteArray("\xC0\xAF") << QStringLiteral("\u00C0\u00AF");
        QTest::newRow("overlong three bytes") << QByteArray("\xE0\x80\xAF") << QStringLiteral("\u00E0\u20AC\u00AF");
        // These bytes would encode U+D800, a surrogate, which UTF-8 does not allow.
        QTest::newRow("surrogate") << QByteArray("\xED\xA0\x80") << QStringLiteral("\u00ED\u00A0\u20AC");
        // One past the last code point: F4 90 80 80 would be U+110000, whereas F4 8F BF BF above
        // is U+10FFFF and valid.
        QTest::newRow("beyond U+10FFFF") << QByteArray("\xF4\x90\x80\x80") << QStringLiteral("\u00F4\u0090\u20AC\u20AC");
    }

    void displayText()
    {
        QFETCH(QByteArray, bytes);
        QFETCH(QString, expected);
        QCOMPARE(QByteArray::fromStdString(tovrane::displayText(str(bytes))), expected.toUtf8());
    }

    // What a terminal or a status line gets: no byte that a terminal acts on,
    // the folder separator as it is, and no two names that read the same.
    void visibleText_data()
    {
        QTest::addColumn<QByteArray>("bytes");
        QTest::addColumn<QByteArray>("expected");

        QTest::newRow("folders") << QByteArray("units\\human\\a.txt") << QByteArray("units\\human\\a.txt");
        // Only the ESC byte is spelled out. The [2J after it is ordinary text once no ESC precedes
        // it, so it stays.
        QTest::newRow("escape sequence") << QByteArray("a\x1b[2Jb") << QByteArray("a\\x1b[2Jb");
        QTest::newRow("CR, LF, tab, backspace") << QByteArray("a\rb\nc\td\be") << QByteArray("a\\x0db\\x0ac\\x09d\\x08e");
        // The explicit length 4 is needed because the text holds a NUL, at which the constructor
        // would otherwise stop.
        QTest::newRow("NUL and DEL") << QByteArray("a\0b\x7f", 4) << QByteArray("a\\x00b\\x7f");
        // C2 9B is the control U+009B and is shown by its code point, not by its two bytes. The
        // literal is split because a hex escape takes in all hex digits that follow, so the 2
        // would become part of it.
        QTest::newRow("C1 in UTF-8") << QByteArray("a\xc2\x9b"
                                                   "2J\xc2\x85")
                                     << QByteArray("a\\x9b2J\\x85");
        // C2 A0 is U+00A0, the first code point behind the controls 80 to 9F, and so passes
        // unchanged.
        QTest::newRow("UTF-8 beside C1") << QByteArray("\xc2\xa0\xc3\xa9") << QByteArray("\xc2\xa0\xc3\xa9");
        QTest::newRow("cp1252 undefined byte") << QByteArray("caf\xe9\x81") << QByteArray("caf\xc3\xa9\\x81");
        // Not valid UTF-8, so the text is Windows-1252, where 9B is the sign U+203A and no
        // control. The same number reached through UTF-8, as C2 9B, is escaped instead.
        QTest::newRow("cp1252 CSI byte is a sign") << QByteArray("a\x9b\xe9") << QByteArray("a\xe2\x80\xba\xc3\xa9");
        // The name really holds a backslash, x, 1 and b. Left alone it would look like an escaped
        // ESC, so the backslash is doubled.
        QTest::newRow("backslash before x") << QByteArray("units\\x1b.txt") << QByteArray("units\\\\x1b.txt");
        QTest::newRow("backslash before an x that starts no escape")
            << QByteArray("mod\\x.txt") << QByteArray("mod\\x.txt");
        // One real backslash followed by ESC: the backslash is doubled and the escape adds its
        // own, three in all. With only two, the result would read like the name in the row
        // "backslash before x".
        QTest::newRow("backslash before a control") << QByteArray("units\\\x1b") << QByteArray("units\\\\\\x1b");
        // The first backslash is doubled because another follows it; the second stands before b
        // and stays single, so two become three.
        QTest::newRow("two backslashes") << QByteArray("a\\\\b") << QByteArray("a\\\\\\b");
        QTest::newRow("backslash at the end") << QByteArray("a\\") << QByteArray("a\\");
    }

    void visibleText()
    {
        QFETCH(QByteArray, bytes);
        QFETCH(QByteArray, expected);
        QCOMPARE(QByteArray::fromStdString(tovrane::visibleText(str(bytes))), expected);
    }

    // ---- JPEG decoding ----

    void jpegColourPicture()
    {
        // Neither side is a multiple of 16 (300 = 18 * 16 + 12, 120 = 7 * 16 + 8), so the decoder
        // also has to cut off partly used blocks at the right and bottom edges.
        constexpr int W = 300, H = 120;
        auto data = encodeJpeg(W, H, 3, [](int x, int y) { return quadrants(x, y, W, H); });
        Picture p = tovrane::decodeJpeg(data);
        QCOMPARE(p.width, W);
        QCOMPARE(p.height, H);
        QCOMPARE(p.rgb.size(), std::size_t(W * H * 3));
        // One point in each quadrant, well away from the borders at x = 150 and y = 60, where
        // compression may blend neighbouring colours.
        for (auto [x, y] : {std::pair{40, 20}, {260, 20}, {40, 100}, {260, 100}}) {
            Rgb got = pixelAt(p, x, y);
            QVERIFY2(near(got, quadrants(x, y, W, H)),
                     qPrintable(QString("(%1,%2) is %3 %4 %5").arg(x).arg(y).arg(got.r).arg(got.g).arg(got.b)));
        }
    }

    void jpegGreyPictureComesOutAsRgb()
    {
        // The step from 40 to 200 lies at x = 32, on a border of the 8-pixel blocks, so no block
        // mixes the two greys.
        auto data = encodeJpeg(64, 48, 1, [](int x, int) { return Rgb{x < 32 ? 40 : 200, 0, 0}; });
        Picture p = tovrane::decodeJpeg(data);
        QCOMPARE(p.width, 64);
        QCOMPARE(p.height, 48);
        QCOMPARE(p.rgb.size(), std::size_t(64 * 48 * 3));
        QVERIFY(near(pixelAt(p, 8, 24), {40, 40, 40}));
        QVERIFY(near(pixelAt(p, 56, 24), {200, 200, 200}));
    }

    // Empty data is not an error but a picture of size 0, so callers tell it by the width. A
    // single byte, in contrast, is refused in jpegErrors().
    void jpegEmptyDataIsNoPicture()
    {
        Picture p = tovrane::decodeJpeg({});
        QCOMPARE(p.width, 0);
        QCOMPARE(p.height, 0);
        QVERIFY(p.rgb.empty());
    }

    void jpegErrors_data()
    {
        QTest::addColumn<QByteArray>("data");
        QTest::addColumn<int>("code"); // -1: any code

        const QByteArray sound = asBytes(encodeJpeg(300, 120, 3, [](int x, int y) { return quadrants(x, y, 300, 120); }));
        QByteArray noise("\xFF\xD8");
        // A fixed seed gives the same bytes on every run. The multiplication may overflow, as
        // unsigned arithmetic wraps by definition.
        unsigned x = 12345;
        for (int i = 0; i < 4000; ++i) {
            x = x * 1103515245u + 12345u;
            noise += static_cast<char>(x >> 24);
        }

        QTest::newRow("bitmap") << QByteArray("BM\x36\x00\x00\x00\x00\x00\x00\x00", 10) << int(JERR_NO_SOI);
        QTest::newRow("one byte") << QByteArray("\xFF") << int(JERR_NO_SOI);
        // Where the decoder stumbles depends on the noise, so the row asks for an error of any
        // code.
        QTest::newRow("noise after SOI") << noise << -1;
        // Each side is below libjpeg's usual own limit of 65500, so the refusal has to come from a
        // limit on the number of pixels, here 3,600,000,000.
        QTest::newRow("60000 x 60000") << asBytes(withClaimedSize(60000, 60000)) << int(JERR_IMAGE_TOO_BIG);
        // 7072 * 7072 = 50,013,184 pixels, while 7071 * 7071 = 49,999,041 would still fit.
        // jpegLimitIsInclusive() holds the other side of the limit.
        QTest::newRow("7072 x 7072, just over the limit")
            << asBytes(withClaimedSize(7072, 7072)) << int(JERR_IMAGE_TOO_BIG);
    }

    void jpegErrors()
    {
        QFETCH(QByteArray, data);
        QFETCH(int, code);
        QVERIFY(!data.isEmpty());
        try {
            tovrane::decodeJpeg(bytesOf(data));
            // Reached only when decodeJpeg() returns normally; QFAIL leaves the test function at
            // once.
            QFAIL("no error");
        } catch (const EJpegError& e) {
            if (code != -1)
                QCOMPARE(e.code(), code);
            QCOMPARE(QString(e.what()), QString("JPEG error #%1").arg(e.code()));
        }
    }

    // libjpeg only warns about these and decodes what is there; so must we.
    void jpegDamagedPictureDecodes_data()
    {
        QTest::addColumn<QByteArray>("data");
        QTest::addColumn<bool>("whole"); // all of the picture is there, not only its top

        const QByteArray sound = asBytes(encodeJpeg(300, 120, 3, [](int x, int y) { return quadrants(x, y, 300, 120); }));
        // The three bytes contain no FF, so none of them can pass for the start of a marker. They
        // stand just before the scan header, which leaves the picture data untouched.
        const QByteArray beforeScan = insertedBeforeMarker(sound, 0xDA, QByteArray("\x00\x11\x22", 3));
        // Catches a failed insertion, for which insertedBeforeMarker() returns nothing; the row
        // would otherwise test empty data.
        QCOMPARE(beforeScan.size(), sound.size() + 3);

        QTest::newRow("cut short in the scan") << sound.left(sound.size() / 2) << false;
        // The last two bytes are the end marker FF D9; all picture data lies before it, so the
        // lower points are checked too.
        QTest::newRow("end marker missing") << sound.left(sound.size() - 2) << true;
        QTest::newRow("stray bytes before a marker") << beforeScan << true;
    }
    void jpegDamagedPictureDecodes()
    {
        QFETCH(QByteArray, data);
        QFETCH(bool, whole);

        // Declared outside the try block because the checks below need it. They run only after a
        // successful decode, since the handler's QFAIL returns.
        Picture p;
        try {
            p = tovrane::decodeJpeg(bytesOf(data));
        } catch (const EJpegError& e) {
            QFAIL(e.what());
        }
        // A damaged file still gives the full size from its frame header; pixels without data do
        // not shorten the picture.
        QCOMPARE(p.width, 300);
        QCOMPARE(p.height, 120);
        QCOMPARE(p.rgb.size(), std::size_t(300 * 120 * 3));
        // Both points lie in row 8, near the top, which the first half of the file has to cover.
        // What appears further down in a cut file is not checked.
        std::vector<std::pair<int, int>> points{{40, 8}, {260, 8}};
        if (whole)
            points.insert(points.end(), {{40, 100}, {260, 100}});
        for (auto [x, y] : points) {
            Rgb got = pixelAt(p, x, y);
            QVERIFY2(near(got, quadrants(x, y, 300, 120)),
                     qPrintable(QString("(%1,%2) is %3 %4 %5").arg(x).arg(y).arg(got.r).arg(got.g).arg(got.b)));
        }
    }

    void jpegLimitIsInclusive()
    {
        // 10000 x 5000 is exactly the limit: accepted, and decoded in full
        // although the 16x16 data runs out.
        Picture p = tovrane::decodeJpeg(withClaimedSize(10000, 5000));
        // The size comes from the rewritten header. At three bytes a pixel the decoded picture
        // takes 150,000,000 bytes, so this test needs far more memory than the others.
        QCOMPARE(p.width, 10000);
        QCOMPARE(p.height, 5000);
    }

    void jpegFile()
    {
        auto data = encodeJpeg(20, 10, 3, [](int, int) { return Rgb{10, 200, 30}; });
        writeBytes(path("p.jpg"), std::string(data.begin(), data.end()));
        Picture p = tovrane::decodeJpegFile(spath("p.jpg"));
        QCOMPARE(p.width, 20);
        QCOMPARE(p.height, 10);
        QVERIFY(near(pixelAt(p, 10, 5), {10, 200, 30}));

        // An empty file behaves like empty data: no exception, only a width of 0.
        writeBytes(path("empty.jpg"), "");
        QCOMPARE(tovrane::decodeJpegFile(spath("empty.jpg")).width, 0);
    }

    void jpegUnreadableFile()
    {
        QDir(tmp.path()).mkdir("folder.jpg");
        for (const QString& name : {QString("missing.jpg"), QString("folder.jpg")}) {
            try {
                tovrane::decodeJpegFile(spath(name));
                QFAIL("no error");
            } catch (const EJpegError&) {
                // Handlers are tried from the top. Were this one below the handler for Exception,
                // a JPEG error derived from that class would end up there and not be told apart.
                QFAIL("a read failure reported as a JPEG error");
            } catch (const tovrane::Exception& e) {
                QCOMPARE(QString(e.what()), "Unable to read file: " + path(name));
            }
        }
    }

    // ---- list files ----

    void splitListFile_data()
    {
        QTest::addColumn<QByteArray>("bytes");
        QTest::addColumn<QByteArrayList>("expected");

        // Longer than 255 bytes, so a length kept in a single byte would cut the name short.
        const QByteArray longName(300, 'n');
        QTest::newRow("empty") << QByteArray("") << QByteArrayList{};
        QTest::newRow("one name, no line end") << QByteArray("a") << QByteArrayList{"a"};
        QTest::newRow("final LF starts no name") << QByteArray("a\n") << QByteArrayList{"a"};
        // A line end completes a name even if the name is empty, so this gives one empty name
        // while the empty file gives none.
        QTest::newRow("only LF") << QByteArray("\n") << QByteArrayList{""};
        QTest::newRow("CR LF") << QByteArray("a\r\nb") << QByteArrayList{"a", "b"};
        QTest::newRow("LF") << QByteArray("a\nb\n") << QByteArrayList{"a", "b"};
        QTest::newRow("empty line") << QByteArray("a\n\n") << QByteArrayList{"a", ""};
        QTest::newRow("leading empty lines") << QByteArray("\n\r\nb") << QByteArrayList{"", "", "b"};
        // A CR without LF ends no line, unlike in the settings reader: it vanishes and the text
        // around it joins to "ab".
        QTest::newRow("lone CR dropped") << QByteArray("a\rb\r\n") << QByteArrayList{"ab"};
        QTest::newRow("two lone CRs dropped") << QByteArray("a\r\rb\r\n") << QByteArrayList{"ab"};
        QTest::newRow("CR CR LF") << QByteArray("a\r\r\nb") << QByteArrayList{"a", "b"};
        QTest::newRow("lone CR at the end") << QByteArray("a\r") << QByteArrayList{"a"};
        // The CR is dropped but has already begun a second line, so an empty name follows. With
        // "a\n" alone there is none.
        QTest::newRow("lone CR as the last line") << QByteArray("a\n\r") << QByteArrayList{"a", ""};
        QTest::newRow("300-byte name") << QByteArray(longName + "\r\nb") << QByteArrayList{longName, "b"};
        QTest::newRow("blanks kept") << QByteArray(" a \t\r\n\t") << QByteArrayList{" a \t", "\t"};
        QTest::newRow("NUL kept") << QByteArray("a\0b\nc", 5) << QByteArrayList{QByteArray("a\0b", 3), "c"};
        // At the very start of a line, Ctrl-Z ends the whole list, here before the first name.
        QTest::newRow("Ctrl-Z first in file") << QByteArray("\x1a"
                                                            "a\nb")
                                              << QByteArrayList{};
        QTest::newRow("Ctrl-Z starts a line") << QByteArray("a\nb\n\x1a"
                                                            "c")
                                              << QByteArrayList{"a", "b"};
        // The dropped CR has begun the line, so this Ctrl-Z no longer stands at its start. It ends
        // only the line's text: the name is empty, b is skipped and c is still read.
        QTest::newRow("Ctrl-Z after a lone CR") << QByteArray("a\n\r\x1a"
                                                              "b\nc")
                                                << QByteArrayList{"a", "", "c"};
        QTest::newRow("Ctrl-Z in a line, LF") << QByteArray("ab\x1a"
                                                            "cd\nef")
                                              << QByteArrayList{"ab", "ef"};
        // Once a name is cut by Ctrl-Z, everything up to the LF is skipped; the lone CR between c
        // and d does not end that rest.
        QTest::newRow("Ctrl-Z in a line, CR LF") << QByteArray("ab\x1a"
                                                               "c\rd\r\nef")
                                                 << QByteArrayList{"ab", "ef"};
        // The first Ctrl-Z cuts the name to "ab", and a second one met while skipping ends the
        // list, so "ef" is not read.
        QTest::newRow("Ctrl-Z in the skipped rest") << QByteArray("ab\x1a"
                                                                  "c\x1a"
                                                                  "d\nef")
                                                    << QByteArrayList{"ab"};
        QTest::newRow("Ctrl-Z ends the last line") << QByteArray("ab\x1a\n") << QByteArrayList{"ab"};
    }

    void splitListFile()
    {
        QFETCH(QByteArray, bytes);
        QFETCH(QByteArrayList, expected);
        QByteArrayList got;
        for (const std::string& name : tovrane::splitListFile(str(bytes)))
            got << QByteArray::fromStdString(name);
        QCOMPARE(got, expected);

        // Read a byte at a time, as a file read in pieces may be cut between
        // any two bytes, a CR and its LF included.
        QByteArrayList piecewise;
        const tovrane::ListFileSplitter::Take take = [&](std::string&& name) {
            piecewise << QByteArray::fromStdString(name);
            return true;
        };
        // One splitter takes all the bytes, since it must remember between calls what a single
        // byte cannot show, such as a pending CR or a rest being skipped.
        tovrane::ListFileSplitter splitter;
        for (char c : bytes)
            splitter.feed(&c, 1, take);
        // Must follow the last byte: in "a\r\nb" no LF completes the b, so only the end of input
        // tells that it is a whole name.
        splitter.finish(take);
        QCOMPARE(piecewise, expected);
    }

    // ---- how many lines the window's text label needs ----

    // "W" is the widest letter (11 pixels) and the space 3: 29 of them
    // fill one 321-pixel line, words of 14 share one.
    void textLines_data()
    {
        QTest::addColumn<QByteArray>("text");
        QTest::addColumn<int>("lines");
        const QByteArray w14(14, 'W');
        const QByteArray w15(15, 'W');
        QTest::newRow("none") << QByteArray() << 0;
        QTest::newRow("only spaces") << QByteArray("   ") << 0;
        // 14 * 11 + 3 + 14 * 11 = 311 pixels, which fits into 321.
        QTest::newRow("two words sharing a line") << QByteArray(w14 + " " + w14) << 1;
        // 15 * 11 + 3 + 14 * 11 = 322 pixels, one more than the line has.
        QTest::newRow("two words one pixel too wide") << QByteArray(w15 + " " + w14) << 2;
        // As both windows draw them: each space inside a line takes its width.
        QTest::newRow("four spaces inside a line") << QByteArray(w14 + "    " + w14) << 1;
        // The words take 308 pixels and five spaces 15, together 323. Four spaces make 320 and
        // still fit.
        QTest::newRow("five spaces inside a line") << QByteArray(w14 + "     " + w14) << 2;
        // The 29 letters take 319 pixels, so the last W moves down. The six spaces at the break
        // neither fill a line of their own nor indent the next.
        QTest::newRow("spaces where a line breaks") << QByteArray(QByteArray(29, 'W') + "      W") << 2;
        // 40 letters need 440 pixels, but a word is not split: it counts as one line, and the next
        // word starts another.
        QTest::newRow("a word wider than a line") << QByteArray(40, 'W') << 1;
        QTest::newRow("after a too wide word") << QByteArray(QByteArray(40, 'W') + " a") << 2;
        // Each & only marks the letter behind it, so the text measures like two words of 14
        // letters, 311 pixels. Counting the marks would push it over the line.
        const QByteArray marked = QByteArray("&W").repeated(14);
        QTest::newRow("mnemonic marks are not drawn") << QByteArray(marked + " " + marked) << 1;
        // The four characters draw two ampersands. The letters and the space take 154 + 3 + 143 =
        // 300 pixels, which leaves 21 for them.
        QTest::newRow("a double ampersand draws one") << QByteArray(w14 + " " + QByteArray(13, 'W') + "&&&&") << 1;
        QTest::newRow("narrow letters") << QByteArray(150, 'i') << 1;
        QTest::newRow("a 200-character sentence")
            << QByteArray("Installs the Iron Horde campaign: twelve new maps, a reworked orc tech tree with new "
                          "units and upgrades, new voice lines for every hero, and fixes to the pathing of large "
                          "units in narrow passes.")
            << 3;
    }

    // The compressors follow the cores the process may use: pinned to one
    // (taskset, a container's CPU set), it starts one, not one per core of
    // the machine.
    void usableCoresFollowTheAffinityMask()
    {
        cpu_set_t was;
        QCOMPARE(::sched_getaffinity(0, sizeof was, &was), 0);
        // Core 0 may be outside the allowed set, for instance in a container, so the first allowed
        // one is looked up. The loop ends because the mask of a running thread holds at least one
        // core.
        int first = 0;
        while (!CPU_ISSET(first, &was))
            ++first;
        cpu_set_t one;
        CPU_ZERO(&one);
        CPU_SET(first, &one);
        QCOMPARE(::sched_setaffinity(0, sizeof one, &one), 0);
        // Read before the old mask is put back and compared only afterwards: a failing QCOMPARE
        // returns at once and would leave the later tests pinned to one core.
        const unsigned pinned = tovrane::platform::usableCores();
        ::sched_setaffinity(0, sizeof was, &was);
        QCOMPARE(pinned, 1u);
    }

    void textLines()
    {
        QFETCH(QByteArray, text);
        QFETCH(int, lines);
        QCOMPARE(tovrane::textLinesNeeded(text.toStdString()), lines);
    }
};

// Runs the tests with a QCoreApplication, so neither a display nor a platform plugin is needed.
QTEST_GUILESS_MAIN(CoreTest)
#include "test_core.moc"
