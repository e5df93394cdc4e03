#pragma once
// The front end's files, compiled in at build time from the front end's build
// folder (ORVIK_FRONTEND_DIR, frontend/ by default) by asset-table-gen.
#include "config/asset_table.h"

namespace orvik::config::generated {

EmbeddedAssetRecord frontend_assets();

}  // namespace orvik::config::generated
