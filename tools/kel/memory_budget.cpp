// memory_budget.cpp - the memory a run of the kel command needs, and the
// memory the machine, the control groups and the resource limits leave it.
#include "memory_budget.hpp"

#include <sys/resource.h>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <optional>

namespace kel_command {

double parallel_block_bytes(double n, double pattern_nz, double f) {
    return f * (16 * n + std::ceil(1.2 * pattern_nz)) + 4096.0 * 144;
}

double symbolic_counter_bytes(double n, double entries, double f) {
    // A few entries past n (the adjacency's starts have n + 1) and the
    // counter's small blocks.
    return 81 * n + f * 2 * entries + 4096;
}

double run_memory_need(const kel_tools::mm_pattern& header, int read_bits,
                       int index_bits, bool fill, double picture_bytes,
                       bool cut) {
    constexpr double limit = std::numeric_limits<int32_t>::max();
    const double n = static_cast<double>(header.n_cols);
    const double declared = static_cast<double>(header.declared_entries);
    const double entries = static_cast<double>(kel_tools::largest_entry_count(
        header.declared_entries, header.symmetry));
    const double pattern_nz = std::min(2 * declared, n * (n - 1));
    const double workspace = pattern_nz + std::floor(pattern_nz / 5) + 7 * n;
    double f = index_bits == 32 ? 4 : 8;
    if (index_bits == 0 && n < limit && entries < limit && workspace < limit)
        f = 4;
    const double w = read_bits / 8.0;

    const double reading = w * (2 * declared + entries) + w * (2 * n + 1);
    const double pattern = f * (n + 1 + entries);
    double ordering = pattern + f * n + f * 2 * n + f * workspace;
    if (cut) ordering += parallel_block_bytes(n, pattern_nz, f);
    double need = std::max(reading, ordering);
    const double counter = symbolic_counter_bytes(n, entries, f);
    const double fill_phase = pattern + 8 * n + f * n + counter;
    if (fill) need = std::max(need, fill_phase);
    if (picture_bytes > 0)
        need = std::max(need, fill_phase + picture_bytes);
    // The program itself, its libraries and the reader's buffers.
    constexpr double base = 16e6;
    return need + base;
}

void lower_limit(memory_limit& limit, double bytes, std::string source) {
    if (bytes < limit.bytes) {
        limit.bytes = std::max(bytes, 0.0);
        limit.source = std::move(source);
    }
}

namespace {

// A "Key:   value kB" line of a /proc file, in bytes; nullopt if absent.
std::optional<double> proc_kilobytes(const char* file, const char* key) {
    std::ifstream in(file);
    std::string line;
    const size_t length = std::strlen(key);
    while (std::getline(in, line)) {
        if (line.compare(0, length, key) == 0 && line.size() > length &&
            line[length] == ':') {
            double value = 0;
            const char* p = line.c_str() + length + 1;
            while (*p == ' ' || *p == '\t') ++p;
            auto [end, ec] =
                std::from_chars(p, line.c_str() + line.size(), value);
            if (ec != std::errc()) return std::nullopt;
            (void)end;
            return value * 1024;
        }
    }
    return std::nullopt;
}

// The first number in a file, nullopt if there is none (as for "max").
std::optional<double> file_number(const std::string& path) {
    std::ifstream in(path);
    std::string word;
    if (!(in >> word)) return std::nullopt;
    double value = 0;
    auto [end, ec] =
        std::from_chars(word.data(), word.data() + word.size(), value);
    if (ec != std::errc() || end != word.data() + word.size())
        return std::nullopt;
    return value;
}

// A "key value" line of a control group's memory.stat; nullopt if absent.
std::optional<double> stat_number(const std::string& path,
                                  const std::string& key) {
    std::ifstream in(path);
    std::string name;
    double value;
    while (in >> name >> value)
        if (name == key) return value;
    return std::nullopt;
}

// The control groups of this process: their limits less what they already
// use, from the group up to the root of the hierarchy (a parent's limit
// holds for its children too). Both the unified hierarchy (memory.max) and
// the older memory controller (memory.limit_in_bytes) are looked at. The
// inactive file cache counts in a group's use but is given up before the
// limit bites, so it is left out of the use.
void cgroup_limits(memory_limit& limit) {
    std::ifstream in("/proc/self/cgroup");
    std::string line;
    while (std::getline(in, line)) {
        const size_t first = line.find(':');
        const size_t second = line.find(':', first + 1);
        if (first == std::string::npos || second == std::string::npos) continue;
        const std::string controllers =
            line.substr(first + 1, second - first - 1);
        std::string path = line.substr(second + 1);
        std::string root, max_file, used_file, cache_key;
        if (controllers.empty()) {
            root = "/sys/fs/cgroup";
            max_file = "memory.max";
            used_file = "memory.current";
            cache_key = "inactive_file";
        } else if (("," + controllers + ",").find(",memory,") !=
                   std::string::npos) {
            root = "/sys/fs/cgroup/memory";
            max_file = "memory.limit_in_bytes";
            used_file = "memory.usage_in_bytes";
            cache_key = "total_inactive_file";
        } else {
            continue;
        }
        for (;;) {
            const std::string dir = root + (path == "/" ? "" : path);
            std::optional<double> max = file_number(dir + "/" + max_file);
            // The older controller writes "no limit" as a number near 2^63.
            if (max && *max < 4e18) {
                double used = file_number(dir + "/" + used_file).value_or(0);
                used -= std::min(
                    used,
                    stat_number(dir + "/memory.stat", cache_key).value_or(0));
                lower_limit(limit, *max - used,
                            "the memory limit of this process's control "
                            "group leaves");
            }
            if (path.empty() || path == "/") break;
            const size_t slash = path.rfind('/');
            path = slash == 0 || slash == std::string::npos
                       ? "/"
                       : path.substr(0, slash);
        }
    }
}

}  // namespace

memory_limit available_memory() {
    memory_limit limit;
    if (std::optional<double> available =
            proc_kilobytes("/proc/meminfo", "MemAvailable"))
        lower_limit(limit, *available, "this machine has");
    cgroup_limits(limit);
    struct rlimit r;
    if (getrlimit(RLIMIT_AS, &r) == 0 && r.rlim_cur != RLIM_INFINITY)
        lower_limit(
            limit,
            static_cast<double>(r.rlim_cur) -
                proc_kilobytes("/proc/self/status", "VmSize").value_or(0),
            "this process's address-space limit (ulimit -v) leaves");
    if (getrlimit(RLIMIT_DATA, &r) == 0 && r.rlim_cur != RLIM_INFINITY)
        lower_limit(
            limit,
            static_cast<double>(r.rlim_cur) -
                proc_kilobytes("/proc/self/status", "VmData").value_or(0),
            "this process's data-size limit (ulimit -d) leaves");
    return limit;
}

std::string bytes_text(double bytes) {
    char text[64];
    if (bytes < 1e3) {
        std::snprintf(text, sizeof text, "%.0f B", bytes);
        return text;
    }
    static const char* const units[] = {"kB", "MB", "GB", "TB"};
    int unit = 0;
    double value = bytes / 1e3;
    while (unit < 3 && value >= 1e3) {
        value /= 1e3;
        ++unit;
    }
    std::snprintf(text, sizeof text, value >= 10 ? "%.0f %s" : "%.1f %s", value,
                  units[unit]);
    return text;
}

}  // namespace kel_command
