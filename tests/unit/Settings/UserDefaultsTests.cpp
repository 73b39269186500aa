// What every user-defaults store promises, run against the memory store and the file store.
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <thread>
#include <vector>

#include "OrvaneKit/Settings/FileUserDefaults.hpp"
#include "OrvaneKit/Settings/MemoryUserDefaults.hpp"
#include "tests/unit/Settings/SettingsTestFolder.hpp"

using namespace orvane;

namespace {

// One kind of store under test. Each contract test runs once per StoreKind, and GetParam() gives
// it the values for that run.
struct StoreKind {
    const char* name;
    std::function<std::unique_ptr<UserDefaults>(const std::filesystem::path& file)> make;
    // Writes per thread in the concurrency test; the file store syncs each one to disk.
    int writesPerThread;
    // Whether a second store made for the same file sees what the first one stored.
    bool persistent;
};

// googletest builds a new fixture for each test, so each test has its own folder. Within one test,
// repeated makeStore() calls name the same file, which is how the persistence check reopens a
// store.
class UserDefaultsContract : public testing::TestWithParam<StoreKind> {
  protected:
    std::unique_ptr<UserDefaults> makeStore() { return GetParam().make(folder.defaultsFile()); }
    test::SettingsTestFolder folder;
};

enum class Kind { data, string, stringArray };

// One value to write and what to read back. The store function must write under "key", because
// that is the name readAs looks up.
struct KindCase {
    const char* name;
    Kind kind;
    std::function<void(UserDefaults&)> store;
    DefaultsValue expected;
};

// Calls the typed getter for the given kind and wraps its result in a DefaultsValue, so that three
// different return types can be compared in one way. A value held as another kind yields nullopt.
std::optional<DefaultsValue> readAs(const UserDefaults& defaults, Kind kind) {
    switch (kind) {
        case Kind::data:
            if (auto value = defaults.data("key")) {
                return DefaultsValue(*value);
            }
            return std::nullopt;
        case Kind::string:
            if (auto value = defaults.string("key")) {
                return DefaultsValue(*value);
            }
            return std::nullopt;
        case Kind::stringArray:
            if (auto value = defaults.stringArray("key")) {
                return DefaultsValue(*value);
            }
            return std::nullopt;
    }
    // The switch covers the three enumerators. This return keeps the function from running off its
    // end for a value outside them.
    return std::nullopt;
}

}  // namespace

TEST_P(UserDefaultsContract, EachKindReadsBackOnlyAsItself) {
    // Holds each byte value from 0 to 255 once, so zero bytes and sequences that are not valid
    // UTF-8 must survive storage too.
    DefaultsData allBytes;
    for (int byte = 0; byte < 256; ++byte) {
        allBytes.push_back(static_cast<std::uint8_t>(byte));
    }
    const std::vector<KindCase> cases = {
        {"bytes", Kind::data, [&](UserDefaults& d) { d.setData("key", allBytes); }, allBytes},
        {"empty data", Kind::data, [](UserDefaults& d) { d.setData("key", DefaultsData{}); }, DefaultsData{}},
        {"text", Kind::string, [](UserDefaults& d) { d.setString("key", "Grüße \"quoted\""); },
         std::string("Grüße \"quoted\"")},
        {"empty text", Kind::string, [](UserDefaults& d) { d.setString("key", ""); }, std::string()},
        {"list", Kind::stringArray,
         [](UserDefaults& d) {
             d.setStringArray("key", {"a", "", "c"});
         },
         std::vector<std::string>{"a", "", "c"}},
        {"empty list", Kind::stringArray, [](UserDefaults& d) { d.setStringArray("key", {}); },
         std::vector<std::string>{}},
    };
    for (const auto& testCase : cases) {
        SCOPED_TRACE(testCase.name);
        auto store = makeStore();
        // The file store opens the same file for each case, so the value from the case before
        // would still be there.
        store->remove("key");
        testCase.store(*store);
        // Reads through all three getters: the matching one must return the value and the other
        // two nothing. For the empty cases this also proves that an empty value is distinct from
        // an absent one.
        for (const Kind kind : {Kind::data, Kind::string, Kind::stringArray}) {
            if (kind == testCase.kind) {
                EXPECT_EQ(readAs(*store, kind), testCase.expected);
            } else {
                EXPECT_EQ(readAs(*store, kind), std::nullopt);
            }
        }
    }
}

TEST_P(UserDefaultsContract, SettingAnotherKindReplacesAndRemoveClears) {
    auto store = makeStore();
    EXPECT_EQ(store->value("key"), std::nullopt);
    store->remove("key");  // nothing to remove is no error

    store->setString("key", "text");
    store->setString("other", "kept");
    // A key holds one value of one kind, so this drops the string set above. "other" is there to
    // show that neither the replacement nor the removal touches its neighbours.
    store->setData("key", DefaultsData{1, 2});
    EXPECT_EQ(store->string("key"), std::nullopt);
    EXPECT_EQ(store->data("key"), (DefaultsData{1, 2}));

    store->remove("key");
    EXPECT_EQ(store->value("key"), std::nullopt);
    EXPECT_EQ(store->string("other"), "kept");
}

TEST_P(UserDefaultsContract, ConcurrentSettersLoseNothing) {
    auto store = makeStore();
    constexpr int threadCount = 6;
    // With six threads, 200 writes each make 1200 separate keys in the memory store, and 8 each
    // make 48 in the file store.
    const int writes = GetParam().writesPerThread;
    std::vector<std::thread> threads;
    for (int thread = 0; thread < threadCount; ++thread) {
        // thread is captured by value because the loop changes it while the started threads are
        // still running. The rest is captured by reference and outlives them thanks to the joins
        // below.
        threads.emplace_back([&, thread] {
            for (int index = 0; index < writes; ++index) {
                // Names such as "t2.5" belong to one thread and one round, so no other thread
                // overwrites them and the value can be checked exactly.
                const std::string key = "t" + std::to_string(thread) + "." + std::to_string(index);
                store->setString(key, key);
                // All threads fight over this one key. Which list wins depends on timing, so later
                // checks ask only that one is present and that a reopened store agrees.
                store->setStringArray("shared", {key});
                EXPECT_EQ(store->string(key), key);
                (void)store->stringArray("shared");
            }
        });
    }
    for (auto& thread : threads) {
        thread.join();
    }
    std::vector<std::unique_ptr<UserDefaults>> reopened;
    if (GetParam().persistent) {
        // Made only after the joins, so a second store on the same file must find the finished
        // result of all writes. The memory store has nothing to reopen.
        reopened.push_back(makeStore());
    }
    // Plain pointers that own nothing: store and reopened keep the objects alive while the same
    // checks run over each.
    std::vector<const UserDefaults*> readers = {store.get()};
    for (const auto& other : reopened) {
        readers.push_back(other.get());
        EXPECT_EQ(other->stringArray("shared"), store->stringArray("shared"));
    }
    for (const UserDefaults* defaults : readers) {
        for (int thread = 0; thread < threadCount; ++thread) {
            for (int index = 0; index < writes; ++index) {
                const std::string key = "t" + std::to_string(thread) + "." + std::to_string(index);
                ASSERT_EQ(defaults->string(key), key);
            }
        }
        ASSERT_TRUE(defaults->stringArray("shared").has_value());
    }
}

// The last argument turns the kind's name into the end of the test name, as in
// Stores/UserDefaultsContract.ConcurrentSettersLoseNothing/File. googletest needs these names to
// be unique and made of letters, digits or underscores.
INSTANTIATE_TEST_SUITE_P(
    Stores, UserDefaultsContract,
    testing::Values(StoreKind{"Memory",
                              [](const std::filesystem::path& file) -> std::unique_ptr<UserDefaults> {
                                  (void)file;
                                  return std::make_unique<MemoryUserDefaults>();
                              },
                              200, false},
                    StoreKind{"File",
                              [](const std::filesystem::path& file) -> std::unique_ptr<UserDefaults> {
                                  return std::make_unique<FileUserDefaults>(file);
                              },
                              8, true}),
    [](const testing::TestParamInfo<StoreKind>& info) { return std::string(info.param.name); });
