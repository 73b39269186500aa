/*
 * Checks a key-value store that keeps its entries in one JSON file shared by several stores and
 * processes. A change reads the file again, merges the new entry, writes a temporary file and
 * renames it over the old one, and the tests look at the file after each stage. They cover the
 * form of the entries, files that do not parse, writers that compete, die or fail, and text that
 * is refused. Most of them open a second store on the same file, so that values come from disk and
 * not from memory.
 */
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <nlohmann/json.hpp>
#include <random>
#include <set>
#include <thread>

#include "OrvaneKit/Runtime/Base64.hpp"
#include "OrvaneKit/Settings/FileUserDefaults.hpp"
#include "tests/support/CapturedLog.hpp"
#include "tests/unit/Settings/SettingsTestFolder.hpp"

using namespace orvane;
namespace fs = std::filesystem;

namespace {

nlohmann::json fileDocument(const fs::path& path) {
    // parse() throws on text that is not valid JSON, so a torn file fails the test that reads it.
    return nlohmann::json::parse(test::readText(path));
}

std::vector<fs::path> filesStartingWith(const fs::path& folder, const std::string& prefix) {
    std::vector<fs::path> found;
    for (const auto& entry : fs::directory_iterator(folder)) {
        if (entry.path().filename().string().starts_with(prefix)) {
            found.push_back(entry.path());
        }
    }
    return found;
}

// Runs the body in a child process that ends with _exit, and answers the child's exit status.
int inChildProcess(const std::function<void()>& body) {
    const pid_t child = fork();
    if (child == 0) {
        body();
        // _exit skips destructors of static objects and exit handlers, which belong to the
        // parent's test run and must not run twice.
        _exit(0);
    }
    int status = 0;
    waitpid(child, &status, 0);
    // A child ended by a signal has no exit status and gives -1, which no normal exit can produce.
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// Sets environment variables for one scope and puts the former values back at its end, also when a
// test leaves early. nullopt stands for "not set", both in what is asked for and in what is saved,
// so a variable that was absent is removed again and not left as an empty string.
class ScopedEnvironment {
  public:
    explicit ScopedEnvironment(std::vector<std::pair<std::string, std::optional<std::string>>> values) {
        for (auto& [name, value] : values) {
            const char* previous = std::getenv(name.c_str());
            // The value is copied before the variable is changed, since setenv may invalidate the
            // pointer from getenv.
            saved_.emplace_back(name, previous ? std::optional<std::string>(previous) : std::nullopt);
            set(name, value);
        }
    }
    ~ScopedEnvironment() {
        for (auto& [name, value] : saved_) {
            set(name, value);
        }
    }

  private:
    static void set(const std::string& name, const std::optional<std::string>& value) {
        if (value) {
            // The 1 tells setenv to overwrite a value that is already there.
            setenv(name.c_str(), value->c_str(), 1);
        } else {
            unsetenv(name.c_str());
        }
    }
    std::vector<std::pair<std::string, std::optional<std::string>>> saved_;
};

}  // namespace

TEST(FileUserDefaultsTest, StandardPathFollowsXdgConfigHome) {
    struct Case {
        std::optional<std::string> xdg;
        fs::path expected;
    };
    // An empty or relative XDG_CONFIG_HOME counts as not set, so these rows fall back to .config
    // under HOME.
    const std::vector<Case> cases = {
        {"/xdg/config", "/xdg/config/orvane-extender/defaults.json"},
        {std::nullopt, "/home/someone/.config/orvane-extender/defaults.json"},
        {"", "/home/someone/.config/orvane-extender/defaults.json"},
        {"relative/config", "/home/someone/.config/orvane-extender/defaults.json"},
    };
    for (const auto& testCase : cases) {
        SCOPED_TRACE(testCase.xdg.value_or("(unset)"));
        // HOME is fixed as well, so the fallback path does not depend on who runs the tests.
        ScopedEnvironment environment({{"XDG_CONFIG_HOME", testCase.xdg}, {"HOME", "/home/someone"}});
        EXPECT_EQ(FileUserDefaults::standardPath(), testCase.expected);
    }
}

TEST(FileUserDefaultsTest, StoresEachEntryWithItsKindAndCreatesThePrivateFolder) {
    test::SettingsTestFolder folder;
    const fs::path file = folder.path() / "orvane-extender" / "defaults.json";
    FileUserDefaults store(file);
    // In base64 the bytes 0, 1, 2 give AAEC, and the single 0xFF left over gives /w==, the text
    // expected in the file.
    store.setData("Orvane.StreamSettings", DefaultsData{0, 1, 2, 0xFF});
    store.setString("Orvane.role", "monitor");
    store.setStringArray("Orvane.rememberedViewers", {"a", "b"});

    EXPECT_EQ(fileDocument(file), nlohmann::json::parse(R"({"Orvane.StreamSettings": {"data": "AAEC/w=="},
        "Orvane.role": "monitor", "Orvane.rememberedViewers": ["a", "b"]})"));
    // The folder must be open to its owner alone (0700), and the file readable and writable by its
    // owner alone (0600).
    EXPECT_EQ(fs::status(file.parent_path()).permissions(), fs::perms::owner_all);
    EXPECT_EQ(fs::status(file).permissions(), fs::perms::owner_read | fs::perms::owner_write);

    FileUserDefaults reopened(file);
    EXPECT_EQ(reopened.data("Orvane.StreamSettings"), (DefaultsData{0, 1, 2, 0xFF}));
    EXPECT_EQ(reopened.string("Orvane.role"), "monitor");
    EXPECT_EQ(reopened.stringArray("Orvane.rememberedViewers"), (std::vector<std::string>{"a", "b"}));
}

// Data that is the compact text of a JSON object is kept in the file as that object, members in their
// order, and reads back as the same bytes; any other data, and files written with base64, still work.
TEST(FileUserDefaultsTest, JsonDataIsWrittenAsJsonAndBothFormsRead) {
    const auto bytes = [](std::string_view text) { return DefaultsData(text.begin(), text.end()); };
    const struct {
        std::string_view data;
        // True if the entry must be stored under "json", false for base64 under "data". The number
        // 1e400 is too large for a double, so that text cannot be kept as JSON and goes to base64.
        bool asJson;
    } cases[] = {
        {R"({"framesPerSecond":60,"bitrateMbps":25.5,"codec":"h264","nested":{"z":1,"a":[true,null]}})",
         true},
        {R"({"b":1, "a":2})", false},  // not compact: written as it is, in base64
        {R"(["a"])", false},           // not an object
        {"{\"a\":1e400}", false},
        {"\x00\x01", false},
    };
    test::SettingsTestFolder folder;
    for (const auto& c : cases) {
        {
            FileUserDefaults store(folder.defaultsFile());
            store.setData("Orvane.StreamSettings", bytes(c.data));
        }
        const auto document = fileDocument(folder.defaultsFile());
        const auto& entry = document["Orvane.StreamSettings"];
        EXPECT_EQ(entry.contains("json"), c.asJson) << c.data;
        EXPECT_EQ(entry.contains("data"), !c.asJson) << c.data;
        FileUserDefaults reopened(folder.defaultsFile());
        // Whichever form was chosen, the bytes must come back unchanged; this is why text with a
        // space in it may not be stored as an object.
        EXPECT_EQ(reopened.data("Orvane.StreamSettings"), bytes(c.data)) << c.data;
    }
    // The member order is the data's own, in the file as a person reads it.
    {
        // The loop ended with another row's data in the file, so the first row is written again.
        FileUserDefaults store(folder.defaultsFile());
        store.setData("Orvane.StreamSettings", bytes(cases[0].data));
    }
    const std::string text = test::readText(folder.defaultsFile());
    // Compares positions in the raw text, because nlohmann::json sorts object members by name and
    // a parsed document would hide their order. The data has "z" before "a" to tell the two apart.
    EXPECT_LT(text.find("\"framesPerSecond\""), text.find("\"bitrateMbps\"")) << text;
    EXPECT_LT(text.find("\"z\""), text.find("\"a\"")) << text;

    // A file of today, with the same settings in base64, loads as before and is rewritten readable.
    test::writeText(folder.defaultsFile(), R"({"Orvane.StreamSettings": {"data": ")" +
                                               base64Encode(bytes(cases[0].data)) + R"("}})");
    FileUserDefaults old(folder.defaultsFile());
    EXPECT_EQ(old.data("Orvane.StreamSettings"), bytes(cases[0].data));
    // Changing another key must not damage the entry that is still in base64.
    old.setString("Orvane.role", "extend");
    EXPECT_EQ(old.data("Orvane.StreamSettings"), bytes(cases[0].data));
    // Setting the same bytes again is enough to move the entry to the readable form.
    old.setData("Orvane.StreamSettings", bytes(cases[0].data));
    EXPECT_TRUE(fileDocument(folder.defaultsFile())["Orvane.StreamSettings"].contains("json"));
}

TEST(FileUserDefaultsTest, UnknownEntriesReadAsNoneAndSurviveWrites) {
    test::SettingsTestFolder folder;
    // Apart from "text", none of these has a shape the store knows: the "data" object with an
    // extra member, the invalid base64 and the list with a number in it are near misses.
    const auto original = nlohmann::json::parse(R"({
        "number": 5, "null": null, "flag": true,
        "dataWithMore": {"data": "AA==", "version": 2},
        "dataNotBase64": {"data": "A==="},
        "mixedList": ["a", 1],
        "nested": {"a": {"b": []}},
        "text": "plain"})");
    test::writeText(folder.defaultsFile(), original.dump());

    FileUserDefaults store(folder.defaultsFile());
    for (const auto& [key, entry] : original.items()) {
        if (key != "text") {
            EXPECT_EQ(store.value(key), std::nullopt) << key;
        }
    }
    EXPECT_EQ(store.string("text"), "plain");

    store.setString("text", "changed");
    // remove() works on an entry the store cannot read, while the other unknown ones are written
    // back as they were.
    store.remove("number");
    auto expected = original;
    expected["text"] = "changed";
    expected.erase("number");
    EXPECT_EQ(fileDocument(folder.defaultsFile()), expected);
}

TEST(FileUserDefaultsTest, CorruptFileIsKeptAsideAndTheStoreStartsEmpty) {
    test::SettingsTestFolder folder;
    // Valid JSON is not enough: a list or a bare string at the top counts as corrupt too, as does
    // an empty file.
    const std::vector<std::string> corruptTexts = {
        "not json at all", R"({"Orvane.role": "monitor")", R"(["a", "b"])", "", "\"text\"", "{\"a\": 1e400}",
    };
    for (const auto& text : corruptTexts) {
        SCOPED_TRACE(text);
        test::writeText(folder.defaultsFile(), text);
        test::CapturedLog log;
        FileUserDefaults store(folder.defaultsFile());

        EXPECT_EQ(store.value("Orvane.role"), std::nullopt);
        // The file is moved when the store is opened, before anything is written.
        EXPECT_FALSE(fs::exists(folder.defaultsFile()));
        const auto lines = log.matching("does not parse; moved it to");
        ASSERT_EQ(lines.size(), 1u);
        EXPECT_EQ(lines[0].level, LogLevel::error);

        store.setString("Orvane.role", "extend");
        EXPECT_EQ(fileDocument(folder.defaultsFile()), nlohmann::json::parse(R"({"Orvane.role": "extend"})"));
    }
    // Every corrupt file is still there, byte for byte, even when several were set aside in one second.
    std::multiset<std::string> keptTexts;
    // Folder entries come in no fixed order, so the texts are compared as a multiset, which also
    // notices if one overwrote another.
    for (const auto& kept : filesStartingWith(folder.path(), "defaults.json.corrupt-")) {
        keptTexts.insert(test::readText(kept));
    }
    EXPECT_EQ(keptTexts, std::multiset<std::string>(corruptTexts.begin(), corruptTexts.end()));
}

TEST(FileUserDefaultsTest, FileCorruptedByAnotherWriterIsKeptAsideOnTheNextChange) {
    test::SettingsTestFolder folder;
    FileUserDefaults store(folder.defaultsFile());
    store.setString("mine", "1");
    test::writeText(folder.defaultsFile(), "{garbage");

    test::CapturedLog log;
    store.setString("next", "2");
    EXPECT_EQ(log.matching("does not parse; moved it to").size(), 1u);
    ASSERT_EQ(filesStartingWith(folder.path(), "defaults.json.corrupt-").size(), 1u);
    EXPECT_EQ(fileDocument(folder.defaultsFile()), nlohmann::json::parse(R"({"next": "2"})"));
    // The store held this value in memory, but it had been saved, so the file decides: with the
    // file unreadable, only the new key remains.
    EXPECT_EQ(store.value("mine"), std::nullopt);
}

TEST(FileUserDefaultsTest, TwoStoresOnOneFileKeepEachOthersKeys) {
    test::SettingsTestFolder folder;
    FileUserDefaults extender(folder.defaultsFile());
    FileUserDefaults monitor(folder.defaultsFile());

    extender.setString("Orvane.role", "extend");
    monitor.setString("Orvane.deviceID", "device-1");
    EXPECT_EQ(monitor.string("Orvane.role"), "extend");  // taken from the file on its write

    extender.setStringArray("Orvane.rememberedViewers", {"v1"});
    // The other store still remembers "extend" and sets the key again afterwards. The last change
    // wins, and the keys each store wrote on its own all survive.
    extender.remove("Orvane.role");
    monitor.setString("Orvane.role", "monitor");

    EXPECT_EQ(fileDocument(folder.defaultsFile()), nlohmann::json::parse(R"({"Orvane.role": "monitor",
        "Orvane.deviceID": "device-1", "Orvane.rememberedViewers": ["v1"]})"));
}

TEST(FileUserDefaultsTest, ProcessesWritingAtOnceLoseNothing) {
    test::SettingsTestFolder folder;
    constexpr int processCount = 4;
    constexpr int keysEach = 12;
    std::vector<pid_t> children;
    for (int process = 0; process < processCount; ++process) {
        const pid_t child = fork();
        if (child == 0) {
            // Each child opens its own store and writes keys no other child uses, such as p2.7. If
            // two of them read, merged and renamed at the same time, the later rename would drop
            // the other's key.
            FileUserDefaults store(folder.defaultsFile());
            for (int index = 0; index < keysEach; ++index) {
                store.setString("p" + std::to_string(process) + "." + std::to_string(index), "v");
            }
            _exit(0);
        }
        children.push_back(child);
    }
    for (const pid_t child : children) {
        int status = 0;
        waitpid(child, &status, 0);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    }
    // Four processes with twelve keys each must leave 48 entries.
    EXPECT_EQ(fileDocument(folder.defaultsFile()).size(), std::size_t{processCount * keysEach});
}

TEST(FileUserDefaultsTest, CrashBeforeRenameLeavesTheOldDocumentReadable) {
    test::SettingsTestFolder folder;
    FileUserDefaults(folder.defaultsFile()).setString("Orvane.role", "extend");
    const std::string before = test::readText(folder.defaultsFile());

    const int status = inChildProcess([&] {
        // The hook ends the child when the temporary file is written but not yet renamed. Status 3
        // shows that the child ended here, not by finishing normally (0) or by a signal (-1).
        FileUserDefaults::Hooks dieBeforeRename{[](const fs::path&) { _exit(3); }};
        FileUserDefaults store(folder.defaultsFile(), dieBeforeRename);
        store.setString("Orvane.role", "monitor");
    });
    ASSERT_EQ(status, 3);
    const auto leftovers = filesStartingWith(folder.path(), ".defaults.json.tmp-");
    ASSERT_EQ(leftovers.size(), 1u);
    // The temporary file already holds the complete new document, so the rename was the one step
    // left to do.
    EXPECT_EQ(fileDocument(leftovers[0]), nlohmann::json::parse(R"({"Orvane.role": "monitor"})"));
    EXPECT_EQ(test::readText(folder.defaultsFile()), before);

    FileUserDefaults afterCrash(folder.defaultsFile());
    EXPECT_EQ(afterCrash.string("Orvane.role"), "extend");
    afterCrash.setString("Orvane.deviceID", "d");
    // The next successful write clears the leftover of the dead process.
    EXPECT_TRUE(filesStartingWith(folder.path(), ".defaults.json.tmp-").empty());
    EXPECT_EQ(FileUserDefaults(folder.defaultsFile()).string("Orvane.role"), "extend");
}

// Writers killed at any moment of their writes (while reading, merging, writing the temporary file,
// renaming it) never leave a torn document, only the old or a new value of each key, and the next
// write clears what they left behind.
TEST(FileUserDefaultsTest, WritersKilledAtRandomMomentsLeaveEveryKeyOldOrNew) {
    test::SettingsTestFolder folder;
    constexpr int writers = 1000;
    constexpr std::size_t atOnce = 16;
    const std::vector<std::string> keys = {"Orvane.a", "Orvane.b", "Orvane.c", "Orvane.d"};
    // Long values, so that a kill often lands inside the write of one.
    const auto value = [](int writer, const std::string& key) {
        // The value names its writer and key and repeats one letter chosen by the writer, so it
        // can be rebuilt later and compared in full. Writer 27, for example, fills with "b".
        return "w" + std::to_string(writer) + key + std::string(3000, static_cast<char>('a' + writer % 26));
    };
    {
        FileUserDefaults first(folder.defaultsFile());
        for (const auto& key : keys) {
            // The first values carry the number 1000, which no child has, as the children count
            // from 0 to 999.
            first.setString(key, value(writers, key));
        }
    }
    const unsigned seed = std::random_device{}();
    // Prints the seed with a failure, so the same lifetimes can be drawn again.
    SCOPED_TRACE("seed " + std::to_string(seed));
    std::mt19937 random(seed);
    std::uniform_int_distribution<int> lifetimeMicroseconds(0, 3000);
    using Clock = std::chrono::steady_clock;
    std::vector<std::pair<pid_t, Clock::time_point>> running;
    int started = 0;
    while (started < writers || !running.empty()) {
        while (running.size() < atOnce && started < writers) {
            const int writer = started++;
            const pid_t child = fork();
            if (child == 0) {
                FileUserDefaults store(folder.defaultsFile());
                // Has no end: the child never leaves this loop by itself and writes until it is
                // killed.
                for (std::size_t index = 0;; ++index) {
                    const auto& key = keys[index % keys.size()];
                    store.setString(key, value(writer, key));
                }
            }
            // Must come before the child is stored: a failed fork gives -1, and kill() with -1
            // would signal every process this user may signal.
            ASSERT_GT(child, 0);
            running.emplace_back(child,
                                 Clock::now() + std::chrono::microseconds(lifetimeMicroseconds(random)));
        }
        // The writer whose time is up first is killed first. If its moment has already passed, the
        // sleep returns at once.
        const auto next = std::min_element(running.begin(), running.end(),
                                           [](const auto& a, const auto& b) { return a.second < b.second; });
        std::this_thread::sleep_until(next->second);
        ::kill(next->first, SIGKILL);
        int status = 0;
        ::waitpid(next->first, &status, 0);
        // Comes last, since erasing invalidates the iterator that kill and waitpid still use.
        running.erase(next);
    }

    FileUserDefaults after(folder.defaultsFile());
    std::set<std::string> writersSeen;
    for (const auto& key : keys) {
        const auto stored = after.string(key);
        ASSERT_TRUE(stored) << key;
        // Cuts the number out between the "w" and the key: in "w12Orvane.a…" the key starts at 3,
        // so two characters from position 1 give "12".
        const auto writer = stored->substr(1, stored->find("Orvane.") - 1);
        EXPECT_EQ(*stored, value(std::stoi(writer), key)) << "a torn value";
        writersSeen.insert(writer);
    }
    // If only the first values were found, every writer died too early and the checks above proved
    // nothing.
    EXPECT_TRUE(writersSeen != std::set<std::string>{std::to_string(writers)}) << "no killed writer wrote";
    // Leftovers are cleared by a write, so one is made before looking for them.
    after.setString("Orvane.after", "x");
    EXPECT_TRUE(filesStartingWith(folder.path(), ".defaults.json.tmp-").empty());
    EXPECT_TRUE(filesStartingWith(folder.path(), "defaults.json.corrupt").empty());
}

TEST(FileUserDefaultsTest, FailedWriteKeepsTheValueAndTheNextWriteSavesIt) {
    test::SettingsTestFolder folder;
    // A regular file in place of the folder makes the save fail, whatever rights the test runs
    // with.
    const fs::path blocker = folder.path() / "config";
    test::writeText(blocker, "a file where the folder should be");
    const fs::path file = blocker / "defaults.json";

    FileUserDefaults store(file);
    {
        test::CapturedLog log;
        store.setString("Orvane.role", "monitor");
        EXPECT_EQ(log.matching("could not save user defaults").size(), 1u);
        EXPECT_EQ(log.lines().at(0).level, LogLevel::error);
    }
    // The change is kept in memory although it did not reach the disk.
    EXPECT_EQ(store.string("Orvane.role"), "monitor");

    fs::remove(blocker);
    // Once the obstacle is gone, setting a different key also saves the value that failed before.
    store.setString("Orvane.deviceID", "d");
    EXPECT_EQ(fileDocument(file),
              nlohmann::json::parse(R"({"Orvane.role": "monitor", "Orvane.deviceID": "d"})"));
}

TEST(FileUserDefaultsTest, TextThatIsNotUtf8IsRefused) {
    test::SettingsTestFolder folder;
    FileUserDefaults store(folder.defaultsFile());
    store.setString("name", "kept");
    test::CapturedLog log;
    // The byte 0xFF never occurs in UTF-8. The next call has a good value but a key that ends in
    // the middle of a character, so keys are checked as well.
    store.setString("name", "bad \xFF byte");
    store.setStringArray("bad\xC3", {"x"});
    EXPECT_EQ(log.matching("not valid UTF-8").size(), 2u);
    EXPECT_EQ(store.string("name"), "kept");
    // A new store shows that the refused text did not reach the file either.
    EXPECT_EQ(FileUserDefaults(folder.defaultsFile()).string("name"), "kept");
}
