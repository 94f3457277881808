#include <optional>
#include <set>

#include "app/app_delegate.h"
#include "store/key_value_store.h"
#include "store/store_bridge.h"
#include "store/store_journal.h"
#include "store_fixture.h"

namespace quor::testing {
namespace {

TEST(StoreFileName, EncodesKeysAsUnpaddedBase64UrlAndBack) {
    struct Case {
        std::string key, name;
    } cases[] = {
        {"abc", "YWJj.json"},
        {"a", "YQ.json"},
        {"~~~", "fn5-.json"},
        {"?>?", "Pz4_.json"},
        {"", ".json"},
        {"note:1", "bm90ZTox.json"},
        {"\u043a\u043b\u044e\u0447", "0LrQu9GO0Yc.json"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(storeFileName(c.key), c.name) << c.key;
        EXPECT_EQ(keyFromStoreFileName(c.name), c.key) << c.name;
    }
}

TEST(StoreFileName, DecodingSkipsNamesTheStoreDidNotMake) {
    for (const char* name : {
             "notes.txt",
             "YWJj",           // no suffix
             "YWJj.JSON",      // suffix in another case
             "YWJj.json.tmp",  //
             "Y.json",         // one character can never be base64
             "YW J.json",      // outside the alphabet
             "YW.J.json",      //
             "!!!!.json",      //
             "_w.json",        // decodes to the byte 0xFF, which is not UTF-8
             ".cv-write-Ab12Cd",
         })
        EXPECT_EQ(keyFromStoreFileName(name), std::nullopt) << name;
}

using KeyValueStore = StoreTest;

TEST_F(KeyValueStore, PutStoresTheValueBytesExactlyAndGetReturnsThem) {
    struct Case {
        std::string key, value;
    } cases[] = {
        {"abc", "plain"},
        {"", "the empty key"},
        {"empty value", ""},
        {"~~~", "line one\nline two\r\n"},
        {"?>?", "h\u00e9llo \u2713 \U0001F3AC"},
        {"not json", "{\"unclosed\": "},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.key);
        EXPECT_EQ(ask({{"cmd", "put"}, {"key", c.key}, {"value", c.value}}), okReply());
        EXPECT_EQ(readFile(storeFolder() / storeFileName(c.key)), c.value);
        EXPECT_EQ(ask({{"cmd", "get"}, {"key", c.key}}), (Json{{"ok", true}, {"value", c.value}}));
    }
}

// The host ends as a crash or power cut ends it: the journal stays as the last answered
// command left it, with no orderly close.
class KeyValueStoreCrash : public KeyValueStore {
protected:
    void crash() {
        const fs::path journal = defaultLibrary() / "Store.journal";
        const std::string bytes = readFile(journal);
        delegate.reset();
        writeFile(journal, bytes);
    }
    // A file a power cut left; written now, it is newer than every record, which must not
    // matter.
    void leftByPowerCut(const std::string& key, const std::string& content) {
        writeFile(storeFolder() / storeFileName(key), content);
    }
};

// Entries are not flushed one by one; the store's journal answers for them.
TEST_F(KeyValueStoreCrash, TheNextStartRestoresWhatAPowerCutTookFromAnsweredPuts) {
    ASSERT_EQ(ask({{"cmd", "put"}, {"key", "scene"}, {"value", "answered"}}), okReply());
    ASSERT_EQ(ask({{"cmd", "put"}, {"key", "gone"}, {"value", "x"}}), okReply());
    ASSERT_EQ(ask({{"cmd", "delete"}, {"key", "gone"}}), okReply());
    crash();
    leftByPowerCut("scene", "");
    leftByPowerCut("gone", "x");

    launch();
    EXPECT_EQ(ask({{"cmd", "get"}, {"key", "scene"}}), (Json{{"ok", true}, {"value", "answered"}}));
    EXPECT_EQ(ask({{"cmd", "get"}, {"key", "gone"}}), (Json{{"ok", true}, {"value", nullptr}}));
}

// Messages posted while the queue is busy run one after another: their puts share one flush
// of the journal, each reply still waits for it, and the replies keep posting order, a put
// refused at once included. A "get" behind them sees the last put of its key.
TEST_F(KeyValueStoreCrash, PutsInFlightShareOneFlushAndAnswerInPostingOrder) {
    ASSERT_EQ(ask({{"cmd", "put"}, {"key", "scene"}, {"value", "before"}}), okReply());
    int flushes = 0;
    delegate->storeBridge->storeJournal().injectFaults([&](std::string_view step) {
        flushes += step == "record";
        return false;
    });
    const std::pair<Json, Json> exchanges[] = {
        {{{"cmd", "put"}, {"key", "scene"}, {"value", "draft 1"}}, okReply()},
        {{{"cmd", "put"}, {"key", "other"}, {"value", "other"}}, okReply()},
        {{{"cmd", "put"}, {"key", "scene"}, {"value", 2}}, failureReply("bad_args")},
        {{{"cmd", "put"}, {"key", "scene"}, {"value", "draft 2"}}, okReply()},
        {{{"cmd", "put"}, {"key", "scene"}, {"value", "draft 3"}}, okReply()},
        {{{"cmd", "get"}, {"key", "scene"}}, {{"ok", true}, {"value", "draft 3"}}},
    };
    page().replies.clear();
    for (const auto& [message, reply] : exchanges) page().postWithReply("cvStore", message);
    desktop.runUntilIdle();
    std::vector<Json> expected;
    for (const auto& [message, reply] : exchanges) expected.push_back(reply);
    EXPECT_EQ(page().replies, expected);
    EXPECT_EQ(flushes, 1);

    crash();
    leftByPowerCut("scene", "before");
    launch();
    EXPECT_EQ(ask({{"cmd", "get"}, {"key", "scene"}}), (Json{{"ok", true}, {"value", "draft 3"}}));
    EXPECT_EQ(ask({{"cmd", "get"}, {"key", "other"}}), (Json{{"ok", true}, {"value", "other"}}));
}

// "ok" to a removal means it is durable, whether or not the entry was put since the last
// checkpoint: the journal's record (or, failing that, a flush of the folder) comes before the
// reply, a removal that cannot be made durable is answered "write_failed" with the entry
// still there, and one answered "ok" stays removed through a power cut that brings the file
// back.
TEST_F(KeyValueStoreCrash, ARemovalIsAnsweredOnlyOnceItIsDurable) {
    const Json removals[] = {
        {{"cmd", "delete"}, {"key", "scene"}},
        {{"cmd", "clearPrefix"}, {"prefix", "sce"}},
    };
    const Json saved = {{"ok", true}, {"value", "saved"}};
    const Json gone = {{"ok", true}, {"value", nullptr}};
    for (const auto& removal : removals) {
        for (const bool putByAnEarlierRun : {false, true}) {
            SCOPED_TRACE(removal.dump() + (putByAnEarlierRun ? ", put by an earlier run" : ", put in this run"));
            ASSERT_EQ(ask({{"cmd", "put"}, {"key", "scene"}, {"value", "saved"}}), okReply());
            if (putByAnEarlierRun) {
                delegate.reset();  // a quit: the entry is flushed and no record is left
                launch();
            }
            StoreJournal& journal = delegate->storeBridge->storeJournal();
            journal.injectFaults([](std::string_view step) { return step == "record" || step == "sync folder"; });
            EXPECT_EQ(ask(removal), failureReply("write_failed"));
            EXPECT_EQ(ask({{"cmd", "get"}, {"key", "scene"}}), saved);

            std::optional<std::size_t> repliesAtTheRecord;
            journal.injectFaults([&](std::string_view step) {
                if (step == "record") repliesAtTheRecord = page().replies.size();
                return false;
            });
            const auto before = page().replies.size();
            EXPECT_EQ(ask(removal), okReply());
            EXPECT_EQ(repliesAtTheRecord, before) << "answered before its record was on disk";
            crash();
            leftByPowerCut("scene", "saved");
            launch();
            EXPECT_EQ(ask({{"cmd", "get"}, {"key", "scene"}}), gone);
        }
    }
}

// After a quit, the folder alone is the store: what the user changed while the host was
// closed is what the next start finds.
TEST_F(KeyValueStore, AQuitLeavesNothingForTheNextStartToReplay) {
    for (const char* key : {"edited", "deleted", "restored"})
        ASSERT_EQ(ask({{"cmd", "put"}, {"key", key}, {"value", "from the page"}}), okReply());
    const std::string restored = readFile(storeFolder() / storeFileName("restored"));
    ASSERT_EQ(ask({{"cmd", "delete"}, {"key", "restored"}}), okReply());
    delegate.reset();

    writeFile(storeFolder() / storeFileName("edited"), "edited while closed");
    fs::remove(storeFolder() / storeFileName("deleted"));
    writeFile(storeFolder() / storeFileName("restored"), restored);
    launch();
    EXPECT_EQ(ask({{"cmd", "get"}, {"key", "edited"}}), (Json{{"ok", true}, {"value", "edited while closed"}}));
    EXPECT_EQ(ask({{"cmd", "get"}, {"key", "deleted"}}), (Json{{"ok", true}, {"value", nullptr}}));
    EXPECT_EQ(ask({{"cmd", "get"}, {"key", "restored"}}), (Json{{"ok", true}, {"value", "from the page"}}));
}

// While the journal still has records it could not replay, a removal could be undone by the
// replay that follows; "ok" true must still mean the entry is gone.
TEST_F(KeyValueStoreCrash, RemovalsWhileAReplayIsPendingAreGoneOrAnsweredAsFailures) {
    const Json removals[] = {
        {{"cmd", "delete"}, {"key", "b"}},
        {{"cmd", "clearPrefix"}, {"prefix", "b"}},
    };
    for (const auto& removal : removals) {
        SCOPED_TRACE(removal.dump());
        if (!delegate) launch();
        ASSERT_EQ(ask({{"cmd", "put"}, {"key", "a"}, {"value", "logged"}}), okReply());
        ASSERT_EQ(ask({{"cmd", "put"}, {"key", "b"}, {"value", "logged"}}), okReply());
        crash();
        const fs::path a = storeFolder() / storeFileName("a");
        fs::remove(a);
        fs::create_directories(a);  // the replay cannot put the entry back

        launch();
        const Json reply = ask(removal);
        if (reply == okReply()) EXPECT_FALSE(fs::exists(storeFolder() / storeFileName("b")));
        else EXPECT_EQ(reply, failureReply("write_failed"));
        fs::remove(a);
        delegate.reset();
    }
}

TEST_F(KeyValueStore, MistypedArgumentsAreRejectedAndStoreNothing) {
    const Json bodies[] = {
        {{"cmd", "put"}, {"key", "k"}},
        {{"cmd", "put"}, {"value", "v"}},
        {{"cmd", "put"}, {"key", "k"}, {"value", 5}},
        {{"cmd", "put"}, {"key", "k"}, {"value", nullptr}},
        {{"cmd", "put"}, {"key", 7}, {"value", "v"}},
        {{"cmd", "put"}, {"key", Json::array({"k"})}, {"value", "v"}},
        {{"cmd", "get"}},
        {{"cmd", "get"}, {"key", true}},
        {{"cmd", "delete"}},
        {{"cmd", "delete"}, {"key", Json::object()}},
    };
    for (const auto& body : bodies) EXPECT_EQ(ask(body), failureReply("bad_args")) << body.dump();
    EXPECT_TRUE(namesIn(storeFolder()).empty());
}

TEST_F(KeyValueStore, MissingAndUnreadableEntriesGetNull) {
    const Json null = {{"ok", true}, {"value", nullptr}};
    EXPECT_EQ(ask({{"cmd", "get"}, {"key", "never stored"}}), null);
    writeFile(storeFolder() / storeFileName("binary"), "\xff\xfe\x00\x01");
    EXPECT_EQ(ask({{"cmd", "get"}, {"key", "binary"}}), null);
    fs::create_directories(storeFolder() / storeFileName("folder"));
    EXPECT_EQ(ask({{"cmd", "get"}, {"key", "folder"}}), null);
}

TEST_F(KeyValueStore, DeleteRemovesTheEntryAndIgnoresMissingOnes) {
    ask({{"cmd", "put"}, {"key", "k"}, {"value", "v"}});
    EXPECT_EQ(ask({{"cmd", "delete"}, {"key", "k"}}), okReply());
    EXPECT_FALSE(fs::exists(storeFolder() / storeFileName("k")));
    EXPECT_EQ(ask({{"cmd", "delete"}, {"key", "k"}}), okReply());
}

class KeyValueScan : public StoreTest {
protected:
    void SetUp() override {
        for (const char* key : {"a", "ab", "ba", "~~~", "?>?", "", "note:1", "note:2", "final"})
            ask({{"cmd", "put"}, {"key", key}, {"value", std::string("value of ") + key}});
        // Files the store did not make, and an entry whose content is not text.
        for (const char* name : {"notes.txt", "!!!!.json", "_w.json", "Y.json"})
            writeFile(storeFolder() / name, "foreign");
        writeFile(storeFolder() / storeFileName("bytes"), "\xff\xff");
    }

    std::set<std::string> scan(const Json& body) {
        Json reply = ask(body);
        EXPECT_EQ(reply["ok"], true);
        std::set<std::string> keys;
        for (auto& item : reply["items"]) {
            EXPECT_EQ(item["value"], "value of " + item["key"].get<std::string>());
            keys.insert(item["key"].get<std::string>());
        }
        return keys;
    }
};

TEST_F(KeyValueScan, ListsTheDecodableTextEntriesWithThePrefix) {
    const std::set<std::string> all = {"a", "ab", "ba", "~~~", "?>?", "", "note:1", "note:2", "final"};
    EXPECT_EQ(scan({{"cmd", "scan"}}), all);
    EXPECT_EQ(scan({{"cmd", "scan"}, {"prefix", ""}}), all);
    EXPECT_EQ(scan({{"cmd", "scan"}, {"prefix", 3}}), all);
    EXPECT_EQ(scan({{"cmd", "scan"}, {"prefix", "a"}}), (std::set<std::string>{"a", "ab"}));
    EXPECT_EQ(scan({{"cmd", "scan"}, {"prefix", "zzz"}}), std::set<std::string>{});
}

TEST_F(KeyValueScan, ClearPrefixRemovesMatchingEntriesOnly) {
    // A prefix the page sent that is not valid text (a lone surrogate) is refused: read as no
    // prefix it would remove every entry.
    EXPECT_EQ(ask({{"cmd", "clearPrefix"}, {"prefix", Json::binary({})}}), failureReply("bad_args"));
    EXPECT_EQ(scan({{"cmd", "scan"}}).size(), 9u);

    EXPECT_EQ(ask({{"cmd", "clearPrefix"}, {"prefix", "note:"}}), okReply());
    EXPECT_EQ(scan({{"cmd", "scan"}}),
              (std::set<std::string>{"a", "ab", "ba", "~~~", "?>?", "", "final"}));

    EXPECT_EQ(ask({{"cmd", "clearPrefix"}}), okReply());
    // Every name that decodes is gone, the non-text entry included; the rest survives.
    EXPECT_EQ(namesIn(storeFolder()),
              (std::vector<std::string>{"!!!!.json", "Y.json", "_w.json", "notes.txt"}));
}

TEST_F(KeyValueStore, AKeyTooLongForAFileNameCannotBeStored) {
    const std::string key(200, 'k');  // 267 characters once encoded
    EXPECT_EQ(ask({{"cmd", "put"}, {"key", key}, {"value", "v"}}), failureReply("write_failed"));
    EXPECT_EQ(ask({{"cmd", "get"}, {"key", key}}), (Json{{"ok", true}, {"value", nullptr}}));
    EXPECT_TRUE(namesIn(storeFolder()).empty()) << "no temporary file left behind";
}

TEST_F(KeyValueStore, RevealShowsTheStoreFolder) {
    EXPECT_EQ(ask({{"cmd", "reveal"}}), okReply());
    EXPECT_EQ(desktop.revealed, std::vector<fs::path>{storeFolder()});
}

}  // namespace
}  // namespace quor::testing
