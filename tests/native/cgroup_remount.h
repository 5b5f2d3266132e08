// The cgroup hierarchies of a mount table, each with what mounts it again: a
// test or a benchmark that unmounts them and mounts them back after other
// mounts (so that their lines come last, as on a host that mounted them after
// its containers) needs the same type and options.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "linux_parse.h"

namespace stellix_test {

struct CgroupMount {
    std::string point, type, options;
};

inline std::vector<CgroupMount> CgroupMounts(std::string_view mountinfo) {
    std::vector<CgroupMount> out;
    for (const auto& m : stellix_standin::linux_parse::ParseMountinfo(mountinfo)) {
        if (m.fsType != "cgroup" && m.fsType != "cgroup2") continue;
        std::string options;
        bool controller = false;
        for (const std::string& o : m.superOptions) {
            if (o == "rw" || o == "ro") continue;
            options += (options.empty() ? "" : ",") + o;
            controller = controller || o.rfind("name=", 0) != 0;
        }
        if (m.fsType == "cgroup" && !controller) options = "none," + options;  // a named hierarchy alone
        out.push_back({m.mountPoint, m.fsType, options});
    }
    return out;
}

}  // namespace stellix_test
