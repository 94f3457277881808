/*
 * Checks how projects and their backups are stored as files. A title becomes a file base,
 * vellWrite writes the project under that name and records id and name in cv-index.json, and the
 * index then decides which names are taken and which file moves when a title changes. Backups go
 * to a folder of their own, named by title and local minute, and older ones of the same title are
 * pruned after a successful write. Much of the code feeds in damaged indexes, blocked names and
 * mistyped arguments to show that other files stay as they were.
 */
#include <cstdlib>
#include <ctime>
#include <map>
#include <optional>

#include "store/file_base.h"
#include "store/project_files.h"
#include "store/project_index.h"
#include "store_fixture.h"

namespace quor::testing {
namespace {

std::string repeat(const std::string& text, int times) {
    std::string out;
    for (int i = 0; i < times; ++i) out += text;
    return out;
}

TEST(FileBaseFromTitle, FollowsTheNamingRules) {
    // With 79 letters in front, the next user-perceived character is the 80th and last one
    // allowed. A case that adds an accented letter and "zz" must therefore keep the letter with
    // its accent and drop both z's; counting code points instead would cut the accent off.
    const std::string a79 = repeat("a", 79);
    // Trimming runs in steps whose order shows in the results: outer white space, then leading
    // dots, then spaces again. The second trim takes spaces but not line breaks, so ".. Title"
    // gives "Title" while "..\nTitle" keeps its line break. The cut to 80 comes last, which is why
    // 79 letters and two spaces end in one space.
    struct Case {
        const char* what;
        std::string title, base;
    } cases[] = {
        {"outer spaces trimmed", "  My Play  ", "My Play"},
        {"separators replaced", "a/b:c", "a-b-c"},
        {"all ten replaced", "/:\\?%*|\"<>", "----------"},
        {"NUL replaced too", std::string("a\0b", 3), "a-b"},
        {"leading dots dropped", "...hidden", "hidden"},
        {"inner and trailing dots kept", "Act 1. Take 2.", "Act 1. Take 2."},
        {"spaces after the dots trimmed", ".. Title", "Title"},
        {"only spaces", "     ", "Untitled"},
        {"only dots", "....", "Untitled"},
        {"empty", "", "Untitled"},
        {"line breaks and Unicode spaces trimmed", "\n\t\u2003Title\u00a0\r\n", "Title"},
        {"second trim keeps line breaks", "..\nTitle", "\nTitle"},
        {"inner white space kept", "Act\tOne", "Act\tOne"},
        {"100 letters cut to 80", repeat("x", 100), repeat("x", 80)},
        {"nothing trimmed after the cut", repeat("x", 79) + "  tail", repeat("x", 79) + " "},
        {"accent stays with its letter", a79 + "e\u0301" + "zz", a79 + "e\u0301"},
        {"a flag is one character", a79 + "\U0001F1EB\U0001F1F7\U0001F1E9\U0001F1EA",
         a79 + "\U0001F1EB\U0001F1F7"},
        {"joined emoji are one character",
         a79 + "\U0001F468\u200D\U0001F469\u200D\U0001F467" + "x",
         a79 + "\U0001F468\u200D\U0001F469\u200D\U0001F467"},
        {"skin tone stays with its emoji", a79 + "\U0001F44D\U0001F3FD" + "x",
         a79 + "\U0001F44D\U0001F3FD"},
        {"variation selector stays", a79 + "\u270C\uFE0F" + "x", a79 + "\u270C\uFE0F"},
        {"keycap stays whole", a79 + "1\uFE0F\u20E3" + "x", a79 + "1\uFE0F\u20E3"},
        {"Hangul jamo form one syllable", a79 + "\u1112\u1161\u11AB" + "x",
         a79 + "\u1112\u1161\u11AB"},
        {"CRLF is one character", repeat("x", 78) + "\r\nyz", repeat("x", 78) + "\r\ny"},
        {"Thai vowel marks stay", repeat("x", 79) + "\u0E01\u0E34" + "x", repeat("x", 79) + "\u0E01\u0E34"},
        {"Thai vowel sign AM and tone mark stay", a79 + "\u0E19\u0E49\u0E33" + "x", a79 + "\u0E19\u0E49\u0E33"},
        {"Tamil word is three characters", repeat("x", 77) + "\u0BA4\u0BAE\u0BBF\u0BB4\u0BCD" + "x",
         repeat("x", 77) + "\u0BA4\u0BAE\u0BBF\u0BB4\u0BCD"},
        {"Devanagari conjunct is one character", a79 + "\u0915\u094D\u0937" + "x", a79 + "\u0915\u094D\u0937"},
        {"Hangul leading jamo joins a syllable", a79 + "\u1100\uAC00" + "x", a79 + "\u1100\uAC00"},
        {"Arabic number sign joins its digit", a79 + "\u0600\u0661" + "x", a79 + "\u0600\u0661"},
        {"family with skin tones is one character",
         a79 + "\U0001F468\U0001F3FD\u200D\U0001F469\U0001F3FD\u200D\U0001F467\U0001F3FD\u200D\U0001F466\U0001F3FD" + "x",
         a79 + "\U0001F468\U0001F3FD\u200D\U0001F469\U0001F3FD\u200D\U0001F467\U0001F3FD\u200D\U0001F466\U0001F3FD"},
        {"malformed UTF-8 becomes U+FFFD", "a\xff" "b", "a\uFFFD" "b"},
        // Three bytes a character: 77 fit in the 231 bytes a Linux name leaves for the base.
        {"long CJK title cut to fit a file name", repeat("\u6f22", 100), repeat("\u6f22", 77)},
    };
    for (const auto& c : cases) EXPECT_EQ(fileBaseFromTitle(c.title), c.base) << c.what;
}

TEST(FileBaseFromTitle, NeverExceedsTheNameBudget) {
    // These titles strain the byte limit rather than the 80-character limit. A family emoji is 18
    // bytes, so 80 of them are 80 characters but 1440 bytes. The letter with 300 accents is a
    // single character of 601 bytes, too long to keep whole. The 81 flag letters are 324 bytes and
    // an odd number, so the last has no partner.
    const std::string titles[] = {
        repeat("\U0001F468\u200D\U0001F469\u200D\U0001F467", 80),
        "a" + repeat("\u0301", 300),
        repeat("\U0001F1EB", 81),
    };
    for (const auto& title : titles) {
        const std::string base = fileBaseFromTitle(title);
        EXPECT_LE(base.size(), kFileBaseBytes);
        // Dropping whole characters until the name fits would leave nothing of the accent title,
        // so a character that is too long by itself must be cut inside.
        EXPECT_FALSE(base.empty());
    }
}

class ProjectFiles : public StoreTest {
protected:
    Json write(const std::string& id, const std::string& title, const std::string& json = "{}") {
        return ask({{"cmd", "vellWrite"}, {"id", id}, {"json", json}, {"title", title}});
    }
    // Parses without exceptions: a broken index gives a discarded value, which fails the
    // comparison instead of ending the test with a throw.
    Json index() { return Json::parse(readFile(projects() / "cv-index.json"), nullptr, false); }
    Json pathReply(const fs::path& path) { return {{"ok", true}, {"path", path.string()}}; }
    // Every folder and file under folder, with the files' bytes.
    static std::map<std::string, std::optional<std::string>> everyFileIn(const fs::path& folder) {
        // A folder maps to nullopt and a file to its bytes, so an empty file and a folder of the
        // same name still compare as different.
        std::map<std::string, std::optional<std::string>> files;
        for (auto& e : fs::recursive_directory_iterator(folder))
            files[fs::relative(e.path(), folder)] = e.is_regular_file() ? readWholeFile(e.path()) : std::nullopt;
        return files;
    }
};

TEST_F(ProjectFiles, WritesTheFileUnderItsTitleAndRecordsItInAPrettyIndex) {
    EXPECT_EQ(write("p1", "  Act One ", "{\"scenes\": []}"), pathReply(projects() / "Act One.vell"));
    EXPECT_EQ(readFile(projects() / "Act One.vell"), "{\"scenes\": []}");
    const std::string text = readFile(projects() / "cv-index.json");
    // A line break and two spaces before the key show that the index is indented, so a person can
    // read and edit it.
    EXPECT_NE(text.find("\n  \"p1\""), std::string::npos) << text;
    EXPECT_EQ(index(), (Json{{"p1", "Act One.vell"}}));

    // No title (or one that is not text) is "Untitled".
    EXPECT_EQ(ask({{"cmd", "vellWrite"}, {"id", "p2"}, {"json", "x"}})["path"],
              (projects() / "Untitled.vell").string());
    // A number as title counts as no title and is not an error. The name "Untitled" already
    // belongs to p2, so p3 gets the numbered one.
    EXPECT_EQ(ask({{"cmd", "vellWrite"}, {"id", "p3"}, {"json", "x"}, {"title", 9}})["path"],
              (projects() / "Untitled (2).vell").string());
}

TEST_F(ProjectFiles, MistypedArgumentsTouchNothing) {
    const Json bodies[] = {
        {{"cmd", "vellWrite"}, {"json", "{}"}},
        {{"cmd", "vellWrite"}, {"id", "p"}},
        {{"cmd", "vellWrite"}, {"id", 1}, {"json", "{}"}},
        {{"cmd", "vellWrite"}, {"id", "p"}, {"json", Json::object()}},
        {{"cmd", "vellBackup"}, {"title", "T"}},
        {{"cmd", "vellBackup"}, {"json", nullptr}},
    };
    for (const auto& body : bodies) EXPECT_EQ(ask(body), failureReply("bad_args")) << body.dump();
    // Arguments are checked before any folder is created, so a refused command leaves no trace on
    // disk.
    EXPECT_FALSE(fs::exists(projects()));
    EXPECT_FALSE(fs::exists(backups()));
}

// A title the page sent that is not valid text (a lone surrogate) is refused, and nothing in
// the library changes. Read as no title, it would move the project's file to "Untitled.vell",
// or file a backup under "Untitled" in place of that project's own.
TEST_F(ProjectFiles, AnUnreadableTitleIsRefusedAndChangesNothing) {
    ASSERT_EQ(write("p1", "Act One", "act one"), pathReply(projects() / "Act One.vell"));
    ASSERT_EQ(write("p2", "Untitled", "untitled"), pathReply(projects() / "Untitled.vell"));
    ASSERT_EQ(ask({{"cmd", "vellBackup"}, {"json", "untitled"}})["ok"], true);
    const auto before = everyFileIn(defaultLibrary());
    // A binary value is neither text nor absent. It must be told apart from the number 9 in the
    // test above, which is accepted and read as "Untitled".
    const Json unreadable = Json::binary({});
    // The bodies cover a known project, a new one and a backup. The new id matters because it has
    // no file to lose: read as untitled, it would quietly add "Untitled (2).vell".
    const Json bodies[] = {
        {{"cmd", "vellWrite"}, {"id", "p1"}, {"json", "act one, edited"}, {"title", unreadable}},
        {{"cmd", "vellWrite"}, {"id", "p3"}, {"json", "new"}, {"title", unreadable}},
        {{"cmd", "vellBackup"}, {"json", "act one, edited"}, {"title", unreadable}, {"keep", 1}},
    };
    for (const auto& body : bodies) {
        EXPECT_EQ(ask(body), failureReply("bad_args")) << body.dump();
        EXPECT_EQ(everyFileIn(defaultLibrary()), before) << body.dump();
    }
}

TEST_F(ProjectFiles, ProjectsWithTheSameTitleGetNumberedNames) {
    EXPECT_EQ(write("p1", "T", "one"), pathReply(projects() / "T.vell"));
    EXPECT_EQ(write("p2", "T", "two"), pathReply(projects() / "T (2).vell"));
    EXPECT_EQ(write("p3", "T", "three"), pathReply(projects() / "T (3).vell"));
    // A project's own file does not count as taken. Otherwise saving p1 again would move it to "T
    // (4).vell".
    EXPECT_EQ(write("p1", "T", "one again"), pathReply(projects() / "T.vell"));
    EXPECT_EQ(readFile(projects() / "T.vell"), "one again");
    EXPECT_EQ(readFile(projects() / "T (2).vell"), "two");
    EXPECT_EQ(index(), (Json{{"p1", "T.vell"}, {"p2", "T (2).vell"}, {"p3", "T (3).vell"}}));
}

TEST_F(ProjectFiles, ARetitledProjectMovesItsFile) {
    write("p1", "Old", "v1");
    EXPECT_EQ(write("p1", "New", "v2"), pathReply(projects() / "New.vell"));
    // The old name is gone after the write, so a new title leaves one file for the project and not
    // two.
    EXPECT_EQ(namesIn(projects()), (std::vector<std::string>{"New.vell", "cv-index.json"}));
    EXPECT_EQ(readFile(projects() / "New.vell"), "v2");
    EXPECT_EQ(index(), (Json{{"p1", "New.vell"}}));

    // Taking another project's title numbers the name and leaves the other file alone.
    write("p2", "Other", "theirs");
    EXPECT_EQ(write("p1", "Other", "v3"), pathReply(projects() / "Other (2).vell"));
    EXPECT_EQ(readFile(projects() / "Other.vell"), "theirs");
    EXPECT_FALSE(fs::exists(projects() / "New.vell"));
}

TEST_F(ProjectFiles, ARetitledProjectLeavesAFileAnotherEntryNamesInPlace) {
    // A hand-edited index may give two projects one file; moving it for one loses the other's.
    writeFile(projects() / "Shared.vell", "both");
    // Both ids point at one file, a state that the numbering of names would not produce by itself.
    writeFile(projects() / "cv-index.json", Json{{"p1", "Shared.vell"}, {"p2", "Shared.vell"}}.dump());
    EXPECT_EQ(write("p1", "Mine", "mine"), pathReply(projects() / "Mine.vell"));
    EXPECT_EQ(readFile(projects() / "Shared.vell"), "both");
    EXPECT_EQ(readFile(projects() / "Mine.vell"), "mine");
    // Just the entry of the written project changes; p2 still finds its content under the shared
    // name.
    EXPECT_EQ(index(), (Json{{"p1", "Mine.vell"}, {"p2", "Shared.vell"}}));
}

TEST_F(ProjectFiles, AMalformedIndexCountsAsEmpty) {
    // The texts are not JSON, JSON that is not an object, and an object with one value that is not
    // text. In the last, the number under p8 voids the whole index, p9's claim included; if that
    // claim survived, p1 would be given "Mine (2).vell".
    for (const char* text : {"not json", "[\"a.vell\"]", R"({"p9": "Mine.vell", "p8": 3})"}) {
        SCOPED_TRACE(text);
        fs::remove_all(projects());
        writeFile(projects() / "cv-index.json", text);
        writeFile(projects() / "Mine.vell", "someone's");
        // With the index empty, nothing claims Mine.vell: the name is free.
        EXPECT_EQ(write("p1", "Mine", "mine"), pathReply(projects() / "Mine.vell"));
        EXPECT_EQ(index(), (Json{{"p1", "Mine.vell"}}));
    }
}

TEST_F(ProjectFiles, ATamperedIndexCannotMoveFilesFromOutsideTheProjectsFolder) {
    writeFile(root / "outside.txt", "precious");
    writeFile(backups() / "Keep - 2023-01-01 10h00.vell", "backup");
    writeFile(projects() / "sub" / "x.vell", "nested");
    writeFile(projects() / "Honest.vell", "honest");
    // Each string is put in the index as p1's current file, which a new title would normally move.
    // The last one has an embedded NUL and needs the explicit length of 32: 11 bytes of name, the
    // NUL, and 20 bytes of path. Cut at the NUL, it would name p2's file.
    const std::string victims[] = {
        (root / "outside.txt").string(),  // absolute
        "../../../outside.txt",
        "../Backups/Keep - 2023-01-01 10h00.vell",
        "sub/x.vell",
        ".",
        "..",
        "",
        std::string("Honest.vell\0../../../outside.txt", 32),
    };
    for (const auto& victim : victims) {
        SCOPED_TRACE(victim);
        // These values are all text, so the index stays valid and a bad path costs its own entry
        // alone, unlike a value of the wrong type, which empties the index.
        Json tampered = {{"p1", victim}, {"p2", "Honest.vell"}};
        writeFile(projects() / "cv-index.json", tampered.dump());
        // Clears the result of the previous pass, so the file read below was written in this one.
        // On the first pass there is nothing to remove, which is not an error.
        fs::remove(projects() / "Renamed.vell");

        EXPECT_EQ(write("p1", "Renamed", "new"), pathReply(projects() / "Renamed.vell"));
        EXPECT_EQ(readFile(projects() / "Renamed.vell"), "new");
        EXPECT_EQ(readFile(root / "outside.txt"), "precious");
        EXPECT_EQ(readFile(backups() / "Keep - 2023-01-01 10h00.vell"), "backup");
        EXPECT_EQ(readFile(projects() / "sub" / "x.vell"), "nested");
        EXPECT_EQ(readFile(projects() / "Honest.vell"), "honest");
        // The bad entry is gone; the good one is kept.
        EXPECT_EQ(index(), (Json{{"p1", "Renamed.vell"}, {"p2", "Honest.vell"}}));
    }
}

TEST_F(ProjectFiles, AFailedWriteLeavesTheIndexAlone) {
    write("p1", "T", "v1");
    // A non-empty folder in the way of the new name.
    writeFile(projects() / "Blocked.vell" / "inside", "x");
    EXPECT_EQ(write("p2", "Blocked", "v2"), failureReply("vell_write_failed"));
    // The index gains an entry only after its file is written, so p2 must not appear and p1 must
    // be untouched.
    EXPECT_EQ(index(), (Json{{"p1", "T.vell"}}));
}

TEST_F(ProjectFiles, RevealCreatesAndShowsTheProjectsFolder) {
    // Nothing has been written in this test yet, so the command itself has to create the folder
    // before showing it.
    EXPECT_EQ(ask({{"cmd", "vellReveal"}}), okReply());
    EXPECT_TRUE(fs::is_directory(projects()));
    EXPECT_EQ(desktop.revealed, std::vector<fs::path>{projects()});
}

// The host's local time zone, fixed for the test and restored after it.
class ScopedTimeZone {
public:
    // The old value is copied into a string because the pointer from getenv may become invalid
    // once setenv changes the variable. The C library picks up the new zone through tzset.
    explicit ScopedTimeZone(const char* zone) {
        if (const char* old = std::getenv("TZ")) previous_ = old;
        ::setenv("TZ", zone, 1);
        ::tzset();
    }
    ~ScopedTimeZone() {
        if (previous_) ::setenv("TZ", previous_->c_str(), 1);
        else ::unsetenv("TZ");
        ::tzset();
    }

private:
    // Holds nullopt when TZ was not set at all. That differs from an empty value, so the
    // destructor then removes the variable instead of setting it.
    std::optional<std::string> previous_;
};

TEST(BackupTimeStamp, UsesTheLocalTimeZone) {
    // 1700000000 is 2023-11-14 22:13:20 UTC.
    ScopedTimeZone utc("UTC0");
    // The fraction is dropped, not rounded, and so are the seconds: 22:13:20.9 gives 22h13.
    EXPECT_EQ(backupTimeStamp(1700000000.9), "2023-11-14 22h13");
    EXPECT_EQ(backupTimeStamp(1709647620), "2024-03-05 14h07");
    // In a TZ string the sign is reversed, so "XXX-2" lies two hours east of UTC and 22:13 becomes
    // 00:13 on the next day. The two guards are undone in reverse order: this one puts UTC0 back,
    // then the first restores the host's zone.
    ScopedTimeZone east("XXX-2");
    EXPECT_EQ(backupTimeStamp(1700000000), "2023-11-15 00h13");
}

class Backups : public ProjectFiles {
protected:
    // As a member it is in force before SetUp runs and until after TearDown, so the stamps in the
    // expected names do not depend on the machine's zone.
    ScopedTimeZone utc{"UTC0"};

    // Backups of title in n different minutes, one a minute; the names written.
    std::vector<std::string> backupEveryMinute(const std::string& title, int n, const Json& keep) {
        std::vector<std::string> written;
        for (int i = 0; i < n; ++i) {
            Json body = {{"cmd", "vellBackup"}, {"json", "v" + std::to_string(i)}, {"title", title}};
            // A null keep leaves the field out of the message, which tests the default and not a
            // null sent by the page.
            if (!keep.is_null()) body["keep"] = keep;
            Json reply = ask(body);
            EXPECT_EQ(reply["ok"], true);
            written.push_back(fs::path(reply["path"].get<std::string>()).filename());
            // Moves the clock to the next minute. Without it, the next backup would get the same
            // name and replace this one.
            desktop.advance(60);
        }
        return written;
    }
};

TEST_F(Backups, AreNamedAfterTitleAndLocalMinute) {
    EXPECT_EQ(ask({{"cmd", "vellBackup"}, {"json", "{}"}, {"title", "Act One"}}),
              pathReply(backups() / "Act One - 2023-11-14 22h13.vell"));
    EXPECT_EQ(readFile(backups() / "Act One - 2023-11-14 22h13.vell"), "{}");
}

TEST_F(Backups, RotationKeepsTheNewest) {
    // More backups are made than should be left, so pruning has to happen in each case. Where keep
    // is not a whole number the default of twelve applies, and 13 backups are enough to see it.
    // Numbers below one are raised to one, so the backup just written survives.
    struct Case {
        const char* what;
        Json keep;
        int made;
        std::size_t left;
    } cases[] = {
        {"absent keeps twelve", nullptr, 14, 12},
        {"text is ignored", "2", 13, 12},
        {"two keeps two", 2, 3, 2},
        {"2.0 is an integer", 2.0, 3, 2},
        {"2.5 is not", 2.5, 13, 12},
        {"zero keeps one", 0, 3, 1},
        {"negative keeps one", -4, 2, 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        fs::remove_all(backups());
        auto written = backupEveryMinute("T", c.made, c.keep);
        // The last names written are the newest. The stamp runs from year to minute with padded
        // fields, so sorting by name is also sorting by time.
        std::vector<std::string> newest(written.end() - static_cast<long>(c.left), written.end());
        EXPECT_EQ(namesIn(backups()), newest);
    }
}

TEST_F(Backups, ASecondBackupInTheSameMinuteReplacesTheFirst) {
    ask({{"cmd", "vellBackup"}, {"json", "first"}, {"title", "T"}});
    // Thirty seconds later the stamp still reads 22h13, so both backups aim at the same name.
    desktop.advance(30);
    ask({{"cmd", "vellBackup"}, {"json", "second"}, {"title", "T"}});
    EXPECT_EQ(namesIn(backups()), std::vector<std::string>{"T - 2023-11-14 22h13.vell"});
    EXPECT_EQ(readFile(backups() / "T - 2023-11-14 22h13.vell"), "second");
}

TEST_F(Backups, RotationLeavesOtherTitlesAlone) {
    // "Act - Two" backups start with "Act - " too; so do files the host never made.
    writeFile(backups() / "Act - Two - 2023-01-01 10h00.vell", "other title");
    writeFile(backups() / "Act - notes.vell", "user's file");
    writeFile(backups() / "Act - 2023-01-01 10h00.vell.bak", "not a backup");
    writeFile(backups() / "Act - 2023-01-01 09h00.vell", "older backup of Act");
    // With keep at 1, the second of these backups removes the first and also the 09h00 one from
    // January. A file is a candidate only if a time stamp and ".vell" are all that follows "Act -
    // ", which rules out "Two - 2023-01-01 10h00.vell", "notes.vell" and the name ending in
    // ".bak".
    backupEveryMinute("Act", 2, 1);
    EXPECT_EQ(namesIn(backups()), (std::vector<std::string>{
                                      "Act - 2023-01-01 10h00.vell.bak",
                                      "Act - 2023-11-14 22h14.vell",
                                      "Act - Two - 2023-01-01 10h00.vell",
                                      "Act - notes.vell",
                                  }));
}

TEST_F(Backups, AFailedWritePrunesNothing) {
    backupEveryMinute("T", 2, nullptr);
    // The two backups took 22h13 and 22h14, so the clock now stands at 22h15 and this folder
    // blocks the next name.
    writeFile(backups() / "T - 2023-11-14 22h15.vell" / "inside", "in the way");
    EXPECT_EQ(ask({{"cmd", "vellBackup"}, {"json", "x"}, {"title", "T"}, {"keep", 1}}),
              failureReply("backup_write_failed"));
    // Two backups and the blocking folder make three. Had pruning run with keep at 1 despite the
    // failure, good backups would be lost with no new one to replace them.
    EXPECT_EQ(namesIn(backups()).size(), 3u);
}

}  // namespace
}  // namespace quor::testing
