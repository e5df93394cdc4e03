#include "config/built_in_config.h"

namespace orvik::config {

// The build reads the product name and the version from the next two lines
// (cmake/product.cmake): keep each a line of this form.
extern constexpr std::string_view kProductName = "Morvane";
extern constexpr std::string_view kVersionText = "1.0.4";

}  // namespace orvik::config
