// User defaults kept in one JSON file. Booleans, numbers and texts are JSON's own; data and
// dates are tagged objects ({"data": base64} and {"date": seconds since 1970}), so the five
// kinds never mix.
#pragma once

#include <filesystem>
#include <map>
#include <mutex>

#include "platform/desktop.h"

namespace quor {

class JsonFileDefaults final : public UserDefaults {
public:
    // Reads the file once; a missing or malformed file starts empty.
    explicit JsonFileDefaults(std::filesystem::path file);

    std::optional<DefaultValue> get(const std::string& key) const override;
    void set(const std::string& key, const DefaultValue& value) override;
    void remove(const std::string& key) override;

private:
    void save();  // called with mutex_ held

    std::filesystem::path file_;
    mutable std::mutex mutex_;
    std::map<std::string, DefaultValue> values_;
};

}  // namespace quor
