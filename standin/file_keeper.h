// The files a reader takes its figures from: opened once and kept where the
// kernel writes them anew at every read, each read whole into one buffer, and
// told apart as there, absent, unreadable, or not readable just now for want
// of a descriptor or memory.
#ifndef STELLIX_STANDIN_FILE_KEEPER_H
#define STELLIX_STANDIN_FILE_KEEPER_H

#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace stellix_standin {

// Nothing a kernel writes here comes near this; a larger file is not one of them.
inline constexpr std::size_t kMaxFileBytes = 16 * 1024 * 1024;

// What reading a file gave. The text lives in the keeper's buffer and stays
// valid until the keeper reads its next file.
struct FileText {
    enum State {
        ok,
        absent,      // no such file: this machine does not have it
        unreadable,  // there, but it does not read (or reads past kMaxFileBytes)
        shortage,    // it could not be opened or read for now: no descriptor or memory left
    };
    State state = absent;
    std::string_view text;
};

// How the kernel hands a file out. Its one-value files and its /proc files of
// one table (meminfo, uptime, stat, self/cgroup, memory.stat...) are built
// whole for each read from offset 0 and handed out as far as the read asks, as
// a regular file is: a read that comes back short has reached the end. A file
// of many records (the mount table, cpuinfo) comes about a page per read, so
// it is read until a read gives nothing.
enum class Ends { atShortRead, atEmptyRead };

// One file: its path and, while it is kept, its descriptor and identity.
class KeptFile {
public:
    KeptFile() = default;
    explicit KeptFile(std::string path, Ends ends = Ends::atShortRead) : path_(std::move(path)), ends_(ends) {}
    KeptFile(KeptFile&& o) noexcept;
    KeptFile& operator=(KeptFile&& o) noexcept;
    KeptFile(const KeptFile&) = delete;
    KeptFile& operator=(const KeptFile&) = delete;
    ~KeptFile() { Close(); }

    const std::string& Path() const { return path_; }
    int Fd() const { return fd_; }
    bool Absent() const { return absent_; }
    // Closes the descriptor and forgets what was found, absence too.
    void Close();

private:
    friend class FileKeeper;
    std::string path_;
    Ends ends_ = Ends::atShortRead;
    int fd_ = -1;
    bool absent_ = false;  // looked for and not there: not looked for again until Close
    bool known_ = false;   // dev_ and ino_ say which file the path named when it was opened
    dev_t dev_ = 0;
    ino_t ino_ = 0;
};

struct KeeperCounters {
    std::uint64_t opens = 0;  // open calls, whether the file was there or not
    std::uint64_t reads = 0;  // read and pread calls
};

class FileKeeper {
public:
    // keepEveryFile: keep any file open, not only the kernel's (for fixture
    // trees rewritten in place); otherwise a file that could be replaced
    // under its name is opened afresh each time.
    explicit FileKeeper(bool keepEveryFile) : keepEveryFile_(keepEveryFile) {}

    // The file's whole text: from its kept descriptor, or opened now (and
    // kept where it is the kernel's). A file found absent stays absent
    // without another look until it is closed. A kept file that stops
    // reading is closed, and Stale() says so.
    FileText Read(KeptFile& f);
    // A file read whole once, never kept (cgroup.controllers while locating).
    FileText ReadOnce(const std::string& path, Ends ends = Ends::atShortRead);

    // Whether the path still names the file that was read through it (or is
    // still absent): false where a mount or a rename put another there.
    // Costs one stat; a file never read counts as unmoved.
    bool Unmoved(const KeptFile& f) const;

    // Whether the path names a file the kernel writes (a /proc, /sys or
    // cgroup file, not one mounted over it), noting which file that is for
    // Unmoved, without opening it; a descriptor kept of it is closed first.
    // Costs a statfs and a stat.
    bool Probe(KeptFile& f);

    // A kept file stopped reading since the last ClearStale.
    bool Stale() const { return stale_; }
    void ClearStale() { stale_ = false; }

    const KeeperCounters& Counters() const { return counters_; }
    // While on, each Read lists its file, as Recorded gives them, until ClearRecord.
    void Record(bool on) { recording_ = on; }
    void ClearRecord() { recorded_.clear(); }
    const std::vector<std::string>& Recorded() const { return recorded_; }
    // Gives back what a large file made the buffer grow to.
    void Shrink();

private:
    FileText ReadFrom(int fd, Ends ends, bool positional);
    FileText Opened(KeptFile& f, int fd);

    bool keepEveryFile_;
    bool tooLarge_ = false;  // the last read stopped at kMaxFileBytes
    std::string buffer_ = std::string(kFirstRead, '\0');
    KeeperCounters counters_;
    bool stale_ = false;
    bool recording_ = false;
    std::vector<std::string> recorded_;

    // Enough for every steady file at one read each.
    static constexpr std::size_t kFirstRead = 16 * 1024;
};

// errno values that say the system is short of something for now, not that
// the file is missing or broken.
bool IsShortage(int error);

}  // namespace stellix_standin

#endif
