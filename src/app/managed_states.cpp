/*
 * Implements the type-keyed registry of managed states and the locked accessors of the
 * city-download state. Start-up fills the registry once; later lookups scan its entries without a
 * lock, so registration must finish before commands run. A redirected download is stored by
 * destination path and handed out once when taken.
 */
#include "app/audiobook_state.h"
#include "app/city_download_state.h"
#include "app/cloud_state.h"
#include "app/dictation_state.h"
#include "app/managed_states.h"
#include "app/tts_state.h"

#include <cstdio>
#include <cstdlib>

#include <fmt/format.h>

namespace orvik::app {

std::optional<std::string> CityDownloadState::target() const {
    std::lock_guard lock(target_mutex_);
    return target_;
}

void CityDownloadState::set_target(std::optional<std::string> folder_name) {
    std::lock_guard lock(target_mutex_);
    target_ = std::move(folder_name);
}

void CityDownloadState::add_pending(const std::filesystem::path& destination, records::CityMapSaved announcement) {
    std::lock_guard lock(pending_mutex_);
    pending_.insert_or_assign(destination, std::move(announcement));
}

std::optional<records::CityMapSaved> CityDownloadState::take_pending(const std::filesystem::path& destination) {
    std::lock_guard lock(pending_mutex_);
    auto it = pending_.find(destination);
    if (it == pending_.end()) return std::nullopt;
    // Moved out before the erase, which destroys the map's element.
    records::CityMapSaved announcement = std::move(it->second);
    pending_.erase(it);
    return announcement;
}

void ManagedStates::add(std::type_index type, std::string_view name, std::shared_ptr<void> value) {
    if (lookup(type)) {
        std::fputs(fmt::format("state for type '{}' is already being managed\n", name).c_str(), stderr);
        std::fflush(stderr);
        // Ends at once without running destructors or exit handlers, hence the explicit flush
        // above.
        std::_Exit(101);
    }
    // The shared_ptr<void> keeps the deleter of the concrete type, so the state is destroyed
    // correctly. Growing the vector moves entries but not the states, so pointers from lookup stay
    // valid.
    entries_.push_back(Entry{type, name, std::move(value)});
}

void* ManagedStates::lookup(std::type_index type) const {
    for (const auto& e : entries_) {
        if (e.type == type) return e.value.get();
    }
    return nullptr;
}

std::vector<std::string_view> ManagedStates::names() const {
    std::vector<std::string_view> names;
    for (const auto& e : entries_) names.push_back(e.name);
    return names;
}

void register_managed_states(ManagedStates& states) {
    states.manage(std::make_unique<CityDownloadState>());
    states.manage(std::make_unique<DictationState>());
    states.manage(std::make_unique<TtsState>());
    states.manage(std::make_unique<AudiobookState>());
    states.manage(std::make_unique<CloudState>());
}

}  // namespace orvik::app
