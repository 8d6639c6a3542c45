/*
 * Appends each event to a vector in memory and, once a file has been opened, also writes it there
 * as one line of JSON, flushed at once so that the lines survive an abrupt end. Clearing forgets
 * only the memory copy. Files that cannot be opened or written end in a thrown stop.
 */
#include "sim/event_log.h"

#include <cstdio>
#include <fstream>

#include <nlohmann/json.hpp>

namespace sim {

event_log::event_log() = default;
event_log::~event_log() = default;

void event_log::clear() { events_.clear(); }

void event_log::open_file(const std::string& path) {
    file_ = std::make_unique<std::ofstream>(path, std::ios::out | std::ios::trunc);
    if (!*file_) throw stop("cannot write the log file " + path);
}

void event_log::add(nlohmann::json event, u64 now_ns) {
    event["t_ns"] = now_ns;
    if (file_) *file_ << event.dump() << "\n" << std::flush;
    events_.push_back(std::move(event));
}

std::string event_log::save_data(const std::string& source, const void* data, std::size_t length) {
    if (data_folder_.empty()) return {};
    char name[64];
    // The count runs across all sources, so names sort in the order of saving: "ata 0/1" saved
    // first becomes "0001-ata_0_1.bin".
    std::snprintf(name, sizeof name, "%04u-", ++data_count_);
    std::string file = name + source + ".bin";
    for (char& c : file)
        if (c == '/' || c == ' ') c = '_';
    std::ofstream out(data_folder_ + "/" + file, std::ios::binary);
    out.write(static_cast<const char*>(data), static_cast<std::streamsize>(length));
    if (!out) throw stop("cannot write data file in " + data_folder_);
    return file;
}

std::vector<nlohmann::json> event_log::of_kind(const std::string& kind) const {
    std::vector<nlohmann::json> out;
    for (const auto& e : events_)
        if (e.value("event", "") == kind) out.push_back(e);
    return out;
}

}  // namespace sim
