// What the device models received, one JSON object per event, kept in memory
// for tests and written to the file named by PCSIM_LOG.  Data blocks written
// to drives can be saved as files in the PCSIM_DATA folder.
#pragma once

#include <iosfwd>
#include <memory>
#include <string>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "sim/types.h"

namespace sim {

class event_log {
public:
    event_log();
    ~event_log();
    event_log(const event_log&) = delete;
    event_log& operator=(const event_log&) = delete;

    void open_file(const std::string& path);
    void set_data_folder(const std::string& folder) { data_folder_ = folder; }

    // Adds the virtual time and stores the event.
    void add(nlohmann::json event, u64 now_ns);
    // Saves a block of data and answers the file name (empty without a folder).
    std::string save_data(const std::string& source, const void* data, std::size_t length);

    const std::vector<nlohmann::json>& events() const { return events_; }
    std::vector<nlohmann::json> of_kind(const std::string& kind) const;
    void clear();

private:
    std::vector<nlohmann::json> events_;
    std::unique_ptr<std::ofstream> file_;
    std::string data_folder_;
    unsigned data_count_ = 0;
};

}  // namespace sim
