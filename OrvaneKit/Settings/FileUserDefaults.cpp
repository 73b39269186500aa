/*
 * Holds a user's settings in memory and in step with a JSON file that several processes may write.
 * The constructor loads the file into document_, and value answers from that memory alone.
 * setValue turns the value into a JSON entry, changes document_, notes the change in unsaved_ and
 * runs persistLocked. That merges unsaved_ into a fresh reading of the file and renames a finished
 * temporary file over it, all under the file lock. The helpers pass failures up as Result text,
 * which ends in a log line while the change stays in memory.
 */
#include "OrvaneKit/Settings/FileUserDefaults.hpp"

#include <fcntl.h>
#include <pwd.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <system_error>
#include <utility>

#include "OrvaneKit/Protocol/JsonFields.hpp"
#include "OrvaneKit/Runtime/Base64.hpp"
#include "OrvaneKit/Runtime/KitLog.hpp"
#include "OrvaneKit/Runtime/Result.hpp"

namespace orvane {

namespace fs = std::filesystem;

namespace {

// Data of other kinds goes here as Base64 text. Files already written carry both member names, so
// renaming one would make those entries read as none.
constexpr const char* dataMember = "data";
// Data that is a compact JSON object is kept as that object, in its own member order, so that a person
// can read and edit it; it reads back as the same bytes.
constexpr const char* jsonMember = "json";

using Document = FileUserDefaults::Document;

std::string errorText(const char* what, int error) {
    return std::string(what) + ": " + std::generic_category().message(error);
}

Document toEntry(const DefaultsValue& value) {
    if (const auto* data = std::get_if<DefaultsData>(&value)) {
        const std::string_view text(reinterpret_cast<const char*>(data->data()), data->size());
        // The object form is used only if writing it back gives exactly the same bytes. {"a":1}
        // passes; the same object with a space after the colon would come back one byte shorter,
        // so it goes to Base64 instead.
        if (auto object = json::parseOrderedObject(text);
            object && json::writeOrderedCompact(*object) == text) {
            Document entry = Document::object();
            entry[jsonMember] = std::move(*object);
            return entry;
        }
        return Document{{dataMember, base64Encode(*data)}};
    }
    if (const auto* text = std::get_if<std::string>(&value)) {
        return *text;
    }
    return std::get<std::vector<std::string>>(value);
}

// None for any shape but the three this store writes; such entries stay in the file as they are.
std::optional<DefaultsValue> fromEntry(const Document& entry) {
    if (entry.is_string()) {
        return DefaultsValue(entry.get<std::string>());
    }
    if (entry.is_array()) {
        std::vector<std::string> strings;
        for (const auto& element : entry) {
            if (!element.is_string()) {
                return std::nullopt;
            }
            strings.push_back(element.get<std::string>());
        }
        return DefaultsValue(std::move(strings));
    }
    // The kind is told by the single member's name, so an object with a second member counts as an
    // unknown shape, even if one of them is "data".
    if (!entry.is_object() || entry.size() != 1) {
        return std::nullopt;
    }
    if (const auto it = entry.find(dataMember); it != entry.end() && it->is_string()) {
        // Text that does not decode as Base64 falls through to the end and reads as none.
        if (auto bytes = base64Decode(it->get<std::string>())) {
            return DefaultsValue(std::move(*bytes));
        }
    }
    if (const auto it = entry.find(jsonMember); it != entry.end() && it->is_object()) {
        if (const auto text = json::writeOrderedCompact(*it)) {
            return DefaultsValue(DefaultsData(text->begin(), text->end()));
        }
    }
    return std::nullopt;
}

// Makes one change to a document: an entry sets the key, none removes it, and removing an absent
// key does nothing. A key already there keeps its place among the members; a new one goes to the
// end.
void apply(Document& document, std::string_view key, const std::optional<Document>& entry) {
    if (entry) {
        document[std::string(key)] = *entry;
    } else if (const auto it = document.find(key); it != document.end()) {
        document.erase(it);
    }
}

// Sole owner of a descriptor, with -1 for none. Moving empties the source, so each descriptor is
// closed once. A lock taken on it lasts as long as the object that holds it.
class FileDescriptor {
  public:
    explicit FileDescriptor(int fd = -1) : fd_(fd) {}
    ~FileDescriptor() { reset(); }
    FileDescriptor(FileDescriptor&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
    FileDescriptor& operator=(FileDescriptor&& other) noexcept {
        if (this != &other) {
            reset();
            fd_ = std::exchange(other.fd_, -1);
        }
        return *this;
    }

    int get() const { return fd_; }
    explicit operator bool() const { return fd_ >= 0; }
    // Closes now, answering the errno of a failed close (0 on success).
    int reset() {
        int error = 0;
        if (fd_ >= 0 && ::close(fd_) != 0) {
            error = errno;
        }
        // Forgotten even when close failed: Linux has released the number by then, and a second
        // close could hit a file another thread has just opened.
        fd_ = -1;
        return error;
    }

  private:
    int fd_;
};

// Held while a process reads, merges and replaces the document. The lock belongs to the open file
// description, so two stores in one process exclude each other just as two processes do.
Result<FileDescriptor, std::string> lockExclusive(const fs::path& lockPath) {
    // The lock sits on a file of its own because each save puts a new file in the document's
    // place, and a lock on the old one would exclude nobody. O_CLOEXEC keeps a program started
    // meanwhile from inheriting the descriptor and holding the lock on.
    FileDescriptor fd(::open(lockPath.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600));
    if (!fd) {
        return failure(errorText("cannot open the lock file", errno));
    }
    // Waits without a time limit while another store holds the lock; a signal only restarts the
    // wait.
    while (::flock(fd.get(), LOCK_EX) != 0) {
        if (errno != EINTR) {
            return failure(errorText("cannot lock the lock file", errno));
        }
    }
    return Result<FileDescriptor, std::string>(std::move(fd));
}

// Corrupt and unreadable are kept apart because they are treated differently: a corrupt file may
// be moved aside and replaced, while one that could not be read may hold good settings and must
// stay.
enum class FileState { missing, parsed, corrupt, unreadable };

struct FileContent {
    FileState state;
    Document document;    // the object when parsed
    std::string problem;  // what went wrong when unreadable
};

FileContent readDocument(const fs::path& path) {
    FileDescriptor fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
    if (!fd) {
        // ENOTDIR means that a parent in the path is not a folder, so there is no document there
        // either.
        if (errno == ENOENT || errno == ENOTDIR) {
            return {FileState::missing, {}, {}};
        }
        return {FileState::unreadable, {}, errorText("cannot open", errno)};
    }
    std::string text;
    char buffer[16384];
    for (;;) {
        const ssize_t count = ::read(fd.get(), buffer, sizeof buffer);
        if (count < 0) {
            if (errno == EINTR) {
                continue;
            }
            return {FileState::unreadable, {}, errorText("cannot read", errno)};
        }
        if (count == 0) {
            break;
        }
        text.append(buffer, static_cast<std::size_t>(count));
    }
    if (auto document = json::parseOrderedObject(text)) {
        return {FileState::parsed, std::move(*document), {}};
    }
    return {FileState::corrupt, {}, {}};
}

// The stamp counts whole seconds, so two files moved aside within one second get the same one;
// moveAside tells them apart by its numbered suffix.
std::string utcStamp() {
    const auto now = std::chrono::system_clock::now();
    const std::time_t time = std::chrono::system_clock::to_time_t(now);
    std::tm utc{};
    gmtime_r(&time, &utc);
    char stamp[32];
    std::strftime(stamp, sizeof stamp, "%Y%m%dT%H%M%SZ", &utc);
    return stamp;
}

// Renames the file to "<name>.corrupt-<UTC time>" (with "-2", "-3"... when that name is taken), never
// replacing an earlier one.
Result<fs::path, std::string> moveAside(const fs::path& path) {
    const std::string base = path.string() + ".corrupt-" + utcStamp();
    // Tries the plain name, then "-2" up to "-999". Only a taken name leads to another attempt;
    // other errors end the search with the file still in place.
    for (int attempt = 1; attempt < 1000; ++attempt) {
        const fs::path target =
            attempt == 1 ? fs::path(base) : fs::path(base + "-" + std::to_string(attempt));
        if (::renameat2(AT_FDCWD, path.c_str(), AT_FDCWD, target.c_str(), RENAME_NOREPLACE) == 0) {
            return target;
        }
        if (errno == EEXIST) {
            continue;
        }
        if (errno == EINVAL) {
            // A file system without the no-replace rename; the lock keeps our own writers out.
            std::error_code error;
            if (fs::exists(target, error)) {
                continue;
            }
            if (::rename(path.c_str(), target.c_str()) == 0) {
                return target;
            }
        }
        return failure(errorText("cannot rename", errno));
    }
    return failure(std::string("no free name to move it to"));
}

void logMovedAside(const fs::path& path, const Result<fs::path, std::string>& moved) {
    if (moved) {
        kitLog(LogLevel::error, "user defaults file %s does not parse; moved it to %s and starting empty",
               path.c_str(), moved->c_str());
    } else {
        kitLog(LogLevel::error,
               "user defaults file %s does not parse and could not be moved aside (%s); starting empty",
               path.c_str(), moved.error().c_str());
    }
}

// The file's document for a merge, with the lock held. A corrupt file is moved aside first; a file
// that cannot be read, or a corrupt one that cannot be moved, is never replaced.
Result<Document, std::string> readForMerge(const fs::path& path) {
    auto content = readDocument(path);
    switch (content.state) {
        case FileState::missing:
            return Document::object();
        case FileState::parsed:
            return std::move(content.document);
        case FileState::corrupt: {
            const auto moved = moveAside(path);
            logMovedAside(path, moved);
            if (!moved) {
                return failure(std::string("the corrupt file is still in place"));
            }
            return Document::object();
        }
        case FileState::unreadable:
            break;
    }
    return failure(std::move(content.problem));
}

// For defaults.json this gives ".defaults.json.tmp-". The leading dot keeps the lock file and the
// moved-aside copies, which start with "defaults.json", from matching when stale files are
// removed.
std::string temporaryPrefix(const fs::path& path) {
    return "." + path.filename().string() + ".tmp-";
}

// Temporary files left by a writer that died before its rename. Only called with the lock held, when
// no writer can be busy with one.
void removeStaleTemporaries(const fs::path& path) {
    const std::string prefix = temporaryPrefix(path);
    std::error_code error;
    const fs::path folder = path.has_parent_path() ? path.parent_path() : fs::path(".");
    for (fs::directory_iterator it(folder, error), end; !error && it != end; it.increment(error)) {
        if (it->path().filename().string().starts_with(prefix)) {
            // A file that cannot be removed is only litter, so the save goes on.
            std::error_code ignored;
            fs::remove(it->path(), ignored);
        }
    }
}

Result<void, std::string> writeAll(int fd, std::string_view text) {
    while (!text.empty()) {
        const ssize_t count = ::write(fd, text.data(), text.size());
        if (count < 0) {
            if (errno == EINTR) {
                continue;
            }
            return failure(errorText("cannot write the temporary file", errno));
        }
        // write may take only part of the text; the loop goes on with the rest.
        text.remove_prefix(static_cast<std::size_t>(count));
    }
    return {};
}

Result<void, std::string> syncFolder(const fs::path& folder) {
    FileDescriptor fd(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!fd) {
        return failure(errorText("cannot open the folder", errno));
    }
    // The rename itself is on disk only once the folder is synced. EINVAL comes from file systems
    // that cannot sync a folder and is not counted as a failure.
    if (::fsync(fd.get()) != 0 && errno != EINVAL) {
        return failure(errorText("cannot sync the folder", errno));
    }
    return {};
}

Result<void, std::string> replaceAtomically(const fs::path& path, std::string_view text,
                                            const FileUserDefaults::Hooks& hooks) {
    const fs::path folder = path.has_parent_path() ? path.parent_path() : fs::path(".");
    // In the document's own folder, because rename is atomic only within one file system. mkostemp
    // replaces the six X in this string, so it then holds the real name.
    std::string temporary = (folder / (temporaryPrefix(path) + "XXXXXX")).string();
    FileDescriptor fd(::mkostemp(temporary.data(), O_CLOEXEC));  // mode 0600
    if (!fd) {
        return failure(errorText("cannot create a temporary file", errno));
    }
    auto written = writeAll(fd.get(), text);
    // Synced before the rename; otherwise a crash could leave the document's name on a file whose
    // content never reached the disk.
    if (written && ::fsync(fd.get()) != 0) {
        written = failure(errorText("cannot sync the temporary file", errno));
    }
    // The descriptor is closed whether or not the write went well. A close error counts only if
    // nothing failed before it, so the first problem is the one reported.
    if (const int closeError = fd.reset(); written && closeError != 0) {
        written = failure(errorText("cannot close the temporary file", closeError));
    }
    if (written) {
        if (hooks.beforeRename) {
            hooks.beforeRename(temporary);
        }
        if (::rename(temporary.c_str(), path.c_str()) != 0) {
            written = failure(errorText("cannot rename the temporary file", errno));
        }
    }
    // Up to here the old document is untouched, so dropping the temporary file undoes the whole
    // attempt.
    if (!written) {
        ::unlink(temporary.c_str());
        return written;
    }
    // A failure here is reported although the new document is already in place; the caller then
    // keeps its changes as unsaved and writes them again next time.
    return syncFolder(folder);
}

Result<void, std::string> ensureFolder(const fs::path& path) {
    if (!path.has_parent_path()) {
        return {};
    }
    const fs::path folder = path.parent_path();
    std::error_code error;
    // A folder that exists keeps its permissions; only one created here is narrowed to its owner.
    if (fs::is_directory(folder, error)) {
        return {};
    }
    fs::create_directories(folder, error);
    if (error) {
        return failure("cannot create the folder: " + error.message());
    }
    // The folder is the user's own, as the XDG layout expects.
    fs::permissions(folder, fs::perms::owner_all, error);
    return {};
}

// Takes HOME unless it is unset or empty, then the password database, then the current folder as a
// last resort. The database's strings lie in the local buffer, so the returned path has to be its
// own copy.
fs::path homeFolder() {
    if (const char* home = std::getenv("HOME"); home != nullptr && *home != '\0') {
        return home;
    }
    struct passwd entry {};
    struct passwd* found = nullptr;
    char buffer[4096];
    if (::getpwuid_r(::getuid(), &entry, buffer, sizeof buffer, &found) == 0 && found != nullptr &&
        found->pw_dir != nullptr) {
        return found->pw_dir;
    }
    return fs::current_path();
}

}  // namespace

fs::path FileUserDefaults::standardPath() {
    fs::path configHome;
    if (const char* xdg = std::getenv("XDG_CONFIG_HOME"); xdg != nullptr && fs::path(xdg).is_absolute()) {
        configHome = xdg;
    } else {
        configHome = homeFolder() / ".config";
    }
    return configHome / "orvane-extender" / "defaults.json";
}

FileUserDefaults::FileUserDefaults() : FileUserDefaults(standardPath()) {}

// Loading takes no mutex, since no other thread can have the object yet.
FileUserDefaults::FileUserDefaults(fs::path path, Hooks hooks)
    : path_(std::move(path)), hooks_(std::move(hooks)) {
    load();
}

// Leaves document_ as the empty object it started as unless a document was read. The first reading
// needs no lock, because writers replace the file in one step; only moving a corrupt file does.
void FileUserDefaults::load() {
    auto content = readDocument(path_);
    switch (content.state) {
        case FileState::missing:
            return;
        case FileState::parsed:
            document_ = std::move(content.document);
            return;
        case FileState::unreadable:
            // Starting empty does not endanger the file: persistLocked reads it again and gives up
            // as long as it cannot be read.
            kitLog(LogLevel::error, "could not read user defaults file %s (%s); starting empty",
                   path_.c_str(), content.problem.c_str());
            return;
        case FileState::corrupt:
            break;
    }
    // Moved under the lock, after reading again: another process may have replaced it meanwhile.
    const auto lock = lockExclusive(fs::path(path_.string() + ".lock"));
    if (!lock) {
        kitLog(LogLevel::error,
               "user defaults file %s does not parse and cannot be locked (%s); starting empty",
               path_.c_str(), lock.error().c_str());
        return;
    }
    // Not necessarily empty: if another process has put a good document there since the first
    // reading, that one is taken.
    if (auto merged = readForMerge(path_)) {
        document_ = std::move(*merged);
    }
}

// Does not look at the file, so another process's change shows only after this store's next
// successful save. An entry of unknown shape looks the same as an absent key.
std::optional<DefaultsValue> FileUserDefaults::value(std::string_view key) const {
    std::lock_guard lock(mutex_);
    const auto it = document_.find(key);
    if (it == document_.end()) {
        return std::nullopt;
    }
    return fromEntry(*it);
}

// The mutex is held through the whole save, including the wait for the file lock, so readers in
// other threads wait too.
void FileUserDefaults::setValue(std::string_view key, std::optional<DefaultsValue> value) {
    std::lock_guard lock(mutex_);
    std::optional<Document> entry;
    if (value) {
        entry = toEntry(*value);
        // The entry is tried alone in a small document before anything changes. Once in unsaved_,
        // an entry that cannot be written would make every later save fail as well.
        Document probe = Document::object();
        probe[std::string(key)] = *entry;
        if (!json::writeOrderedCompact(probe)) {
            kitLog(LogLevel::error,
                   "a user defaults value was not stored: its key or text is not valid UTF-8");
            return;
        }
    }
    apply(document_, key, entry);
    // A later change to the same key replaces the earlier one, and none stays in the map as the
    // mark of a removal. The entry is moved here, so apply has to come first.
    unsaved_.insert_or_assign(std::string(key), std::move(entry));
    persistLocked();
}

void FileUserDefaults::persistLocked() {
    auto saved = [&]() -> Result<Document, std::string> {
        // The folder comes first because the lock file is created in it.
        if (auto folder = ensureFolder(path_); !folder) {
            return failure(folder.error());
        }
        // Held until the lambda returns, so that reading, merging and replacing are one step to
        // other stores. Released earlier, it would let another store's save fall in between and be
        // lost.
        const auto fileLock = lockExclusive(fs::path(path_.string() + ".lock"));
        if (!fileLock) {
            return failure(fileLock.error());
        }
        auto merged = readForMerge(path_);
        if (!merged) {
            return merged;
        }
        // Covers changes left from failed saves too. If the file has a and b, and unsaved_ holds a
        // removal of a and a value for c, the result has b and c.
        for (const auto& [key, entry] : unsaved_) {
            apply(*merged, key, entry);
        }
        // Checked first because dump throws on text that is not valid UTF-8, while this check
        // gives an ordinary failure.
        if (!json::writeOrderedCompact(*merged)) {
            return failure(std::string("the document cannot be written as JSON"));
        }
        // Indented, one member a line: the file is for people too.
        const std::string text = merged->dump(2) + "\n";
        // Must come before replaceAtomically, whose own temporary file has the same prefix and
        // would be deleted too.
        removeStaleTemporaries(path_);
        if (auto replaced = replaceAtomically(path_, text, hooks_); !replaced) {
            return failure(replaced.error());
        }
        return merged;
    }();
    // document_ already has the change from setValue, and unsaved_ is left as it is, so the next
    // setValue for any key tries it again.
    if (!saved) {
        kitLog(LogLevel::error, "could not save user defaults to %s (%s); keeping the change in memory",
               path_.c_str(), saved.error().c_str());
        return;
    }
    // Other processes' keys as the file now has them, with ours.
    document_ = std::move(*saved);
    // Cleared only after the replacement has succeeded, since until then this map is the only
    // record of what the file lacks.
    unsaved_.clear();
}

}  // namespace orvane
