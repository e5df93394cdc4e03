/*
 * Passes the embedded front-end asset table to the context builder; start_application's default.
 */
#include "app/configuration.h"

#include "config/frontend_assets.h"

namespace orvik::app {

Configuration build_builtin_configuration() {
    return config::build_app_context_on_thread(config::generated::frontend_assets());
}

}  // namespace orvik::app
