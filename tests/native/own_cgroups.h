// This process's own cgroups on this machine, for tests that make cgroups
// below them and move processes in and out: where each v1 hierarchy shows
// them, and the writes that set them up.
#pragma once

#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

namespace stellix_test {

inline std::vector<std::string> Split(const std::string& s, char separator) {
    std::vector<std::string> parts;
    std::stringstream in(s);
    for (std::string part; std::getline(in, part, separator);) parts.push_back(part);
    return parts;
}

inline bool Has(const std::vector<std::string>& words, const std::string& word) {
    for (const std::string& w : words) {
        if (w == word) return true;
    }
    return false;
}

inline std::string Slurp(const std::filesystem::path& p) {
    std::ifstream in(p, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

inline bool WriteFile(const std::filesystem::path& p, const std::string& text) {
    std::ofstream out(p);
    out << text;
    out.flush();
    return static_cast<bool>(out);
}

// Moves this process (every thread of it) into the cgroup.
inline bool MoveInto(const std::filesystem::path& cgroup) {
    return WriteFile(cgroup / "cgroup.procs", std::to_string(getpid()));
}

// The directory of this process's cgroup in the v1 hierarchy that holds the
// controller, where a mount shows that cgroup (from the hierarchy's root, or
// from an ancestor of the cgroup: "/foo" shows "/foo/bar", not "/foobar").
inline std::optional<std::filesystem::path> OwnV1Cgroup(const std::string& controller) {
    std::string path;
    std::ifstream cgroups("/proc/self/cgroup");
    for (std::string line; std::getline(cgroups, line);) {
        const std::vector<std::string> f = Split(line, ':');
        if (f.size() >= 3 && Has(Split(f[1], ','), controller)) path = line.substr(f[0].size() + f[1].size() + 2);
    }
    if (path.empty()) return std::nullopt;
    std::ifstream mounts("/proc/self/mountinfo");
    for (std::string line; std::getline(mounts, line);) {
        const std::vector<std::string> f = Split(line, ' ');
        std::size_t dash = 6;
        while (dash < f.size() && f[dash] != "-") ++dash;
        if (dash + 3 >= f.size() || f[dash + 1] != "cgroup" || !Has(Split(f[dash + 3], ','), controller)) continue;
        const std::string& root = f[3];
        if (root == "/") return std::filesystem::path(f[4]) / std::filesystem::path(path).relative_path();
        if (path == root) return std::filesystem::path(f[4]);
        if (path.rfind(root + "/", 0) == 0) {
            return std::filesystem::path(f[4]) / std::filesystem::path(path.substr(root.size())).relative_path();
        }
    }
    return std::nullopt;
}

}  // namespace stellix_test

namespace stellix_test {

// A cgroup of one name below this process's own in the v1 hierarchy of each
// controller given (one directory where controllers share a hierarchy),
// removed as it goes: whatever was moved in must be out, or gone, by then.
class MadeCgroups {
public:
    MadeCgroups(const std::string& name, const std::vector<std::string>& controllers) {
        for (const std::string& c : controllers) {
            const std::optional<std::filesystem::path> own = OwnV1Cgroup(c);
            if (!own) {
                why_ = "no v1 " + c + " hierarchy shows this process's cgroup";
                return;
            }
            const std::filesystem::path dir = *own / name;
            std::error_code ec;
            if (!Has(made_, dir.string())) {
                if (!std::filesystem::create_directory(dir, ec)) {
                    why_ = "cannot make " + dir.string() + ": " + ec.message();
                    return;
                }
                made_.push_back(dir.string());
            }
            own_.push_back(*own);
            dirs_.push_back(dir);
        }
    }
    ~MadeCgroups() {
        for (auto it = made_.rbegin(); it != made_.rend(); ++it) {
            std::error_code ec;
            std::filesystem::remove(*it, ec);  // rmdir: a cgroup's files go with it
        }
    }
    MadeCgroups(const MadeCgroups&) = delete;
    MadeCgroups& operator=(const MadeCgroups&) = delete;

    // Empty where every cgroup was made; else why not.
    const std::string& Why() const { return why_; }
    // The cgroup of the i-th controller given, and this process's own there.
    const std::filesystem::path& Dir(std::size_t i) const { return dirs_.at(i); }
    const std::filesystem::path& Own(std::size_t i) const { return own_.at(i); }
    // Moves this process into every one of them, or back to its own.
    bool MoveIn() const { return MoveAll(dirs_); }
    bool MoveBack() const { return MoveAll(own_); }

private:
    static bool MoveAll(const std::vector<std::filesystem::path>& dirs) {
        bool all = true;
        for (const auto& d : dirs) all = MoveInto(d) && all;
        return all;
    }
    std::string why_;
    std::vector<std::string> made_;
    std::vector<std::filesystem::path> dirs_, own_;
};

}  // namespace stellix_test
