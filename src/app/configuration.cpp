#include "app/configuration.h"

#include "base/paths.h"

namespace orvik::app {

Configuration build_builtin_configuration() {
    Configuration config;
    config.identifier = kApplicationId;
    return config;
}

}  // namespace orvik::app
