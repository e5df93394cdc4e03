#include "app/app.h"

namespace orvik::app {

void App::emit(std::string_view event, std::string_view payload_json) noexcept {
    try {
        events_.emit(event, payload_json);
    } catch (...) {
        // Undeliverable events are dropped.
    }
}

}  // namespace orvik::app
