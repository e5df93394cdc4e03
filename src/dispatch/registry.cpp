/*
 * Keeps the command rows in a hash map under their names. The pointers that find() and rows() give
 * stay valid while further rows are added, since the map never moves its elements.
 */
#include "dispatch/registry.h"

#include <stdexcept>

namespace orvik::dispatch {

std::string_view run_class_name(RunClass run_class) {
    switch (run_class) {
        case RunClass::Sync: return "sync";
        case RunClass::Task: return "task";
        case RunClass::TaskBlocking: return "task with blocking step";
    }
    return "?";
}

ErrorForm error_form_of(std::string_view command) {
    for (std::string_view prefix : {"cloud_", "collab_", "exchange_"}) {
        // The underscore is part of the prefix: "cloud_x" gets ErrorBody, "cloudx" gets Text.
        if (command.starts_with(prefix)) return ErrorForm::ErrorBody;
    }
    return ErrorForm::Text;
}

const CommandRow* Registry::find(std::string_view name) const {
    auto it = rows_.find(std::string(name));
    return it == rows_.end() ? nullptr : &it->second;
}

std::vector<const CommandRow*> Registry::rows() const {
    std::vector<const CommandRow*> out;
    out.reserve(rows_.size());
    for (const auto& [name, row] : rows_) out.push_back(&row);
    return out;
}

void Registry::insert(CommandRow row) {
    // Checked first because emplace() would quietly keep the earlier row and drop the new one.
    if (rows_.contains(row.name)) throw std::logic_error("command registered twice: " + row.name);
    std::string name = row.name;
    rows_.emplace(std::move(name), std::move(row));
}

}  // namespace orvik::dispatch
