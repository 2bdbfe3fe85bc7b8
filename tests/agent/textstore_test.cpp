/*
 * Tests a line store and a keyword store built on it. TextStoreClass loads a file or stream into
 * lines, edits them by index and saves them back. The tests check how text is split into lines,
 * which inputs are refused and with what code kept in getLoadError, and that edits out of range
 * are ignored. DcgBaseDataServer is checked for keyword matching by abbreviation, lookups where
 * the last line wins, replace-or-append on set, dirty tracking across saveAllData, and getters
 * with defaults and bounds. Each case writes a fresh file in a ScratchDir and builds a new store
 * from its path.
 */
#include "agent/textstore.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <string>
#include <vector>

#include "common/ut/rc.h"
#include "testutil/openwatch.h"
#include "testutil/testfiles.h"

namespace {

// Reads every line by index from 0 up to getNumberOfLines() - 1, so the result mirrors the store's
// order and count.
std::vector<std::string> linesOf(TextStoreClass& store) {
    std::vector<std::string> lines;
    for (int lineIdx = 0; lineIdx < store.getNumberOfLines(); lineIdx++) lines.push_back(store.getLine(lineIdx));
    return lines;
}

// A missing final line end still yields the last line, CRLF loses its CR, runs of line ends give
// empty lines, and an empty file gives no lines. The 489- and 5000-character lines must come back
// whole, not split at some buffer size.
TEST(TextStore, LoadsLinesWhole) {
    ScratchDir dir;
    const std::string long489(489, 'a');
    const std::string long5000(5000, 'b');
    struct Case {
        std::string contents;
        std::vector<std::string> lines;
    } cases[] = {
        {"one\ntwo", {"one", "two"}},
        {"one\r\ntwo\r\n", {"one", "two"}},
        {"one\n\n\nfour\n", {"one", "", "", "four"}},
        {"", {}},
        {long489 + "\nnext\n", {long489, "next"}},
        {long5000 + "\n", {long5000}},
    };
    for (const Case& c : cases) {
        // Every case rewrites the same path, so each store sees only its own case's contents.
        std::string path = inDir(dir, "f.txt");
        writeFile(path, c.contents);
        TextStoreClass store(path.c_str());
        EXPECT_EQ(linesOf(store), c.lines);
    }
}

// Only a regular file of at most kTextStoreMaxBytes is read; anything else loads nothing at
// once and says why (a link to /dev/zero grew the process by gigabytes, a FIFO hung it).
TEST(TextStore, LoadsOnlyRegularFilesOfASaneSize) {
    ScratchDir dir;
    const std::string fifo = inDir(dir, "fifo.cfg");
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    const std::string zero = inDir(dir, "zero.cfg");
    ASSERT_EQ(symlink("/dev/zero", zero.c_str()), 0);
    // The file is built so its total is exactly kTextStoreMaxBytes. For a limit of 1050, the loop
    // adds 10 lines of 100 bytes (1000 bytes), then a 49-character line plus its newline brings it
    // to 1050. That gives 11 lines, which is 1050 / 100 + 1.
    const std::string line(99, 'k');  // with its line end 100 bytes
    std::string whole;
    while (whole.size() + 100 <= kTextStoreMaxBytes) whole += line + "\n";
    whole += std::string(kTextStoreMaxBytes - whole.size() - 1, 'k') + "\n";
    const std::string full = inDir(dir, "full.cfg");
    writeFile(full, whole);
    const std::string over = inDir(dir, "over.cfg");
    // One byte past the limit must fail with EFBIG and load no lines.
    writeFile(over, whole + "x");
    // A link to /dev/zero, a FIFO and a directory all give ENXIO. A missing file is not a load
    // error: it gives 0 and no lines.
    const struct Case {
        std::string path;
        int error;
        int lines;
    } cases[] = {
        {full, 0, static_cast<int>(kTextStoreMaxBytes / 100) + 1},
        {over, EFBIG, 0},
        {zero, ENXIO, 0},
        {fifo, ENXIO, 0},
        {dir.path(), ENXIO, 0},
        {inDir(dir, "missing.cfg"), 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path);
        TextStoreClass store;
        EXPECT_EQ(store.loadFromFile(c.path.c_str()), c.error);
        EXPECT_EQ(store.getLoadError(), c.error);
        EXPECT_EQ(store.getNumberOfLines(), c.lines);
    }
}

// A FIFO or device where a text file belongs (the preferences that another user made a link to
// /dev/ptmx, a FIFO or a device) is only looked at, never opened: opening a device can act.
TEST(TextStore, AFifoOrADeviceIsNeverOpened) {
    ScratchDir dir;
    std::vector<PlantedNode> planted;
    // plantNodes returns a reason when it cannot create the nodes, and the test is then skipped
    // with that reason.
    const std::string why = plantNodes(dir.path(), &planted);
    if (!why.empty()) GTEST_SKIP() << why;
    for (const PlantedNode& node : planted) {
        SCOPED_TRACE(node.what);
        // OpenWatch observes the node itself, so any open of it is caught, whichever path the
        // store used.
        OpenWatch opens(node.node);
        ASSERT_TRUE(opens.ready());
        TextStoreClass store;
        EXPECT_EQ(store.loadFromFile(node.path.c_str()), ENXIO);
        EXPECT_FALSE(opens.opened()) << "opened";
    }
}

// A stream with more than kTextStoreMaxBytes, even without any line end, leaves the store as
// it was.
TEST(TextStore, StreamLongerThanTheLimitLoadsNothing) {
    // Both inputs are one byte over the limit: one has no line end and the other is all line ends.
    // The limit counts bytes, not lines.
    for (const std::string& text : {std::string(kTextStoreMaxBytes + 1, 'x'), std::string(kTextStoreMaxBytes + 1, '\n')}) {
        FILE* stream = tmpfile();
        ASSERT_NE(stream, nullptr);
        ASSERT_EQ(fwrite(text.data(), 1, text.size(), stream), text.size());
        rewind(stream);
        TextStoreClass store;
        store.addLine("kept");
        EXPECT_EQ(store.loadFromStream(stream), EFBIG);
        // The failed load must not replace or clear the line that was already there.
        EXPECT_EQ(linesOf(store), std::vector<std::string>{"kept"});
        fclose(stream);
    }
}

TEST(TextStore, LongLinesSurviveARewrite) {
    ScratchDir dir;
    std::string path = inDir(dir, "f.txt");
    const std::string contents = "head\n" + std::string(1200, 'x') + "\ntail\n";
    writeFile(path, contents);
    TextStoreClass store(path.c_str());
    // Saving over the file it came from must reproduce it byte for byte, including the
    // 1200-character line.
    ASSERT_EQ(store.saveToFile(path.c_str()), 0);
    EXPECT_EQ(readFile(path), contents);
}

TEST(TextStore, LineOperations) {
    TextStoreClass store;
    // Trace of the inserts: [b], then [a b]. insertLine(5) is past the end and appends, giving [a
    // b d]. insertLine(2) gives [a b c d]. The negative index is ignored.
    store.addLine("b");
    store.insertLine(0, "a");
    store.insertLine(5, "d");
    store.insertLine(2, "c");
    store.insertLine(-1, "never");
    EXPECT_EQ(linesOf(store), (std::vector<std::string>{"a", "b", "c", "d"}));
    store.changeLine(1, "B");
    // changeLine past the end is ignored, and changeLine with nullptr leaves an empty line rather
    // than removing it.
    store.changeLine(9, "never");
    store.changeLine(2, nullptr);
    EXPECT_EQ(linesOf(store), (std::vector<std::string>{"a", "B", "", "d"}));
    // deleteLine(3) removes "d", the negative index is ignored, and addLine then appends "e".
    store.deleteLine(3);
    store.deleteLine(-1);
    store.addLine("e");
    EXPECT_EQ(linesOf(store), (std::vector<std::string>{"a", "B", "", "e"}));
    store.deleteLine(0);
    EXPECT_EQ(store.getLine(0), std::string("B"));
    EXPECT_EQ(store.getLine(3), nullptr);
    EXPECT_EQ(store.getLine(-1), nullptr);
    // Walking backwards after a forward walk goes back to the head.
    EXPECT_STREQ(store.getLine(2), "e");
    EXPECT_STREQ(store.getLine(0), "B");
    // After deleteAllLines the store must still accept new lines from empty.
    store.deleteAllLines();
    EXPECT_EQ(store.getNumberOfLines(), 0);
    store.addLine("only");
    EXPECT_EQ(linesOf(store), (std::vector<std::string>{"only"}));
}

TEST(TextStore, SaveResults) {
    ScratchDir dir;
    TextStoreClass store;
    store.addLine("x");
    store.addLine("");
    // A null path and a path in a directory that does not exist both report RC_OPEN_WRITE_FAILED.
    EXPECT_EQ(store.saveToFile(nullptr), RC_OPEN_WRITE_FAILED);
    EXPECT_EQ(store.saveToFile(inDir(dir, "missing/f.txt").c_str()), RC_OPEN_WRITE_FAILED);
    ASSERT_EQ(store.saveToFile(inDir(dir, "f.txt").c_str()), 0);
    // Every line, the empty one too, is written with a trailing newline.
    EXPECT_EQ(readFile(inDir(dir, "f.txt")), "x\n\n");
}

// The word must be at least the key's uppercase part and no longer than the key: "buff" and "KYVI"
// match, but "BUF" and "BUFFERSIZE" do not. Case is ignored. The separator is spaces or '=', and
// outer spaces are trimmed. A line starting with "*" never matches. A key alone gives an empty
// value. In the last case the separators "= = " are skipped, while the double space inside "/db
// x" is kept.
TEST(KeywordStore, MatchingByAbbreviation) {
    ScratchDir dir;
    struct Case {
        std::string line;
        const char* key;
        bool found;
        std::string value;
    } cases[] = {
        {"buff 4", "BUFFers", true, "4"},
        {"BUFFERS=4", "BUFFers", true, "4"},
        {"   Buffers  =  4   ", "BUFFers", true, "4"},
        {"BUF 4", "BUFFers", false, ""},
        {"BUFFERSIZE 4", "BUFFers", false, ""},
        {"KYVI 1", "KYVI_DIR", true, "1"},
        {"kyvi_dir /opt/x", "KYVI_DIR", true, "/opt/x"},
        {"* BUFFers 4", "BUFFers", false, ""},
        {"BUFFers", "BUFFers", true, ""},
        {"RV5CONT= = /db  x", "RV5CONTainerpath", true, "/db  x"},
    };
    for (const Case& c : cases) {
        std::string path = inDir(dir, "k.cfg");
        writeFile(path, c.line + "\n");
        DcgBaseDataServer store(path.c_str());
        // out and index are preset to values getString never returns, so the test can see what it
        // wrote. index must be the matching line (0), or -1 when nothing matched.
        char out[kDataServerValueSize] = "unchanged";
        int index = -2;
        EXPECT_EQ(store.getString(c.key, out, &index), c.found ? 1 : 0) << c.line;
        if (c.found) {
            EXPECT_EQ(std::string(out), c.value) << c.line;
            EXPECT_EQ(index, 0);
        } else {
            EXPECT_EQ(index, -1);
        }
    }
}

TEST(KeywordStore, LastLineWinsAndSetReplacesIt) {
    ScratchDir dir;
    std::string path = inDir(dir, "k.cfg");
    writeFile(path, "SESS 2\n* comment\nsessions 3\nother 1\n");
    DcgBaseDataServer store(path.c_str());
    EXPECT_EQ(store.isLoaded(), 1);
    int value = 0;
    // "SESS 2" and "sessions 3" both match SESSions, and the later line's value 3 wins.
    EXPECT_EQ(store.getInt("SESSions", &value), 1);
    EXPECT_EQ(value, 3);
    EXPECT_EQ(store.setString("SESSions", "4"), 1);
    EXPECT_EQ(store.isDirty(), 1);
    EXPECT_EQ(store.saveAllData(), 0);
    EXPECT_EQ(store.isDirty(), 0);
    // setString replaced only the last matching line, writing the key as given plus five spaces
    // and the value. The earlier match and the comment stay untouched.
    EXPECT_EQ(readFile(path), "SESS 2\n* comment\nSESSions     4\nother 1\n");
}

TEST(KeywordStore, NewKeywordIsAppendedAndLongValueRefused) {
    ScratchDir dir;
    std::string path = inDir(dir, "k.cfg");
    writeFile(path, "A 1\n");
    DcgBaseDataServer store(path.c_str());
    EXPECT_EQ(store.setString("BUFFers", "5"), 1);
    EXPECT_EQ(store.setInt("SESSions", 7), 1);
    // The limit counts the key as well as the value: 6 + 495 = 501 characters together is refused,
    // while 3 + 497 = 500 is accepted.
    EXPECT_EQ(store.setString("PADpct", std::string(495, '9').c_str()), 0);
    EXPECT_EQ(store.setString("PAD", std::string(497, '9').c_str()), 1);
    EXPECT_EQ(store.setString(nullptr, "1"), 0);
    EXPECT_EQ(store.saveAllData(), 0);
    // New keys are appended in call order, in the same key, five spaces, value format.
    EXPECT_EQ(readFile(path), "A 1\nBUFFers     5\nSESSions     7\nPAD     " + std::string(497, '9') + "\n");
}

TEST(KeywordStore, EmptyValueAndDefaults) {
    ScratchDir dir;
    std::string path = inDir(dir, "k.cfg");
    writeFile(path, "LOGFile\n");
    DcgBaseDataServer store(path.c_str());
    char out[kDataServerValueSize] = "x";
    // A key with no value counts as found and yields an empty string.
    EXPECT_EQ(store.getString("LOGFile", out), 1);
    EXPECT_STREQ(out, "");
    // With a default, both an empty value and a missing key yield the default and return 1.
    // Without a default, a missing key returns 0.
    EXPECT_EQ(store.getString("LOGFile", "dflt.log", out), 1);
    EXPECT_STREQ(out, "dflt.log");
    EXPECT_EQ(store.getString("MISSING", "dflt", out), 1);
    EXPECT_STREQ(out, "dflt");
    EXPECT_EQ(store.getString("MISSING", out), 0);
}

TEST(KeywordStore, BoundedGetIntClampsToTheBoundCrossed) {
    ScratchDir dir;
    struct Case {
        std::string stored;
        int result;
        int value;
    } cases[] = {{"9", 1, 8}, {"1", 1, 2}, {"5", 1, 5}, {"", 0, 3}};
    for (const Case& c : cases) {
        std::string path = inDir(dir, "k.cfg");
        writeFile(path, c.stored.empty() ? std::string("OTHER 1\n") : "BUFFers " + c.stored + "\n");
        DcgBaseDataServer store(path.c_str());
        int value = 0;
        // The arguments are default 3, minimum 2 and maximum 8. 9 clamps to 8 and 1 clamps to 2,
        // both still returning 1. A missing key returns 0 and leaves the default 3.
        EXPECT_EQ(store.getInt("BUFFers", &value, 3, 2, 8), c.result) << c.stored;
        EXPECT_EQ(value, c.value) << c.stored;
    }
}

TEST(KeywordStore, DeleteDoubleAndUnchangedSave) {
    ScratchDir dir;
    std::string path = inDir(dir, "k.cfg");
    writeFile(path, "RATE 1.5\nX 1\n");
    {
        DcgBaseDataServer store(path.c_str());
        double rate = 0;
        EXPECT_EQ(store.getDouble("RATE", &rate), 1);
        EXPECT_DOUBLE_EQ(rate, 1.5);
        unlink(path.c_str());
        // The file was removed, and an unchanged store must not recreate it on save.
        EXPECT_EQ(store.saveAllData(), 0);
        EXPECT_NE(access(path.c_str(), F_OK), 0) << "an unchanged store writes nothing";
        // A delete marks the store dirty, so the next save writes the lines that remain.
        EXPECT_EQ(store.cgDeleteItem("X"), 1);
        EXPECT_EQ(store.saveAllData(), 0);
        EXPECT_EQ(readFile(path), "RATE 1.5\n");
    }
    DcgBaseDataServer missing(inDir(dir, "none.cfg").c_str());
    EXPECT_EQ(missing.isLoaded(), 0);
    EXPECT_EQ(missing.getLineCount(), 0);
    // A store without a file name still takes values in memory. saveAllData() with no name writes
    // nothing and returns 0.
    DcgBaseDataServer unnamed(nullptr);
    EXPECT_EQ(unnamed.setString("A", "1"), 1);
    EXPECT_EQ(unnamed.saveAllData(), 0) << "no file name: nothing to write";
    EXPECT_EQ(unnamed.saveAllData(inDir(dir, "missing/x").c_str()), RC_OPEN_WRITE_FAILED);
    // The failed save above cleared the dirty flag, so the same call now writes nothing and
    // returns 0.
    EXPECT_EQ(unnamed.saveAllData(inDir(dir, "missing/x").c_str()), 0) << "a failed save still clears dirty";
}

}  // namespace
