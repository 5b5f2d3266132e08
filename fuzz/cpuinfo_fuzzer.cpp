// /proc/cpuinfo: the first processor's speed, and the rule that says when a
// read has enough of the file: whatever part the rule accepts gives the speed
// the whole file gives.
#include "fuzz_support.h"

using namespace stellix_standin::linux_parse;
using namespace fuzz;

namespace {
Reading Expected(std::string_view text) {
    for (const std::string_view line : Lines(text)) {
        if (Trim(line).empty()) return Reading::Absent();
        const std::size_t colon = line.find(':');
        if (colon == std::string_view::npos || Trim(line.substr(0, colon)) != "cpu MHz") continue;
        const std::string_view value = Trim(line.substr(colon + 1));
        const std::size_t dot = value.find('.');
        const std::optional<std::uint64_t> whole = Decimal(value.substr(0, dot));
        if (!whole || !Whole(text, line)) return Reading::Unusable();
        if (dot == std::string_view::npos) return Reading::Number(*whole);
        const std::string_view fraction = value.substr(dot + 1);
        if (!Decimal(fraction)) return Reading::Unusable();
        return Reading::Number(AddSat(*whole, fraction[0] >= '5' ? 1 : 0));
    }
    return Reading::Absent();
}
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text = Text(data, size);
    const Reading whole = ParseCpuinfoMHz(text);
    FUZZ_CHECK(whole == Expected(text));
    const std::size_t step = size < 512 ? 1 : size / 256;
    for (std::size_t k = 0; k <= size; k += step) {
        const std::string_view part = text.substr(0, k);
        if (CpuinfoFirstRecordRead(part)) FUZZ_CHECK(ParseCpuinfoMHz(part) == whole);
    }
    return 0;
}
